// Days of measurement in virtual time on the whole window, with everything
// that goes wrong in a long run thrown at it at random moments: replies
// broken in every way the controller model knows, a controller that hangs up
// and comes back, the clock set back and forward by up to two minutes,
// history loads, cursor presses, and measurement switched off and on.
//
// The oracle is the schedule itself: every second-15 mark the clock tick
// fires while measuring (outside a record's wait) must give exactly one whole
// line in the day log of the date the clock showed. A clock set back makes a
// minute come twice, and then it is logged twice. Each reading in a line is
// "__._" or one the controller sent in the last few minutes: never the
// older text a silent channel's box keeps.
//
// KALMO_SOAK_DAYS sets the virtual days (7 unless set; `make soak` runs 30),
// KALMO_SOAK_SEED the seed of every random choice.

#include <QDir>
#include <QRegularExpression>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "day_log_files.h"
#include "daylog/text.h"
#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using zp4417::Fault;

constexpr double kFaultRate = 0.2;

int soak_days() {
    bool ok = false;
    const int days = qEnvironmentVariableIntValue("KALMO_SOAK_DAYS", &ok);
    return ok && days > 0 ? days : 7;
}

std::uint64_t soak_seed() {
    bool ok = false;
    const qulonglong seed = qEnvironmentVariable("KALMO_SOAK_SEED").toULongLong(&ok);
    return ok ? seed : 20040907;
}

