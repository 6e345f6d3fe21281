// Port choice and (re)opening of the serial port.

#include <QEvent>
#include <QObject>
#include <QWidget>

#include "app/kalmo_form.h"
#include "daylog/text.h"

namespace kalmo {
namespace {

const QString kLineSettings = QStringLiteral("9600,N,8,1");

// Names the device behind a port option when its tooltip is asked for, so the
// name is always the one the next opening would use (an adapter plugged in
// since the start shows up).
class PortTips final : public QObject {
public:
    PortTips(link::SerialControl& control, std::array<QWidget*, 8> options)
        : control_(control), options_(options) {
        for (QWidget* w : options_) {
            w->installEventFilter(this);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            for (std::size_t i = 0; i < options_.size(); ++i) {
                if (watched == options_[i]) {
                    const QString name = control_.device().device_name(static_cast<int>(i) + 1);
                    options_[i]->setToolTip(name.isEmpty() ? QStringLiteral("no device") : name);
                }
            }
        }
        return false;  // the widget shows the tooltip as usual
    }

private:
    link::SerialControl& control_;
    std::array<QWidget*, 8> options_;
};

}  // namespace

void KALMO_form::watch_port_tips() {
    std::array<QWidget*, 8> options{};
    for (int i = 0; i < 8; ++i) {
        options[static_cast<std::size_t>(i)] = Option1(i).widget();
    }
    port_tips_ = std::make_unique<PortTips>(MSComm1, options);
}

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
        port_opened(port);
    } catch (const link::SerialError&) {
        port_failed(port);
        const QString message =
            QStringLiteral("開啟 COM ") + number_to_text(port) + QStringLiteral(" 發生錯誤");
        if (unattended_ && measuring()) {
            // Measuring unattended: measurement stays on and the port is
            // tried again until it is back; this minute's polls are lost.
            port_lost_ = true;
            sequence_whole_ = false;
            port_retry.set_enabled(true);
            Text5.set_text(message);
            return;
        }
        // The one failure the program reports. The switch clears the message
        // box, so the message is written after it.
        if (measuring()) {
            Command1_Click();
        }
        Text5.set_text(message);
    }
}

void KALMO_form::ComPortClose(int) {
    if (MSComm1.PortOpen()) {
        MSComm1.setPortOpen(false);
    }
}

void KALMO_form::port_opened(int port) {
    // The port is reopened at every poll tick: only a change is news.
    if (journal_port_ == port && !journal_lost_) {
        return;
    }
    const QString what = journal_lost_ && journal_port_ == port ? QStringLiteral("open again")
                                                                : QStringLiteral("opened");
    const QString name = MSComm1.device().device_name(port);
    journal.say(what == u"opened" ? Journal::Kind::port_opened : Journal::Kind::port_reopened,
                loop().now(),
                QStringLiteral("COM%1%2 %3")
                    .arg(port)
                    .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name), what));
    journal_port_ = port;
    journal_lost_ = false;
}

void KALMO_form::port_failed(int port) {
    if (journal_lost_ && journal_port_ == port) {
        return;  // said already; the next line is when it opens again
    }
    const QString reason = MSComm1.device().failure();
    const bool lost = journal_port_ == port && !journal_lost_;
    journal.say(Journal::Kind::port_lost, loop().now(),
                QStringLiteral("COM%1 %2: %3")
                    .arg(port)
                    .arg(lost ? QStringLiteral("lost") : QStringLiteral("will not open"),
                         reason.isEmpty() ? QStringLiteral("the device refused") : reason));
    journal_port_ = port;
    journal_lost_ = true;
}

}  // namespace kalmo
