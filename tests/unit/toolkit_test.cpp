// The toolkit's own contracts: virtual time, held-back ticks, ending, clock
// texts, units, captions as they are read.

#include <gtest/gtest.h>
#include <QLocale>
#include <string>
#include <vector>

#include "toolkit/clock_text.h"
#include "toolkit/controls.h"
#include "toolkit/timer.h"
#include "toolkit/units.h"
#include "toolkit/virtual_event_loop.h"

namespace {

// UTC has no daylight saving, so adding seconds or milliseconds to the start gives a wall time
// with no jump in it.
const QDateTime kStart(QDate(2004, 9, 8), QTime(10, 0, 0), Qt::UTC);

TEST(VirtualEventLoop, FiresTimersAndActionsInTimeOrderWithStableTies) {
    tk::VirtualEventLoop loop(kStart);
    std::vector<std::string> log;
    tk::Timer fast(loop), slow(loop);
    fast.set_interval(100);
    slow.set_interval(200);
    fast.on_tick([&] { log.push_back("fast@" + std::to_string(loop.elapsed_ms())); });
    slow.on_tick([&] { log.push_back("slow@" + std::to_string(loop.elapsed_ms())); });
    fast.set_enabled(true);
    slow.set_enabled(true);
    loop.after(200, [&] { log.push_back("click@" + std::to_string(loop.elapsed_ms())); });

    // The end of the span is included: the tick due at exactly 300 ms still runs. The result is
    // true as long as nothing ended the loop.
    ASSERT_TRUE(loop.run_for(300));
    // At 200 ms three events are due: each runs in the order it was booked, and
    // the fast timer booked its second tick only when its first one ran.
    const std::vector<std::string> expected = {"fast@100", "slow@200", "click@200", "fast@200",
                                               "fast@300"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(loop.now(), kStart.addMSecs(300));
}

// The waiter fires at 100 ms and stays in its handler until the fifth clock tick, at 1000 ms. Its
// interval passes several times meanwhile; a tick let through would enter the handler again and
// raise depth to 2.
TEST(VirtualEventLoop, TickIsHeldBackWhileItsOwnHandlerWaits) {
    tk::VirtualEventLoop loop(kStart);
    tk::Timer waiter(loop), clock(loop);
    waiter.set_interval(100);
    clock.set_interval(200);
    int waiter_calls = 0;
    int depth = 0;
    int max_depth = 0;
    int clock_ticks = 0;
    clock.on_tick([&] { ++clock_ticks; });
    waiter.on_tick([&] {
        ++waiter_calls;
        max_depth = std::max(max_depth, ++depth);
        // Wait for five clock ticks, as a handler that waits on the seconds box does.
        const int until = clock_ticks + 5;
        // The loop ends only because do_events runs the other timer's handler from inside this
        // one, moving virtual time on to each tick.
        while (clock_ticks < until) {
            loop.do_events();
        }
        // Switched off before returning, the waiter gets no later tick, so waiter_calls stays at 1
        // for the rest of the run.
        waiter.set_enabled(false);
        --depth;
    });
    clock.set_enabled(true);
    waiter.set_enabled(true);

    ASSERT_TRUE(loop.run_for(3000));
    EXPECT_EQ(waiter_calls, 1);
    EXPECT_EQ(max_depth, 1);
    // A 200 ms interval fits 15 times into 3000 ms; the bound leaves room for one tick fewer.
    EXPECT_GE(clock_ticks, 14);
}

// The action booked for 500 runs inside the first do_events and records 500, then the outer action
// records 500 again. The second call does the same with 900, so each time appears twice.
TEST(VirtualEventLoop, DoEventsAdvancesToTheNextDueEventOnly) {
    tk::VirtualEventLoop loop(kStart);
    std::vector<std::int64_t> seen;
    loop.after(500, [&] { seen.push_back(loop.elapsed_ms()); });
    loop.after(900, [&] { seen.push_back(loop.elapsed_ms()); });
    loop.after(100, [&] {
        loop.do_events();  // nothing due at 100: jumps to 500 and stops there
        seen.push_back(loop.elapsed_ms());
        loop.do_events();
        seen.push_back(loop.elapsed_ms());
    });
    ASSERT_TRUE(loop.run_for(1000));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{500, 500, 900, 900}));
}

// The repeated switching on up to 800 ms must leave the first tick at 1000; a restarted interval
// would move it to 1800. Off and on at 1500 does restart it, so the next tick comes at 2500
// instead of 2000.
TEST(VirtualEventLoop, SwitchingOnATimerThatIsOnKeepsItsPhase) {
    tk::VirtualEventLoop loop(kStart);
    tk::Timer t(loop);
    t.set_interval(1000);
    std::vector<std::int64_t> ticks;
    t.on_tick([&] { ticks.push_back(loop.elapsed_ms()); });
    t.set_enabled(true);
    for (int ms : {200, 400, 600, 800}) {
        loop.after(ms, [&] { t.set_enabled(true); });
    }
    // Off and on again restarts the interval.
    loop.after(1500, [&] {
        t.set_enabled(false);
        t.set_enabled(true);
    });
    ASSERT_TRUE(loop.run_for(2600));
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 2500}));
}

