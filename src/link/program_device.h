#pragma once
// The serial device the program itself uses: a real serial line through
// QSerialPort, and which device COMn stands for on this machine.

#include <QSerialPort>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "link/serial_control.h"

namespace kalmo::link {

// A serial port the system lists: its device path and, for an adapter, its
// stable name under /dev/serial/by-id (empty when it has none).
struct ListedPort {
    QString path;
    QString by_id;
};

// What COMn (1 to 8) is, in this order: `from_environment` (KALMO_COMn) when
// it is not empty; `from_settings` (the [ports] group of the settings file)
// when it is not empty; else the n-th of `listed`, built-in ports (ttyS*)
// first in number order, then adapters in the order of their by-id names
// (an adapter is named by that name, so it is found again under another
// ttyUSB number), then any other in path order. Empty: there is no COMn.
QString resolve_com(int port, const QString& from_environment, const QString& from_settings,
                    std::vector<ListedPort> listed);

// The machine's serial ports as QSerialPortInfo lists them, with their
// /dev/serial/by-id names.
std::vector<ListedPort> listed_ports();

// The settings file, ~/.config/kalmo/kalmo.conf (XDG_CONFIG_HOME respected).
QString settings_file_path();

// resolve_com() with this machine's environment, settings file and ports.
QString com_device_path(int port);

// Why a device cannot be opened, in words for the journal: no such device,
// permission denied (with the dialout hint), or busy. `qt_error` is what
// QSerialPort said.
QString open_failure_reason(const QString& path, const QString& qt_error);

// A settings text such as "9600,N,8,1": baud rate, parity (N, E, O, M or S),
// data bits (5 to 8) and stop bits (1, 1.5 or 2).
struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
};
std::optional<LineSettings> parse_line_settings(const QString& settings);

// A serial line on the window's thread. Bytes reach its buffer only while the
// event loop runs, which the receive timer guarantees between its ticks.
class QSerialPortDevice final : public SerialDevice {
public:
    QSerialPortDevice();
    bool open(int port, const QString& settings) override;
    void close() override;
    bool is_open() const override;
    void write(const QByteArray& bytes) override;
    QByteArray read_all() override;
    void discard_input() override;
    QString device_name(int port) const override;
    QString failure() const override { return failure_; }

private:
    QSerialPort port_;
    QString failure_;
};

std::unique_ptr<SerialDevice> make_program_device();

}  // namespace kalmo::link
