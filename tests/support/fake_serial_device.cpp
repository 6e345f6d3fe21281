/*
 * Plays the machine's serial ports in memory, on the virtual clock. A byte written to the open
 * port is logged, and on the controller's port it also goes to the controller model, whose answer
 * is scheduled on the loop in pieces. Each piece lands in a port's input buffer when its time
 * comes and waits there until read_all() or discard_input() takes it. Hang-ups travel through the
 * same scheduler and end in unplug().
 */
#include "support/fake_serial_device.h"

#include <stdexcept>

namespace kalmo::testing {

FakeSerialDevice::FakeSerialDevice(tk::VirtualEventLoop& loop, int controller_port)
    : loop_(loop), controller_port_(controller_port) {
    if (controller_port < 1 || controller_port > 8) {
        throw std::out_of_range("the controller hangs on COM1 to COM8");
    }
    // Port numbers index the array directly. Place 0 is no port, since open_port_ uses 0 for
    // closed.
    present_.fill(true);
    present_[0] = false;
}

// Deliveries still queued in the loop hold their own share of this flag, so they find it false and
// do nothing instead of using a destroyed device.
FakeSerialDevice::~FakeSerialDevice() {
    *alive_ = false;
}

void FakeSerialDevice::set_port_present(int port, bool present) {
    present_.at(static_cast<std::size_t>(port)) = present;
}

void FakeSerialDevice::unplug() {
    unplugged_ = true;
    if (open_port_ != 0) {
        close();
    }
}

void FakeSerialDevice::script(int channel, std::vector<zp4417::Piece> pieces) {
    scripts_[channel].push_back(std::move(pieces));
}

void FakeSerialDevice::schedule(std::int64_t ms, std::function<void()> action) {
    loop_.after(ms, [alive = alive_, action = std::move(action)] {
        if (*alive) {
            action();
        }
    });
}

void FakeSerialDevice::arrive_after(std::int64_t ms, QByteArray bytes, int port) {
    // Bytes are stored whether or not the port is open then, so a later opening can still read
    // them.
    const int p = port == 0 ? controller_port_ : port;
    schedule(ms, [this, p, bytes = std::move(bytes)] { input(p) += bytes; });
}

std::vector<int> FakeSerialDevice::request_bytes() const {
    std::vector<int> out;
    for (const auto& r : requests_) {
        out.push_back(r.byte);
    }
    return out;
}

int FakeSerialDevice::successful_openings() const {
    int n = 0;
    for (const auto& o : openings_) {
        n += o.ok ? 1 : 0;
    }
    return n;
}

QByteArray FakeSerialDevice::waiting(int port) const {
    return input_.at(static_cast<std::size_t>(port == 0 ? controller_port_ : port));
}

bool FakeSerialDevice::open(int port, const QString& settings) {
    bool ok = port >= 1 && port <= 8 && present_[static_cast<std::size_t>(port)] && !unplugged_ &&
              open_port_ == 0;
    // A refusal is used up only by an opening that would have succeeded; a try on a missing port
    // leaves the count alone.
    if (ok && refusals_ > 0) {
        --refusals_;
        ok = false;
    }
    openings_.push_back({loop_.elapsed_ms(), loop_.now(), port, settings, ok});
    if (ok) {
        open_port_ = port;
    }
    return ok;
}

void FakeSerialDevice::close() {
    if (open_port_ != 0) {
        open_port_ = 0;
        ++closings_;
    }
}

void FakeSerialDevice::write(const QByteArray& bytes) {
    if (open_port_ == 0) {
        throw std::logic_error("write on a closed port");
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Logged before answer() runs, because answer() fills in the fault and reading of the last
        // request.
        requests_.push_back(
            {loop_.elapsed_ms(), loop_.now(), open_port_, byte, zp4417::Fault::none, {}});
        if (open_port_ == controller_port_ && !unplugged_) {
            answer(byte);
        }
    }
}

void FakeSerialDevice::answer(unsigned char byte) {
    // The controller sees every byte, also when a script stands in for its
    // answer, so its request count and hang-up stay right.
    const double second_of_day = loop_.now().time().msecsSinceStartOfDay() / 1000.0;
    zp4417::Answer a = controller_.answer(byte, second_of_day);
    requests_.back().fault = a.fault;
    requests_.back().reading = a.pieces.empty() ? std::string() : a.reading;
    // A script replaces only the pieces: the fault and any hang-up stay the controller's. A script
    // without pieces is silence.
    if (auto it = scripts_.find(a.channel); it != scripts_.end() && !it->second.empty()) {
        a.pieces = std::move(it->second.front());
        it->second.pop_front();
        requests_.back().reading.clear();
    }
    for (auto& piece : a.pieces) {
        arrive_after(piece.at_ms, QByteArray::fromStdString(piece.bytes));
    }
    if (a.hang_up_at_ms) {
        schedule(*a.hang_up_at_ms, [this] { unplug(); });
    }
}

QByteArray FakeSerialDevice::read_all() {
    if (open_port_ == 0) {
        ++reads_while_closed_;
        return {};
    }
    QByteArray out;
    // The swap hands over the waiting bytes and leaves the input empty, so no byte is read twice.
    out.swap(input(open_port_));
    return out;
}

void FakeSerialDevice::discard_input() {
    if (open_port_ != 0) {
        discarded_ += input(open_port_).size();
        input(open_port_).clear();
    }
}

}  // namespace kalmo::testing
