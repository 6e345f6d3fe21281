#pragma once
// A model of the ZP4417 controller's serial side: what it answers to each
// request byte, and when, with faults that can be switched on per channel,
// per request or at random from a seed. The simulator program and the test
// serial device both drive it; it knows nothing of clocks or ports.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zp4417 {

inline constexpr int kChannels = 9;
inline constexpr std::size_t kReplyLength = 11;

// What can go wrong with one answer.
enum class Fault : std::uint8_t {
    none,
    silent,       // no answer at all
    split,        // the reply in two pieces, the second one split_gap_ms later
    doubled,      // the reply twice in one piece (22 bytes)
    stray,        // stray bytes in front of the reply, in the same piece
    trailing,     // more bytes after the reply's LF, in the same piece
    late,         // the whole reply, but only late_ms after the request
    echo,         // the reply, and a second copy echo_gap_ms later
    short_reply,  // ten bytes ending in LF (first character lost)
    zero,         // reading " 0.0"
    negative,     // reading "-5.0"
    non_numeric,  // reading "----"
};

inline constexpr std::array<Fault, 12> kAllFaults = {
    Fault::none,        Fault::silent,   Fault::split,    Fault::doubled,
    Fault::stray,       Fault::trailing, Fault::late,     Fault::echo,
    Fault::short_reply, Fault::zero,     Fault::negative, Fault::non_numeric};

// The name used on the simulator's command line and in its log ("non-numeric").
std::string_view fault_name(Fault f);
std::optional<Fault> fault_from_name(std::string_view name);

// When the pieces of an answer leave the controller, counted from the moment
// the request byte arrived.
struct Timing {
    int reply_delay_ms = 120;  // first byte of a normal reply
    int split_gap_ms = 250;    // between the two pieces of a split reply
    int late_ms = 1250;        // a late reply: past the next request of a 1 s poll
    int echo_gap_ms = 400;     // the second copy of an echoed reply
    int hang_up_ms = 500;      // after the last piece, when a hang-up is due
};

// Bytes that leave the controller `at_ms` after the request.
struct Piece {
    int at_ms = 0;
    std::string bytes;
    bool operator==(const Piece&) const = default;
};

struct Answer {
    int channel = 0;  // 1..9, or 0 for a byte that is no channel request
    Fault fault = Fault::none;
    std::string reading;        // the four characters the reply carries (empty when silent)
    std::vector<Piece> pieces;  // in time order; empty: nothing is sent
    // The line goes dead at this time after the request (the controller
    // hangs up); no value: it stays up.
    std::optional<int> hang_up_at_ms;
};

// The smooth daily course of a channel's temperature, in degrees Celsius, at
// `second_of_day` (0 to 86400; continuous across midnight). Each channel has
// its own level, swing and phase, all between about 12 and 45 degrees.
double profile_temperature(int channel, double second_of_day);

// A temperature as the controller writes it: four characters, one decimal,
// right-aligned (" 9.5", "23.5"), clamped to -9.9 .. 99.9.
std::string reading_text(double celsius);

// The 11-byte reply of a channel carrying a four-character reading:
// "CH3 23.5C\r\n". Characters 5 to 8 are the reading; the last is LF.
std::string reply_text(int channel, std::string_view reading);

class Controller {
public:
    explicit Controller(Timing timing = {}) : timing_(timing) {}

    Timing& timing() { return timing_; }
    const Timing& timing() const { return timing_; }

    // A fault for every request of one channel (1..9) until changed;
    // Fault::none clears it.
    void set_channel_fault(int channel, Fault f);
    // A fault for exactly one request: the n-th one this controller receives,
    // counting from 1 and counting every byte. It wins over the channel's.
    void set_request_fault(std::uint64_t request_no, Fault f);
    // The same for the next request to arrive.
    void set_next_fault(Fault f) { set_request_fault(requests_ + 1, f); }
    // Random faults: each request that has no fault of its own gets one with
    // probability `rate`, drawn evenly from `kinds`; the same seed gives the
    // same faults for the same sequence of requests.
    void set_random_faults(double rate, std::uint64_t seed,
                           std::vector<Fault> kinds = default_random_kinds());
    static std::vector<Fault> default_random_kinds();

    // Hangs up after answering the n-th request (0: never).
    void set_hang_up_after(std::uint64_t n) { hang_up_after_ = n; }

    // Falls silent after the n-th request, for the next `count` requests
    // (0: for good): switched off, or its cable out, behind a line that
    // stays up. Each of them gets Fault::silent, whatever else is set.
    void set_silence(std::uint64_t after, std::uint64_t count) {
        silent_after_ = after;
        silent_count_ = count;
    }
    // True while the requests fall into the silence.
    bool in_silence(std::uint64_t request_no) const {
        return silent_after_ != 0 && request_no > silent_after_ &&
               (silent_count_ == 0 || request_no <= silent_after_ + silent_count_);
    }

    // Answers one request byte that arrived at `second_of_day` (local time).
    // Bytes other than 1..9 get no answer but count as requests. Once hung up,
    // nothing is answered or counted.
    Answer answer(unsigned char request, double second_of_day);

    std::uint64_t requests() const { return requests_; }
    bool hung_up() const { return hung_up_; }

private:
    Fault fault_for(int channel, std::uint64_t request_no);
    std::vector<Piece> pieces_for(int channel, Fault f, const std::string& reading) const;

    Timing timing_;
    std::array<Fault, kChannels + 1> channel_faults_{};
    std::map<std::uint64_t, Fault> request_faults_;
    double random_rate_ = 0.0;
    std::vector<Fault> random_kinds_;
    std::mt19937_64 rng_;
    std::uint64_t hang_up_after_ = 0;
    std::uint64_t silent_after_ = 0;
    std::uint64_t silent_count_ = 0;
    std::uint64_t requests_ = 0;
    bool hung_up_ = false;
};

}  // namespace zp4417
