#pragma once
// The serial port control the window talks through, over a replaceable device.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kalmo::link {

// Raised by the control when the port cannot do what was asked (cannot be
// opened, or is used while closed).
struct SerialError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The byte pipe under the control: a real serial device in the program, an
// in-memory controller model in tests.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Opens COM`port` (1 to 8) with a settings text such as "9600,N,8,1".
    // Returns false when the port cannot be opened (absent, in use).
    virtual bool open(int port, const QString& settings) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual void write(const QByteArray& bytes) = 0;
    // Every byte received and not yet taken.
    virtual QByteArray read_all() = 0;
    // Drops whatever input is waiting, down to the system's own buffer, so
    // that bytes from before an opening never stand in front of a reply.
    virtual void discard_input() { read_all(); }
    // The device that COM`port` opens, for the person choosing a port; empty
    // when there is none.
    virtual QString device_name(int) const { return {}; }
    // Why the last opening failed, in words (the device, and what stood in
    // the way); empty when unknown.
    virtual QString failure() const { return {}; }
};

// A port that is never there, for a window that must not touch a serial line:
// the report tool, benchmarks, and tests that need no controller.
class AbsentDevice final : public SerialDevice {
public:
    bool open(int, const QString&) override { return false; }
    void close() override {}
    bool is_open() const override { return false; }
    void write(const QByteArray&) override {}
    QByteArray read_all() override { return {}; }
};

// The port control, with the six properties the window uses. Bytes map to
// characters one to one (Latin-1) both ways.
class SerialControl {
public:
    explicit SerialControl(std::unique_ptr<SerialDevice> device);

    bool PortOpen() const;
    // true opens port CommPort() with Settings(), or throws SerialError; the
    // freshly opened port starts with no input waiting. false closes it.
    void setPortOpen(bool open);

    std::int16_t CommPort() const { return comm_port_; }
    // Only while the port is closed; throws SerialError otherwise.
    void setCommPort(std::int16_t port);

    const QString& Settings() const { return settings_; }
    void setSettings(const QString& settings);

    int InputLen() const { return input_len_; }
    // 0: every read of Input() returns everything received so far.
    void setInputLen(int n);

    // Sends the text, one byte per character; throws SerialError when closed.
    void setOutput(const QString& text);
    // Takes what was received since the last read; throws SerialError when closed.
    QString Input();

    SerialDevice& device() { return *device_; }

private:
    std::unique_ptr<SerialDevice> device_;
    QByteArray pending_;
    QString settings_ = QStringLiteral("9600,N,8,1");
    std::int16_t comm_port_ = 1;
    int input_len_ = 0;
};

}  // namespace kalmo::link
