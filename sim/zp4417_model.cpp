/*
 * Turns one request byte into an answer: a reading, the timed pieces that carry it, and perhaps a
 * moment to hang up. The request counter is the clock for faults, silence and hang-up, so each
 * byte is counted before anything else is decided. A fault is then chosen, it shapes either the
 * reading text or the way the finished reply is cut, delayed or repeated, and the pieces come back
 * with times relative to the request. Nothing here waits or sends; the caller does both.
 */
#include "zp4417_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace zp4417 {
namespace {

// Bytes that are neither part of a reply nor LF: what line noise or a
// controller waking up might leave on the line.
const std::string kStray("\xfe\x00", 2);

struct FaultNameEntry {
    Fault fault;
    std::string_view name;
};

constexpr std::array<FaultNameEntry, 12> kFaultNames = {{
    {Fault::none, "none"},
    {Fault::silent, "silent"},
    {Fault::split, "split"},
    {Fault::doubled, "doubled"},
    {Fault::stray, "stray"},
    {Fault::trailing, "trailing"},
    {Fault::late, "late"},
    {Fault::echo, "echo"},
    {Fault::short_reply, "short"},
    {Fault::zero, "zero"},
    {Fault::negative, "negative"},
    {Fault::non_numeric, "non-numeric"},
}};

bool is_channel(int channel) {
    return channel >= 1 && channel <= kChannels;
}

}  // namespace

std::string_view fault_name(Fault f) {
    for (const auto& e : kFaultNames) {
        if (e.fault == f) {
            return e.name;
        }
    }
    return "?";
}

std::optional<Fault> fault_from_name(std::string_view name) {
    for (const auto& e : kFaultNames) {
        if (e.name == name) {
            return e.fault;
        }
    }
    return std::nullopt;
}

double profile_temperature(int channel, double second_of_day) {
    // A daily swing peaking in the afternoon plus a slower ripple, both whole
    // periods per day, so the course joins up at midnight.
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double day = second_of_day / 86400.0;
    // Clamped, so a channel of 0 gets the course of channel 1 and 12 that of channel 9.
    const int c = std::clamp(channel, 1, kChannels);
    const double level = 18.0 + 2.5 * (c - 1);
    // Channels 3, 6 and 9 swing by 4 degrees, 1, 4 and 7 by 5, and 2, 5 and 8 by 6.
    const double swing = 4.0 + (c % 3);
    const double peak = 0.6 + 0.02 * c;  // about 14:30 to 17:20
    const double ripple = 0.8 * std::sin(kTwoPi * (3.0 * day + 0.11 * c));
    return level + swing * std::cos(kTwoPi * (day - peak)) + ripple;
}

std::string reading_text(double celsius) {
    if (!std::isfinite(celsius)) {
        return "----";
    }
    // Both limits print in four characters, so clamping first keeps the width fixed: 120 becomes
    // "99.9" and -40 becomes "-9.9".
    const double t = std::clamp(celsius, -9.9, 99.9);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%4.1f", t);
    return buf;
}

std::string reply_text(int channel, std::string_view reading) {
    // One digit at most after the clamp, so the prefix is four characters; with four of reading
    // and three of ending the reply is 11 bytes.
    std::string r = "CH" + std::to_string(std::clamp(channel, 0, 9)) + " ";
    std::string four(reading.substr(0, 4));
    four.resize(4, ' ');
    r += four;
    r += "C\r\n";
    return r;
}

void Controller::set_channel_fault(int channel, Fault f) {
    if (!is_channel(channel)) {
        throw std::out_of_range("channel must be 1 to 9");
    }
    channel_faults_[static_cast<std::size_t>(channel)] = f;
}

// Fault::none is a useful value here: it keeps one request free of its channel's fault and of the
// random ones.
void Controller::set_request_fault(std::uint64_t request_no, Fault f) {
    request_faults_[request_no] = f;
}

std::vector<Fault> Controller::default_random_kinds() {
    return {Fault::silent,   Fault::split,    Fault::doubled,    Fault::stray,
            Fault::trailing, Fault::late,     Fault::echo,       Fault::short_reply,
            Fault::zero,     Fault::negative, Fault::non_numeric};
}

