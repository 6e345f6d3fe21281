// The controller model that the simulator and the tests' serial device share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zp4417_model.h"

namespace {

using zp4417::Answer;
using zp4417::Controller;
using zp4417::Fault;
using zp4417::Piece;

// Seconds after midnight, the unit profile_temperature takes: 12 * 3600 = 43200. Fixing the time
// lets a test recompute the reading it expects.
constexpr double kNoon = 12 * 3600.0;

TEST(Zp4417Model, ReadingTextsAreFourCharactersAsTheControllerWritesThem) {
    // Each text must fill exactly four characters. The value is rounded to one decimal (23.46
    // gives "23.5"), padded on the left (9.54 gives " 9.5") and clamped to what fits: 150 becomes
    // "99.9" and -20 becomes "-9.9". NAN has no digits to show and gives dashes.
    const std::vector<std::pair<double, std::string>> cases = {
        {23.5, "23.5"}, {23.46, "23.5"}, {9.54, " 9.5"},  {0.0, " 0.0"}, {-5.0, "-5.0"},
        {99.9, "99.9"}, {150.0, "99.9"}, {-20.0, "-9.9"}, {NAN, "----"},
    };
    for (const auto& [t, text] : cases) {
        EXPECT_EQ(zp4417::reading_text(t), text) << t;
    }
}

TEST(Zp4417Model, EveryChannelRepliesWithElevenBytesCarryingTheReadingAt5To8) {
    Controller c;
    for (int ch = 1; ch <= 9; ++ch) {
        const Answer a = c.answer(static_cast<unsigned char>(ch), kNoon);
        // ASSERT rather than EXPECT, because pieces[0] is read next and must exist.
        ASSERT_EQ(a.pieces.size(), 1u) << ch;
        const std::string& r = a.pieces[0].bytes;
        EXPECT_EQ(r.size(), zp4417::kReplyLength) << ch;
        EXPECT_EQ(r.back(), '\n') << ch;
        EXPECT_EQ(r.find('\n'), r.size() - 1) << ch;
        // Positions 5 to 8 count from 1, hence offset 4 here. In "CH3 23.5C\r\n" four characters
        // precede the reading, and "C", CR and LF follow it: 4 + 4 + 3 = 11 bytes.
        EXPECT_EQ(r.substr(4, 4), a.reading) << ch;
        EXPECT_EQ(a.reading, zp4417::reading_text(zp4417::profile_temperature(ch, kNoon)));
        EXPECT_EQ(a.pieces[0].at_ms, c.timing().reply_delay_ms);
        EXPECT_EQ(a.channel, ch);
    }
    EXPECT_EQ(zp4417::reply_text(3, "23.5"), "CH3 23.5C\r\n");
}

TEST(Zp4417Model, DailyProfileIsSmoothJoinsAtMidnightAndStaysOnTheChart) {
    for (int ch = 1; ch <= 9; ++ch) {
        double prev = zp4417::profile_temperature(ch, 0);
        double lo = prev, hi = prev;
        for (int minute = 1; minute <= 1440; ++minute) {
            const double t = zp4417::profile_temperature(ch, minute * 60.0);
            // A step of 0.1 degrees or more within one minute counts as a jump. The loop runs to
            // minute 1440, so the step across midnight is checked too.
            EXPECT_LT(std::abs(t - prev), 0.1) << ch << " at minute " << minute;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
            prev = t;
        }
        EXPECT_NEAR(zp4417::profile_temperature(ch, 86400.0), zp4417::profile_temperature(ch, 0),
                    1e-9);
        // Inside the chart's 0 to 50 degrees, never a reading of 0, and a
        // visible swing over the day.
        EXPECT_GT(lo, 5.0) << ch;
        EXPECT_LT(hi, 48.0) << ch;
        EXPECT_GT(hi - lo, 5.0) << ch;
    }
    EXPECT_NE(zp4417::reading_text(zp4417::profile_temperature(1, kNoon)),
              zp4417::reading_text(zp4417::profile_temperature(9, kNoon)));
}

TEST(Zp4417Model, EachFaultShapesTheAnswerAsNamed) {
    // The expected times come from a default Timing, so the table holds only while a default
    // Controller uses the same values.
    const zp4417::Timing t;
    const std::string reply =
        zp4417::reply_text(4, zp4417::reading_text(zp4417::profile_temperature(4, kNoon)));
    // The length is given because the second byte is NUL; built from the pointer alone, the string
    // would end after one byte.
    const std::string stray("\xfe\x00", 2);
    struct Case {
        Fault fault;
        std::vector<Piece> pieces;
    };
    const int d = t.reply_delay_ms;
    // The pieces are compared whole, both bytes and times. For split, the first piece is "CH4 "
    // plus one character of the reading, and the other six bytes follow split_gap_ms later. For
    // short_reply the first byte is lost, so the reading sits one position too early.
    const std::vector<Case> cases = {
        {Fault::none, {{d, reply}}},
        {Fault::silent, {}},
        {Fault::split, {{d, reply.substr(0, 5)}, {d + t.split_gap_ms, reply.substr(5)}}},
        {Fault::doubled, {{d, reply + reply}}},
        {Fault::stray, {{d, stray + reply}}},
        {Fault::trailing, {{d, reply + stray}}},
        {Fault::late, {{t.late_ms, reply}}},
        {Fault::echo, {{d, reply}, {d + t.echo_gap_ms, reply}}},
        {Fault::short_reply, {{d, reply.substr(1)}}},
        {Fault::zero, {{d, "CH4  0.0C\r\n"}}},
        {Fault::negative, {{d, "CH4 -5.0C\r\n"}}},
        {Fault::non_numeric, {{d, "CH4 ----C\r\n"}}},
    };
    // A fault added to kAllFaults without a row in this table fails here.
    ASSERT_EQ(cases.size(), zp4417::kAllFaults.size());
    for (const auto& [fault, pieces] : cases) {
        // A fresh controller for each row, so that no fault or request count carries over from the
        // row before.
        Controller c;
        c.set_channel_fault(4, fault);
        const Answer a = c.answer(4, kNoon);
        EXPECT_EQ(a.fault, fault) << zp4417::fault_name(fault);
        EXPECT_EQ(a.pieces, pieces) << zp4417::fault_name(fault);
        EXPECT_EQ(zp4417::fault_from_name(zp4417::fault_name(fault)), fault);
    }
    // A late reply must miss its own window: the next request comes 1000 ms on.
    EXPECT_GT(t.late_ms, 1000 + t.reply_delay_ms);
    EXPECT_FALSE(zp4417::fault_from_name("bogus"));
}

TEST(Zp4417Model, RequestFaultsWinOnceChannelFaultsLast) {
    Controller c;
    c.set_channel_fault(2, Fault::zero);
    c.set_request_fault(2, Fault::silent);  // the second request, whatever its channel
    c.set_request_fault(4, Fault::doubled);
    std::vector<Fault> got;
    // Requests 1 to 5. Channel 2 gives zero, then silent because the request fault outranks the
    // channel fault, then zero again. Request 4 is doubled although channel 5 has no fault of its
    // own, and request 5 is normal.
    for (const unsigned char ch : {2, 2, 2, 5, 5}) {
        got.push_back(c.answer(ch, kNoon).fault);
    }
    // The next fault is used up by one request: the sixth is late, the seventh normal again.
    c.set_next_fault(Fault::late);
    got.push_back(c.answer(5, kNoon).fault);
    got.push_back(c.answer(5, kNoon).fault);
    c.set_channel_fault(2, Fault::none);
    got.push_back(c.answer(2, kNoon).fault);
    const std::vector<Fault> expected = {Fault::zero, Fault::silent, Fault::zero, Fault::doubled,
                                         Fault::none, Fault::late,   Fault::none, Fault::none};
    EXPECT_EQ(got, expected);
    // Channels run from 1 to 9, so 0 and 10 are the nearest values outside on either side.
    EXPECT_THROW(c.set_channel_fault(0, Fault::zero), std::out_of_range);
    EXPECT_THROW(c.set_channel_fault(10, Fault::zero), std::out_of_range);
}

// Returns the fault of each of n requests, going round channels 1 to 9 one second apart. Each call
// builds its own controller, so the draws start afresh from the seed and two runs can be compared
// element by element.
std::vector<Fault> random_run(std::uint64_t seed, double rate, std::vector<Fault> kinds,
                              int n = 900) {
    Controller c;
    c.set_random_faults(rate, seed, std::move(kinds));
    std::vector<Fault> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(c.answer(static_cast<unsigned char>(1 + i % 9), kNoon + i).fault);
    }
    return out;
}