// The third tick of the other timer ends the loop while the waiter is still inside do_events. Its
// endless loop has no break, so only the Ended exception can carry control out of it. run_for
// reports the end as false instead of throwing, and does so again on a later call, with no further
// ticks.
TEST(VirtualEventLoop, EndStopsEverythingAlsoFromANestedHandler) {
    tk::VirtualEventLoop loop(kStart);
    tk::Timer waiter(loop), other(loop);
    waiter.set_interval(100);
    other.set_interval(100);
    int after_end = 0;
    int other_ticks = 0;
    other.on_tick([&] {
        if (++other_ticks == 3) {
            loop.end();
        }
    });
    waiter.on_tick([&] {
        for (;;) {
            loop.do_events();
        }
    });
    waiter.set_enabled(true);
    other.set_enabled(true);
    loop.after(5000, [&] { ++after_end; });

    EXPECT_FALSE(loop.run_for(10000));
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(other_ticks, 3);
    EXPECT_EQ(after_end, 0);
    EXPECT_FALSE(loop.run_for(10000));
    EXPECT_EQ(other_ticks, 3);
    EXPECT_THROW(loop.do_events(), tk::Ended);
}

// Timers follow elapsed time, not the wall clock. The jump at 1500 ms takes 120 s off now(), yet
// the second tick still comes at 2000 ms and reads the start plus 2 - 120 = -118 s.
TEST(VirtualEventLoop, WallClockCanJumpWhileTimersKeepTheirSchedule) {
    tk::VirtualEventLoop loop(kStart);
    tk::Timer t(loop);
    t.set_interval(1000);
    std::vector<QDateTime> seen;
    t.on_tick([&] { seen.push_back(loop.now()); });
    t.set_enabled(true);
    loop.after(1500, [&] { loop.jump_wall_clock(-120'000); });
    ASSERT_TRUE(loop.run_for(2000));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], kStart.addSecs(1));
    EXPECT_EQ(seen[1], kStart.addSecs(2 - 120));
    EXPECT_EQ(loop.elapsed_ms(), 2000);
}

// Hours 0 and 12 are both written as 12, told apart by the morning or afternoon word in front. The
// date has no leading zeros, while the time always has two digits in each field.
TEST(ClockText, DateAndTwelveHourTimeInFixedLayoutsWhateverTheLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        QDateTime t;
        const char* date;
        const char* time;
    } cases[] = {
        {QDateTime(QDate(2004, 9, 8), QTime(15, 4, 5)), "2004/9/8", "下午 03:04:05"},
        {QDateTime(QDate(2004, 12, 25), QTime(0, 0, 0)), "2004/12/25", "上午 12:00:00"},
        {QDateTime(QDate(2026, 1, 31), QTime(12, 30, 59)), "2026/1/31", "下午 12:30:59"},
        {QDateTime(QDate(2026, 10, 1), QTime(11, 59, 0)), "2026/10/1", "上午 11:59:00"},
        {QDateTime(QDate(2026, 10, 1), QTime(23, 0, 9)), "2026/10/1", "下午 11:00:09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tk::date_text(c.t), QString::fromUtf8(c.date));
        const QString time = tk::time_text(c.t);
        EXPECT_EQ(time, QString::fromUtf8(c.time));
        // The length is fixed: two characters for the half of the day, a blank and eight for the
        // time.
        EXPECT_EQ(time.size(), 11);
    }
    // The default locale is shared by the whole process, so German must not stay set for tests
    // that run later.
    QLocale::setDefault(QLocale::c());
}

// A pixel is 15 twips: 11484 / 15 = 765.6 gives 766, and 7596 / 15 = 506.4 gives 506. The width is
// the distance between converted edges: the second rectangle runs from 9360 / 15 = 624 to 11175 /
// 15 = 745, so it is 121 wide.
TEST(Units, TwipsRoundToWholePixelsEdgeByEdge) {
    EXPECT_EQ(tk::twips_rect(0, 0, 11484, 7596), QRect(0, 0, 766, 506));
    EXPECT_EQ(tk::twips_rect(9360, 960, 1815, 3735), QRect(624, 64, 121, 249));
    // Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB order:
    // 192 is 0xC0 and ends up last. to_qcolor reads the same layout, so 0x00FF8080 is a blue of
    // 255.
    EXPECT_EQ(tk::rgb(192, 64, 0), 0x000040C0u);
    EXPECT_EQ(tk::to_qcolor(0x00FF8080), QColor(128, 128, 255));
}

// A blank goes when it stands between two Chinese characters or at either end of the caption.
// Elsewhere a run of blanks shrinks to one, as in "for  ZP4417".
TEST(Spoken, CaptionsAreReadWithoutTheBlanksThatSpaceOutChineseCharacters) {
    struct Case {
        const char* caption;
        const char* spoken;
    };
    const Case cases[] = {
        {" 現 在 溫 度", "現在溫度"},
        {" 查 看 歷 史 資 料 ", "查看歷史資料"},
        {"開 始 量 測", "開始量測"},
        // Blanks beside other characters are words' blanks: kept, one each.
        {" ComPort 設定", "ComPort 設定"},
        {"溫度 1", "溫度 1"},
        {"  50C", "50C"},
        {"    0 C", "0 C"},
        {"DATA_KALMO for  ZP4417", "DATA_KALMO for ZP4417"},
        {"<<", "<<"},
        {"", ""},
        {"   ", ""},
        // An accelerator a desktop put in stays for Qt to take out.
        {"&開 始", "&開始"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tk::spoken(QString::fromUtf8(c.caption)).toStdString(), c.spoken) << c.caption;
    }
}

}  // namespace
