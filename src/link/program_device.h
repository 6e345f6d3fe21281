#pragma once
// The serial device the program itself uses: a real serial line through
// QSerialPort.

#include <QSerialPort>
#include <QString>
#include <memory>
#include <optional>

#include "link/serial_control.h"

namespace kalmo::link {

// The device behind COMn (1 to 8): the path in the environment variable
// KALMO_COMn when it is set and not empty, else /dev/ttyS(n-1).
QString com_device_path(int port);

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

private:
    QSerialPort port_;
};

std::unique_ptr<SerialDevice> make_program_device();

}  // namespace kalmo::link