TEST(Zp4417Model, RandomFaultsFollowTheSeed) {
    const auto kinds = Controller::default_random_kinds();
    const auto a = random_run(7, 0.2, kinds);
    EXPECT_EQ(a, random_run(7, 0.2, kinds));
    EXPECT_NE(a, random_run(8, 0.2, kinds));

    const auto faulty = std::count_if(a.begin(), a.end(), [](Fault f) { return f != Fault::none; });
    // A rate of 0.2 over 900 requests should give about 180 faults. The bounds of 90 and 270 leave
    // room for chance while still catching a rate that is ignored.
    EXPECT_GT(faulty, 900 * 0.1);
    EXPECT_LT(faulty, 900 * 0.3);
    // Over 900 draws every kind turns up.
    for (const Fault k : kinds) {
        EXPECT_NE(std::find(a.begin(), a.end(), k), a.end()) << zp4417::fault_name(k);
    }

    // The ends of the range must be exact: rate 1.0 spoils every request and 0.0 none.
    const auto only_silent = random_run(7, 1.0, {Fault::silent}, 50);
    EXPECT_EQ(only_silent, std::vector<Fault>(50, Fault::silent));
    EXPECT_EQ(random_run(7, 0.0, kinds, 50), std::vector<Fault>(50, Fault::none));
}

