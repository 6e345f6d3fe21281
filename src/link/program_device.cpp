#include "link/program_device.h"

#include <QStringList>

namespace kalmo::link {

QString com_device_path(int port) {
    const QByteArray name = "KALMO_COM" + QByteArray::number(port);
    const QString configured = qEnvironmentVariable(name.constData());
    if (!configured.isEmpty()) {
        return configured;
    }
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

std::optional<LineSettings> parse_line_settings(const QString& settings) {
    const QStringList f = settings.split(u',');
    if (f.size() != 4) {
        return std::nullopt;
    }
    LineSettings s;
    bool ok = false;
    s.baud = f[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0) {
        return std::nullopt;
    }
    const QString parity = f[1].trimmed().toUpper();
    if (parity == u"N") {
        s.parity = QSerialPort::NoParity;
    } else if (parity == u"E") {
        s.parity = QSerialPort::EvenParity;
    } else if (parity == u"O") {
        s.parity = QSerialPort::OddParity;
    } else if (parity == u"M") {
        s.parity = QSerialPort::MarkParity;
    } else if (parity == u"S") {
        s.parity = QSerialPort::SpaceParity;
    } else {
        return std::nullopt;
    }
    const int data = f[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8) {
        return std::nullopt;
    }
    s.data_bits = static_cast<QSerialPort::DataBits>(data);
    const QString stop = f[3].trimmed();
    if (stop == u"1") {
        s.stop_bits = QSerialPort::OneStop;
    } else if (stop == u"1.5") {
        s.stop_bits = QSerialPort::OneAndHalfStop;
    } else if (stop == u"2") {
        s.stop_bits = QSerialPort::TwoStop;
    } else {
        return std::nullopt;
    }
    return s;
}

QSerialPortDevice::QSerialPortDevice() {
    // A line that goes away (adapter unplugged, peer gone) raises an error for
    // every attempt to read, thousands a second. Closing at the first error
    // stops that, and the next opening then fails and is reported as usual.
    // close() on a closed port raises an error of its own: hence the test.
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                     [this](QSerialPort::SerialPortError e) {
                         if (e != QSerialPort::NoError && port_.isOpen()) {
                             port_.close();
                         }
                     });
}

bool QSerialPortDevice::open(int port, const QString& settings) {
    const auto s = parse_line_settings(settings);
    if (!s) {
        return false;
    }
    port_.setPortName(com_device_path(port));
    port_.setBaudRate(s->baud);
    port_.setParity(s->parity);
    port_.setDataBits(s->data_bits);
    port_.setStopBits(s->stop_bits);
    // Flow control and the modem lines are left as the port has them.
    return port_.open(QIODevice::ReadWrite) && port_.isOpen();
}

void QSerialPortDevice::close() {
    if (port_.isOpen()) {
        port_.close();
    }
}

bool QSerialPortDevice::is_open() const {
    return port_.isOpen();
}

void QSerialPortDevice::write(const QByteArray& bytes) {
    port_.write(bytes);
}

QByteArray QSerialPortDevice::read_all() {
    return port_.readAll();
}

void QSerialPortDevice::discard_input() {
    // Opening does not flush the system's input queue: without this, bytes
    // that arrived while the port was closed would be read as a reply.
    port_.readAll();
    port_.clear(QSerialPort::Input);
}

std::unique_ptr<SerialDevice> make_program_device() {
    return std::make_unique<QSerialPortDevice>();
}

}  // namespace kalmo::link
