// Port choice and (re)opening of the serial port.

#include "app/kalmo_form.h"
#include "app/text.h"

namespace kalmo {
namespace {

const QString kLineSettings = QStringLiteral("9600,N,8,1");

}  // namespace

void KALMO_form::Option1_Click(std::int16_t Index) {
    port_no = Index + 1;
}

void KALMO_form::ComPortOpen(int port) {
    Text5.set_text(QString());
    try {
        // CommPort and Settings may only change while the port is closed, so
        // an open port is closed first and opened again.
        if (MSComm1.PortOpen()) {
            MSComm1.setPortOpen(false);
        }
        MSComm1.setCommPort(static_cast<std::int16_t>(port));
        MSComm1.setSettings(kLineSettings);
        MSComm1.setInputLen(0);
        if (!MSComm1.PortOpen()) {
            MSComm1.setPortOpen(true);
        }
    } catch (const link::SerialError&) {
        // The one failure the program reports. The switch clears the message
        // box, so the message is written after it.
        if (measuring()) {
            Command1_Click();
        }
        Text5.set_text(QStringLiteral("開啟 COM ") + number_to_text(port) +
                       QStringLiteral(" 發生錯誤"));
    }
}

void KALMO_form::ComPortClose(int) {
    if (MSComm1.PortOpen()) {
        MSComm1.setPortOpen(false);
    }
}

}  // namespace kalmo
