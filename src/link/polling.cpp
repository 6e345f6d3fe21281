// The poll tick and the receive tick.

#include <limits>
#include <stdexcept>

#include "app/kalmo_form.h"
#include "link/reply.h"

namespace kalmo {
namespace {

// The counters are 16-bit and must never wrap: an overflow is a fault.
std::int16_t incremented(std::int16_t n) {
    if (n == std::numeric_limits<std::int16_t>::max()) {
        throw std::overflow_error("16-bit counter overflow");
    }
    return static_cast<std::int16_t>(n + 1);
}

}  // namespace

void KALMO_form::Timer2_Timer() {
    poll_ch = incremented(poll_ch);
    rx_buf.clear();
    if (port_lost_ && measuring()) {
        // Measuring unattended without a port: the retry timer owns the port
        // until it is back, and this minute goes unpolled.
        Timer2.set_enabled(false);
        return;
    }
    // Reopened on every tick, also when the tick then finds measurement off.
    ComPortOpen(port_no);
    if (Command1.caption() == kCaptionStart) {
        Timer2.set_enabled(false);
        return;
    }
    // Only measuring unattended does a failed opening leave measurement on.
    if (!MSComm1.PortOpen()) {
        Timer2.set_enabled(false);
        return;
    }
    // Which minute the nine polls serve: it is recorded only when all nine
    // ran on an open port.
    if (poll_ch == 1) {
        sequence_minute_ = minute_key();
        sequence_whole_ = true;
        // The minute's record starts with no reading at all: only the
        // replies of this minute go into it.
        minute_readings_.fill(kNoReading);
        minute_replies_ = 0;
    }
    if (unanswered_since_.isEmpty()) {
        unanswered_since_ = Text1(3).text() + u':' + Text1(4).text();
    }
    MSComm1.setOutput(QString(QChar(static_cast<char16_t>(poll_ch))));
    rx_ticks = 0;
    Timer3.set_enabled(true);
    if (poll_ch >= 9) {
        Timer2.set_enabled(false);
        if (poll_ch == 9 && sequence_whole_) {
            polled_minute_ = sequence_minute_;
        }
        sequence_whole_ = false;
    }
}

void KALMO_form::reply_received() {
    ++minute_replies_;
    unanswered_since_.clear();
    if (controller_silent_) {
        controller_silent_ = false;
        journal.say(Journal::Kind::replies_again, loop().now(),
                    QStringLiteral("COM%1: the controller answers again").arg(port_no));
    }
}

void KALMO_form::Timer3_Timer() {
    rx_ticks = incremented(rx_ticks);
    // A reopening that failed, or a line that went dead, leaves the port
    // closed while this timer still runs out its count: read nothing then.
    // The tick's tests still run, so the window behaves as for silence.
    if (MSComm1.PortOpen()) {
        rx_buf += MSComm1.Input();
    }
    // The clock set back to second 00 while a reply is awaited makes the clock
    // tick set poll_ch to 0 under this timer. Until the next poll tick names
    // a channel again there is no current box: a reply completing meanwhile
    // is dropped, and no box is touched.
    tk::TextBox* box = poll_ch >= 1 && poll_ch <= 9 ? &Text2(poll_ch - 1) : nullptr;
    if (const auto reading = link::framed_reading(rx_buf)) {
        if (box) {
            box->set_text(*reading);
            // What the record of the minute holds for this channel: the
            // reply as the box shows it after the zero test below.
            minute_readings_[static_cast<std::size_t>(poll_ch - 1)] = link::zero_tested(*reading);
        }
        reply_received();
        // Whatever arrived since the read above belongs to no request.
        if (MSComm1.PortOpen()) {
            rx_buf += MSComm1.Input();
        }
        rx_buf.clear();
        Timer3.set_enabled(false);
    }
    if (box) {
        if (const QString tested = link::zero_tested(box->text()); tested != box->text()) {
            box->set_text(tested);
        }
    }
    if (rx_ticks > 10) {
        Timer3.set_enabled(false);
    }
}

}  // namespace kalmo
