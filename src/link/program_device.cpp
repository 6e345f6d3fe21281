#include "link/program_device.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <tuple>

namespace kalmo::link {

namespace {

// The number of a built-in port's name, ttyS0 to ttyS31; none for any other.
std::optional<int> builtin_number(const QString& path) {
    static const QRegularExpression builtin(QStringLiteral("^/dev/ttyS(\\d+)$"));
    const auto m = builtin.match(path);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return m.captured(1).toInt();
}

}  // namespace

QString resolve_com(int port, const QString& from_environment, const QString& from_settings,
                    std::vector<ListedPort> listed) {
    if (!from_environment.isEmpty()) {
        return from_environment;
    }
    if (!from_settings.isEmpty()) {
        return from_settings;
    }
    // Built-in ports, then adapters by their stable names, then the rest.
    const auto rank = [](const ListedPort& p) {
        if (const auto n = builtin_number(p.path)) {
            return std::tuple(0, *n, QString());
        }
        if (!p.by_id.isEmpty()) {
            return std::tuple(1, 0, p.by_id);
        }
        return std::tuple(2, 0, p.path);
    };
    std::stable_sort(listed.begin(), listed.end(),
                     [&](const ListedPort& a, const ListedPort& b) { return rank(a) < rank(b); });
    if (port < 1 || static_cast<std::size_t>(port) > listed.size()) {
        return {};
    }
    const ListedPort& p = listed[static_cast<std::size_t>(port - 1)];
    return builtin_number(p.path) || p.by_id.isEmpty() ? p.path : p.by_id;
}

std::vector<ListedPort> listed_ports() {
    // Each adapter's stable name, by the device it points to now.
    QHash<QString, QString> by_id;
    const QDir ids(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : ids.entryInfoList(QDir::Files | QDir::System)) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty()) {
            by_id.insert(target, link.absoluteFilePath());
        }
    }
    std::vector<ListedPort> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString path = info.systemLocation();
        out.push_back({path, by_id.value(QFileInfo(path).canonicalFilePath())});
    }
    return out;
}

QString settings_file_path() {
    // Named in full: QSettings' own user-scope INI lookup would add ".ini".
    // The generic config location is $XDG_CONFIG_HOME when that is set (Qt
    // takes it as it stands, a relative one too), else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kalmo/kalmo.conf");
}

QString com_device_path(int port) {
    const QString key = QStringLiteral("COM%1").arg(port);
    const QString environment = qEnvironmentVariable(("KALMO_" + key.toLatin1()).constData());
    if (!environment.isEmpty()) {
        return environment;
    }
    const QSettings settings(settings_file_path(), QSettings::IniFormat);
    const QString configured = settings.value(QStringLiteral("ports/") + key).toString();
    if (!configured.isEmpty()) {
        return configured;
    }
    // Listing the ports walks the system's device tables: only when nothing
    // names the device.
    return resolve_com(port, {}, {}, listed_ports());
}

QString open_failure_reason(const QString& path, const QString& qt_error) {
    if (path.isEmpty()) {
        return QStringLiteral(
                   "no serial port for it on this machine (set it in %1, "
                   "[ports] group)")
            .arg(settings_file_path());
    }
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) != 0) {
        return path + QStringLiteral(": no such device");
    }
    if (::access(native.constData(), R_OK | W_OK) != 0) {
        return path + QStringLiteral(
                          ": permission denied (add the user to the dialout group: "
                          "sudo adduser $USER dialout, then log in again)");
    }
    return path + QStringLiteral(": busy or not usable (") + qt_error + u')';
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
    const QString path = com_device_path(port);
    if (path.isEmpty()) {
        failure_ = open_failure_reason(path, {});
        return false;
    }
    port_.setPortName(path);
    port_.setBaudRate(s->baud);
    port_.setParity(s->parity);
    port_.setDataBits(s->data_bits);
    port_.setStopBits(s->stop_bits);
    // Flow control and the modem lines are left as the port has them.
    if (port_.open(QIODevice::ReadWrite) && port_.isOpen()) {
        failure_.clear();
        return true;
    }
    failure_ = open_failure_reason(path, port_.errorString());
    return false;
}

QString QSerialPortDevice::device_name(int port) const {
    return com_device_path(port);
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