std::string when(const QDateTime& t) {
    return t.toString(Qt::ISODateWithMs).toStdString();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

class SoakTest : public LinkFixture {
protected:
    SoakTest() : LinkFixture(utc(2004, 9, 7, 11, 58, 30)) {}

    void SetUp() override {
        LinkFixture::SetUp();
        rng.seed(soak_seed());
        restart_controller();
        watch_handlers();
    }

    // ---- Randomness --------------------------------------------------------
    std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    static std::int64_t minutes(double m) { return static_cast<std::int64_t>(m * 60'000); }

    // ---- The oracle --------------------------------------------------------
    struct Mark {
        QString file;
        QByteArray stamp;     // hh:mm as the clock showed it
        QByteArray readings;  // the nine readings, each with its ",", once recorded
        bool recorded = false;
    };

    // Readings the controller sent for requests made in the last `ms` of
    // virtual time, as the window shows them (value 0 or no number: "__._").
    // A few minutes: the clock may be set back by two, and a minute the
    // clock shows twice is recorded twice from one poll sequence.
    std::set<QString> sent_in_last(std::int64_t ms) const {
        std::set<QString> out{kNoReading};
        const auto& req = fake->requests();
        for (auto it = req.rbegin(); it != req.rend() && it->at_ms >= loop.elapsed_ms() - ms;
             ++it) {
            if (!it->reading.empty()) {
                const QString r = QString::fromStdString(it->reading);
                out.insert(text_value(r) == 0 ? kNoReading : r);
            }
        }
        return out;
    }

    void watch_handlers() {
        KALMO_form& f = *form;
        f.Timer1.on_tick([this, &f] {
            const bool in_wait = f.Timer4.running();
            f.Timer1_Timer();
            const bool at_15 = f.measuring() && f.Text1(5).text() == u"15";
            if (at_15 && !prev_tick_at_15 && !in_wait) {
                // The first tick of a second 15 while measuring: a mark.
                const QDateTime now = loop.now();
                marks.push_back(
                    {now.toString("yyyyMMdd") + ".log", now.toString("hh:mm").toLatin1(), {}});
                EXPECT_TRUE(f.Timer4.enabled()) << "mark at " << when(now);
            }
            prev_tick_at_15 = at_15;
            check_counters("clock tick");
        });
        f.Timer2.on_tick([this, &f] {
            const bool was_measuring = f.measuring();
            f.Timer2_Timer();
            if (was_measuring && !f.measuring()) {
                // Only a port that cannot be opened switches off in a poll tick.
                ++stat.port_failures;
                EXPECT_EQ(f.Text5.text(), QStringLiteral("開啟 COM 1 發生錯誤"));
            }
            check_counters("poll tick");
        });
        f.Timer3.on_tick([this, &f] {
            if (f.poll_ch == 0) {
                ++stat.boxless_receive_ticks;
            }
            f.Timer3_Timer();
            check_counters("receive tick");
        });
        f.Timer4.on_tick([this, &f] {
            auto it =
                std::find_if(marks.begin(), marks.end(), [](const Mark& m) { return !m.recorded; });
            if (it == marks.end()) {
                ADD_FAILURE() << "a record without a mark at " << when(loop.now());
            } else {
                it->recorded = true;
            }
            const std::set<QString> sent = sent_in_last(minutes(4));
            ++stat.records;
            f.Timer4_Timer();
            EXPECT_NE(f.Text5.text().left(3), QStringLiteral("寫入 "));
            // What the record holds: nine readings, none that the controller
            // did not send lately.
            const QStringList fields = f.log_line.split(u',');
            ASSERT_EQ(fields.size(), 10) << f.log_line.toStdString();
            for (int i = 0; i < 9; ++i) {
                EXPECT_TRUE(sent.count(fields[i]))
                    << "T" << i + 1 << " " << fields[i].toStdString() << " at " << when(loop.now());
                stat.silent_fields += fields[i] == kNoReading;
            }
            if (it != marks.end()) {
                it->readings = f.log_line.left(45).toLatin1();
            }
        });
    }

    void check_counters(const char* where) {
        if (form->poll_ch < 0 || form->poll_ch > 9 || form->rx_ticks < 0 || form->rx_ticks > 11) {
            ADD_FAILURE() << where << " at " << when(loop.now()) << ": poll_ch " << form->poll_ch
                          << ", rx_ticks " << form->rx_ticks;
        }
    }

    // ---- The world around the window ---------------------------------------
    void restart_controller() {
        fake->controller() = zp4417::Controller();
        fake->controller().set_random_faults(kFaultRate, rng());
    }

    // Every few minutes the clock is set back or forward by up to two
    // minutes; half the time onto a moment next to second 00, 15 or 21,
    // where the schedule is most fragile.
    void schedule_jump() {
        loop.after(uniform(minutes(3), minutes(20)), [this] { jump(); });
    }
    void jump() {
        // Between a mark and its record (100 ms) the record would take a time
        // the mark did not see; the oracle keeps to moments it can judge.
        if (form->Timer4.enabled() && !form->Timer4.running()) {
            loop.after(150, [this] { jump(); });
            return;
        }
        std::int64_t by = 0;
        if (chance(0.5)) {
            by = uniform(1000, 120'000) * (chance(0.5) ? 1 : -1);
        } else {
            const QDateTime now = loop.now();
            const std::int64_t into_minute = now.time().msecsSinceStartOfDay() % 60'000;
            const std::int64_t windows[] = {-700, 14'300, 20'300};
            const std::int64_t target =
                uniform(-2, 2) * 60'000 + windows[uniform(0, 2)] + uniform(0, 1500);
            by = target - into_minute;
            if (by == 0 || by < -120'000 || by > 120'000) {
                by = by < 0 ? -60'000 : 60'000;
            }
        }
        loop.jump_wall_clock(by);
        ++(by < 0 ? stat.jumps_back : stat.jumps_forward);
        schedule_jump();
    }

    // Now and then the controller hangs up in the middle of a minute and
    // comes back some minutes later; meanwhile the user may try in vain.
    void schedule_hang_up() {
        loop.after(uniform(minutes(12 * 60), minutes(36 * 60)), [this] {
            fake->controller().set_hang_up_after(fake->controller().requests() + uniform(1, 9));
            ++stat.hang_ups;
            loop.after(uniform(minutes(20), minutes(40)), [this] {
                fake->plug_in();
                restart_controller();
            });
            schedule_hang_up();
        });
    }

    // Now and then a channel falls silent for a while (a sensor unplugged).
    void schedule_silent_channel() {
        loop.after(uniform(minutes(6 * 60), minutes(18 * 60)), [this] {
            const int ch = static_cast<int>(uniform(1, 9));
            fake->controller().set_channel_fault(ch, Fault::silent);
            ++stat.silent_channels;
            loop.after(uniform(minutes(10), minutes(120)),
                       [this, ch] { fake->controller().set_channel_fault(ch, Fault::none); });
            schedule_silent_channel();
        });
    }

    // The user: presses cursor controls, loads history days, switches
    // measurement off for a while, and switches it on again whenever it is
    // off and no pause is planned.
    void schedule_user() {
        loop.after(uniform(minutes(1), minutes(30)), [this] {
            cursor_press();
            ++stat.cursor_presses;
            schedule_user();
        });
    }
    void cursor_press() {
        KALMO_form& f = *form;
        tk::CommandButton* buttons[] = {&f.Command6,  &f.Command7,  &f.Command8,  &f.Command9,
                                        &f.Command10, &f.Command11, &f.Command12, &f.Command13,
                                        &f.Command14, &f.Command15, &f.Command16, &f.Command17,
                                        &f.Command18, &f.Command19, &f.Command20, &f.Command21};
        const auto pick = uniform(0, 19);
        if (pick < 16) {
            buttons[pick]->click();
        } else {
            f.Check2(static_cast<int>(pick - 16)).click();
        }
    }

    void schedule_history() {
        loop.after(uniform(minutes(2 * 60), minutes(9 * 60)), [this] {
            KALMO_form& f = *form;
            const QDate day = start_.date().addDays(uniform(-1, stat.days_run + 1));
            if (chance(0.8)) {
                f.Text3(0).type(QString::number(day.year()));
                f.Text3(1).type(QString::number(day.month()));
                f.Text3(2).type(day.toString("dd"));
            } else {
                const QString junk[] = {"", "/..", "13", "-1", "99999", "__._"};
                f.Text3(uniform(0, 2)).type(junk[uniform(0, 5)]);
            }
            f.Command5.click();
            ++stat.history_loads;
            pause_until = loop.elapsed_ms() + uniform(minutes(0.5), minutes(10));
            schedule_history();
        });
    }

    void schedule_pause() {
        loop.after(uniform(minutes(60), minutes(8 * 60)), [this] {
            if (form->measuring()) {
                form->Command1.click();
                ++stat.switched_off;
                pause_until = loop.elapsed_ms() + uniform(minutes(0.5), minutes(30));
            }
            schedule_pause();
        });
    }

    void schedule_watch() {
        loop.after(uniform(20'000, 50'000), [this] {
            const bool line_dead = fake->controller().hung_up();
            if (!form->measuring() && loop.elapsed_ms() >= pause_until &&
                (!line_dead || chance(0.2))) {
                form->Command1.click();
                ++stat.switched_on;
            }
            schedule_watch();
        });
    }

    // ---- Checks on disk ----------------------------------------------------
    void expect_day_logs() {
        std::map<QString, QByteArray> expected;
        for (const Mark& m : marks) {
            if (m.recorded) {
                expected[m.file] += m.readings + m.stamp + "\r\n";
            }
        }
        static const QRegularExpression reading(
            QStringLiteral("^(__\\._|-5\\.0|[ 1-9]\\d\\.\\d)$"));
        for (const auto& [name, text] : expected) {
            const QByteArray got = read_file(name);
            EXPECT_EQ(got.size(), text.size()) << name.toStdString();
            if (got != text) {
                // Where the two part, so a failure can be followed up.
                qsizetype at = 0;
                while (at < got.size() && at < text.size() && got[at] == text[at]) {
                    ++at;
                }
                ADD_FAILURE() << name.toStdString() << " differs from byte " << at << ": got "
                              << got.mid(at / 52 * 52, 104).toStdString() << " expected "
                              << text.mid(at / 52 * 52, 104).toStdString();
            }
            // Whole lines, each a 50-character record with nine readings.
            for (const QByteArray& line : text.split('\n')) {
                if (line.isEmpty()) {
                    continue;
                }
                EXPECT_EQ(line.size(), 51);
                for (int k = 0; k < 9; ++k) {
                    EXPECT_TRUE(reading.match(QString::fromLatin1(line.mid(5 * k, 4))).hasMatch())
                        << line.toStdString();
                }
            }
        }
        // No line went anywhere else: other day logs are the empty ones a
        // history load of a day without records leaves.
        for (const QString& name : QDir().entryList({"*.log"}, QDir::Files)) {
            if (!expected.count(name)) {
                EXPECT_EQ(read_file(name), QByteArray()) << name.toStdString();
            }
        }
    }

    std::mt19937_64 rng;
    std::deque<Mark> marks;
    bool prev_tick_at_15 = false;
    std::int64_t pause_until = 0;
    struct {
        int days_run = 0;
        long records = 0, port_failures = 0, boxless_receive_ticks = 0;
        long jumps_back = 0, jumps_forward = 0, hang_ups = 0, silent_channels = 0;
        long silent_fields = 0;
        long history_loads = 0;
        long cursor_presses = 0, switched_off = 0, switched_on = 0;
    } stat;
};

TEST_F(SoakTest, DaysOfFaultsLoseNoMinuteAndWriteEveryLineWhole) {
    const int days = soak_days();
    std::printf("soak: %d virtual days, seed %llu\n", days,
                static_cast<unsigned long long>(soak_seed()));
    form->Command1.click();
    schedule_jump();
    schedule_hang_up();
    schedule_silent_channel();
    schedule_user();
    schedule_history();
    schedule_pause();
    schedule_watch();

    for (int hour = 1; hour <= days * 24; ++hour) {
        ASSERT_TRUE(loop.run_for(minutes(60))) << "the program ended";
        stat.days_run = hour / 24;
        if (HasFailure()) {
            break;
        }
    }
    // The last record may still be waiting for its second 21.
    ASSERT_TRUE(loop.run_for(minutes(1)));
    EXPECT_FALSE(marks.empty());
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](const Mark& m) { return m.recorded; }));
    EXPECT_EQ(stat.records, static_cast<long>(marks.size()));
    EXPECT_EQ(fake->reads_while_closed(), 0);
    expect_day_logs();

    std::map<Fault, long> faults;
    for (const auto& r : fake->requests()) {
        ++faults[r.fault];
    }
    std::printf("soak: %ld records, %zu requests; faults:", stat.records, fake->requests().size());
    for (const auto& [kind, n] : faults) {
        std::printf(" %s %ld", std::string(zp4417::fault_name(kind)).c_str(), n);
    }
    std::printf(
        "\nsoak: %ld readings recorded as \"__._\"; "
        "%ld hang-ups (%ld port failures), %ld channels silent for a while, "
        "%ld clock jumps back, %ld forward, "
        "%ld receive ticks with no channel, %ld history loads, %ld cursor presses, "
        "switched off %ld times and on %ld times\n",
        stat.silent_fields, stat.hang_ups, stat.port_failures, stat.silent_channels,
        stat.jumps_back, stat.jumps_forward, stat.boxless_receive_ticks, stat.history_loads,
        stat.cursor_presses, stat.switched_off, stat.switched_on);
    // Every kind of fault came up, and so did the clock trouble.
    for (const Fault kind : zp4417::Controller::default_random_kinds()) {
        EXPECT_GT(faults[kind], 0) << zp4417::fault_name(kind);
    }
    EXPECT_GT(stat.hang_ups, 0);
    EXPECT_GT(stat.boxless_receive_ticks, 0);
}

}  // namespace
}  // namespace kalmo::testing
