#pragma once
// A serial device for tests: the machine's COM1..COM8 in memory, with the
// controller model wired to one of them, delivering its answers on the
// virtual clock (whole, in pieces, late or never), so that the window's
// polling can be run for minutes or days in a test.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "link/serial_control.h"
#include "toolkit/virtual_event_loop.h"
#include "zp4417_model.h"

namespace kalmo::testing {

class FakeSerialDevice final : public link::SerialDevice {
public:
    // The controller hangs on COM`controller_port`; all eight ports exist.
    explicit FakeSerialDevice(tk::VirtualEventLoop& loop, int controller_port = 1);
    ~FakeSerialDevice() override;

    // The controller on the line: set its faults and timing here.
    zp4417::Controller& controller() { return controller_; }

    // ---- The machine's ports --------------------------------------------
    // A port that is not present cannot be opened (as a missing device).
    void set_port_present(int port, bool present);
    // The next `count` openings fail, as when another program holds the port.
    void refuse_opens(int count = INT_MAX) { refusals_ = count; }
    // The line goes dead now (adapter pulled, peer gone): an open port closes
    // at once, as the program's device does on a line error, and every
    // opening fails until plug_in(). The controller model hanging up does this.
    void unplug();
    void plug_in() { unplugged_ = false; }

    // ---- Scripted bytes --------------------------------------------------
    // The next request for `channel` gets these pieces (times counted from
    // the request) instead of the controller's own answer. Scripts queue up.
    void script(int channel, std::vector<zp4417::Piece> pieces);
    // Bytes reaching COM`port`'s input `ms` from now, whatever was asked.
    void arrive_after(std::int64_t ms, QByteArray bytes, int port = 0);

    // ---- What happened ---------------------------------------------------
    struct Request {
        std::int64_t at_ms;  // virtual time since the loop's start
        QDateTime wall;
        int port;
        unsigned char byte;
        // What the controller did with it (none for a byte it did not see),
        // and the reading its reply carries (empty when it sent none, or a
        // script answered instead).
        zp4417::Fault fault = zp4417::Fault::none;
        std::string reading;
    };
    struct Opening {
        std::int64_t at_ms;
        QDateTime wall;
        int port;
        QString settings;
        bool ok;
    };
    const std::vector<Request>& requests() const { return requests_; }
    // The request bytes in order, e.g. {1, 2, ..., 9} for one minute.
    std::vector<int> request_bytes() const;
    const std::vector<Opening>& openings() const { return openings_; }
    int successful_openings() const;
    int closings() const { return closings_; }
    // Bytes thrown away by discard_input(), in all.
    qsizetype discarded_bytes() const { return discarded_; }
    // Reads attempted on a closed port (the control must never do that).
    int reads_while_closed() const { return reads_while_closed_; }
    // The open port, 0 when closed.
    int open_port() const { return open_port_; }
    // Bytes waiting in a port's input (0: the controller's port).
    QByteArray waiting(int port = 0) const;

    // ---- link::SerialDevice ----------------------------------------------
    bool open(int port, const QString& settings) override;
    void close() override;
    bool is_open() const override { return open_port_ != 0; }
    void write(const QByteArray& bytes) override;
    QByteArray read_all() override;
    void discard_input() override;

private:
    void answer(unsigned char byte);
    void schedule(std::int64_t ms, std::function<void()> action);
    QByteArray& input(int port) { return input_[static_cast<std::size_t>(port)]; }

    tk::VirtualEventLoop& loop_;
    zp4417::Controller controller_;
    int controller_port_;
    std::array<bool, 9> present_{};
    std::array<QByteArray, 9> input_;  // per port 1..8; kept while closed, as a tty does
    std::map<int, std::deque<std::vector<zp4417::Piece>>> scripts_;
    int open_port_ = 0;
    int refusals_ = 0;
    bool unplugged_ = false;
    std::vector<Request> requests_;
    std::vector<Opening> openings_;
    int closings_ = 0;
    qsizetype discarded_ = 0;
    int reads_while_closed_ = 0;
    // Scheduled deliveries outlive a device that a test replaced.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kalmo::testing