TEST(Zp4417Model, HangsUpAfterTheNthRequestAndAnswersNothingMore) {
    Controller c;
    c.set_hang_up_after(3);
    for (int i = 1; i <= 2; ++i) {
        const Answer a = c.answer(static_cast<unsigned char>(i), kNoon);
        EXPECT_FALSE(a.hang_up_at_ms) << i;
        EXPECT_FALSE(c.hung_up());
    }
    const Answer third = c.answer(3, kNoon);
    // Both ASSERTs guard what follows: back() on an empty vector and reading an empty optional are
    // undefined.
    ASSERT_EQ(third.pieces.size(), 1u);
    ASSERT_TRUE(third.hang_up_at_ms);
    // The last reply still goes out before the line drops.
    EXPECT_GT(*third.hang_up_at_ms, third.pieces.back().at_ms);
    EXPECT_TRUE(c.hung_up());
    const Answer after = c.answer(4, kNoon);
    EXPECT_TRUE(after.pieces.empty());
    // The request made after the hang-up is not counted, so the total stays at 3.
    EXPECT_EQ(c.requests(), 3u);
}

TEST(Zp4417Model, FallsSilentForAStretchOfRequestsWhateverElseIsSet) {
    struct Case {
        // `after` requests are answered first, then `count` are not. With 2 and 3, requests 3, 4
        // and 5 get nothing. A count of 0 means the silence never ends, and an `after` of 0 means
        // it never starts.
        std::uint64_t after, count;
        std::vector<bool> answered;  // requests 1 to 8
    };
    const Case cases[] = {
        {2, 3, {true, true, false, false, false, true, true, true}},
        {6, 0, {true, true, true, true, true, true, false, false}},  // for good
        {0, 3, {true, true, true, true, true, true, true, true}},    // never
    };
    for (const Case& k : cases) {
        Controller c;
        c.set_silence(k.after, k.count);
        // Request 4 lies inside the first row's silence, so there it must stay unanswered; in the
        // other two rows it is answered.
        c.set_request_fault(4, Fault::doubled);  // the silence wins
        std::vector<bool> answered;
        for (int i = 1; i <= 8; ++i) {
            const Answer a = c.answer(static_cast<unsigned char>((i - 1) % 9 + 1), kNoon);
            answered.push_back(!a.pieces.empty());
            EXPECT_EQ(a.fault == Fault::silent, !answered.back()) << i;
        }
        EXPECT_EQ(answered, k.answered) << k.after << "+" << k.count;
        EXPECT_FALSE(c.hung_up());
    }
}

TEST(Zp4417Model, BytesThatAreNoChannelAreCountedButNotAnswered) {
    Controller c;
    // A channel is asked for by its binary number, so 0x31, the character '1', is no channel
    // either.
    for (const unsigned char b : {0x00, 0x0a, 0x31, 0xff}) {
        const Answer a = c.answer(b, kNoon);
        EXPECT_EQ(a.channel, 0) << int(b);
        EXPECT_TRUE(a.pieces.empty()) << int(b);
    }
    EXPECT_EQ(c.requests(), 4u);
}

}  // namespace