void Controller::set_random_faults(double rate, std::uint64_t seed, std::vector<Fault> kinds) {
    // Without kinds the rate is forced to 0, which keeps fault_for from taking a remainder by
    // zero. The test must come before the list is moved from.
    random_rate_ = kinds.empty() ? 0.0 : std::clamp(rate, 0.0, 1.0);
    random_kinds_ = std::move(kinds);
    rng_.seed(seed);
}

// The first match wins: silence, then the request's own fault, then the channel's, then a random
// one. The channel indexes an array unchecked, so callers test it with is_channel first.
Fault Controller::fault_for(int channel, std::uint64_t request_no) {
    if (in_silence(request_no)) {
        // A request fault that falls into the silence is used up, not put off to a later request.
        request_faults_.erase(request_no);
        return Fault::silent;
    }
    if (auto it = request_faults_.find(request_no); it != request_faults_.end()) {
        const Fault f = it->second;
        request_faults_.erase(it);
        return f;
    }
    const Fault by_channel = channel_faults_[static_cast<std::size_t>(channel)];
    if (by_channel != Fault::none) {
        return by_channel;
    }
    if (random_rate_ > 0.0) {
        // Draw from the engine's raw output, not a standard distribution, so a
        // seed means the same faults with every standard library.
        const double u = static_cast<double>(rng_() >> 11) * 0x1p-53;
        // Drawn even when no fault follows, so each request that gets this far takes two numbers
        // and a change of rate does not shift the later draws.
        const std::uint64_t pick = rng_();
        if (u < random_rate_) {
            return random_kinds_[pick % random_kinds_.size()];
        }
    }
    return Fault::none;
}

std::vector<Piece> Controller::pieces_for(int channel, Fault f, const std::string& reading) const {
    const std::string reply = reply_text(channel, reading);
    const int d = timing_.reply_delay_ms;
    switch (f) {
        case Fault::silent:
            return {};
        case Fault::split:
            // With the default timing "CH3 2" leaves at 120 ms and "3.5C\r\n" at 370 ms, so the
            // cut falls inside the reading.
            return {{d, reply.substr(0, 5)}, {d + timing_.split_gap_ms, reply.substr(5)}};
        case Fault::doubled:
            return {{d, reply + reply}};
        case Fault::stray:
            return {{d, kStray + reply}};
        case Fault::trailing:
            return {{d, reply + kStray}};
        case Fault::late:
            return {{timing_.late_ms, reply}};
        case Fault::echo:
            return {{d, reply}, {d + timing_.echo_gap_ms, reply}};
        case Fault::short_reply:
            return {{d, reply.substr(1)}};
        case Fault::none:
        // These three faults are already in the reading text, so the reply goes out whole and on
        // time.
        case Fault::zero:
        case Fault::negative:
        case Fault::non_numeric:
            break;
    }
    return {{d, reply}};
}

Answer Controller::answer(unsigned char request, double second_of_day) {
    Answer a;
    if (hung_up_) {
        return a;
    }
    // Counted from 1, before the channel check, so a byte such as 0x41 also moves the count
    // towards silence and hang-up.
    const std::uint64_t n = ++requests_;
    if (is_channel(request)) {
        a.channel = request;
        a.fault = fault_for(a.channel, n);
        switch (a.fault) {
            case Fault::zero:
                a.reading = reading_text(0.0);
                break;
            case Fault::negative:
                a.reading = "-5.0";
                break;
            case Fault::non_numeric:
                a.reading = "----";
                break;
            case Fault::silent:
                break;
            default:
                a.reading = reading_text(profile_temperature(a.channel, second_of_day));
                break;
        }
        a.pieces = pieces_for(a.channel, a.fault, a.reading);
    }
    // At or past the limit, so a limit set below the present count takes effect on the next
    // request.
    if (hang_up_after_ != 0 && n >= hang_up_after_) {
        hung_up_ = true;
        // Counted from the last piece so the reply gets out first: 120 + 500 = 620 ms for a normal
        // reply, 370 + 500 = 870 ms for a split one. An unanswered request counts as if its reply
        // had left on time.
        const int last = a.pieces.empty() ? timing_.reply_delay_ms : a.pieces.back().at_ms;
        a.hang_up_at_ms = last + timing_.hang_up_ms;
    }
    return a;
}

}  // namespace zp4417
