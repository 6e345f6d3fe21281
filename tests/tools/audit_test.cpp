// What the audit makes of small day logs with known answers: the extremes
// and their first minutes, the mean kinetic temperature against its formula,
// excursions that a missing reading or midnight does not end, allowed ones,
// a channel without readings; and the site file that gives the limits.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "form/day_log_files.h"
#include "report/audit.h"
#include "report/report_figures.h"
#include "report/site.h"
#include "support/qt_print.h"

namespace kalmo::report {
namespace {

using kalmo::testing::write_file;

// A record whose T1 reads `t1` and T2 `t2` (the rest 20.0).
QByteArray line(const char* hhmm, const char* t1, const char* t2 = "__._") {
    // Readings are passed four characters wide, such as " 5.0" or "-18.", which makes a record 52
    // bytes: nine readings, nine commas, the time and the line end. T2 has no reading unless one
    // is given.
    return QByteArray(t1) + ',' + t2 + ",20.0,20.0,20.0,20.0,20.0,20.0,20.0," + hhmm + "\r\n";
}

// Days and totals are what the audit returns; excursions and gaps are gathered from its callbacks,
// in the order they are reported.
struct Audited {
    std::vector<std::array<ChannelStats, 9>> days;
    std::array<ChannelStats, 9> totals{};
    std::vector<Excursion> excursions;
    std::vector<Gap> gaps;
};

// Days from `first`, each one's bytes (empty: no day log), through the audit
// as kalmo-plot streams them.
Audited audit(QDate first, const std::vector<QByteArray>& days, const Limits& t1) {
    // Only T1 gets limits, so every excursion collected here is T1's.
    std::array<Limits, 9> limits{};
    limits[0] = t1;
    Audited r;
    // The callbacks write into r, so r is declared first and outlives the audit.
    Audit a(limits, {[&](const Excursion& e) { r.excursions.push_back(e); },
                     [&](const Gap& g) { r.gaps.push_back(g); }});
    // Later than every day in these tests, so none of them is today or still to come.
    const QDateTime now(QDate(2030, 1, 1), QTime(0, 0));
    LocalDays local;
    auto scan = std::make_unique<DayScan>();
    for (std::size_t i = 0; i < days.size(); ++i) {
        // The date moves on for an empty entry too, which keeps the days consecutive and lets a
        // stretch run through the missing one.
        const QDate date = first.addDays(static_cast<qint64>(i));
        if (days[i].isEmpty()) {
            r.days.push_back(a.day(missing_day(date, "", now, local.clock(date)), nullptr));
            continue;
        }
        // One scan is reused for all days, so each must be handed to the audit before the next
        // overwrites it.
        scan_day_log(days[i], *scan, local.clock(date));
        r.days.push_back(a.day(summarise_day(date, "", *scan, false, now), scan.get()));
    }
    // Comes after the last day and before the totals are read: stretches that no later reading
    // ended are reported here.
    a.finish();
    r.totals = a.totals();
    return r;
}

// The mean kinetic temperature, worked out independently of the code under test. Warm readings
// weigh more than in a plain mean: 5, 9, 9.5, 5, 1.5 and 5 give about 6.3 °C, where the plain mean
// is about 5.8. The list must not be empty, as its size is a divisor.
long double mkt_by_formula(std::initializer_list<long double> celsius) {
    long double sum = 0;
    for (const long double t : celsius) {
        sum += std::exp(-10000.0L / (t + 273.15L));
    }
    return 10000.0L / -std::log(sum / celsius.size()) - 273.15L;
}

TEST(Audit, ExtremesMktExcursionsAndStatusOfADay) {
    // A fridge, 2 to 8 °C, excursions of two minutes allowed: out above from
    // 00:01 to 00:03 across a minute without a reading (three minutes, too
    // long), back in at 00:04, no record 00:05 to 00:09, one minute below at
    // 00:10 (allowed).
    const QByteArray day = line("00:00", " 5.0", "21.0") + line("00:01", " 9.0") +
                           line("00:02", "__._") + line("00:03", " 9.5") + line("00:04", " 5.0") +
                           line("00:10", " 1.5") + line("00:11", " 5.0");
    const QDate date(2025, 3, 4);
    // Limits hold thousandths of a degree and then the allowed minutes: 2.0 to 8.0 °C, two
    // minutes.
    const Audited r = audit(date, {day}, Limits{2000, 8000, 2});
    ASSERT_EQ(r.days.size(), 1u);
    const ChannelStats& t1 = r.days[0][0];
    EXPECT_EQ(t1.sums.readings, 6);
    // Minutes without a record and the record at 00:02 with a blank T1 count alike, so seven
    // records leave six readings.
    EXPECT_EQ(t1.without, 1440 - 6);
    EXPECT_EQ(t1.sums.min_milli, 1500);
    EXPECT_EQ(moment_text(t1.min_at), "2025-03-04T00:10");
    EXPECT_EQ(t1.sums.max_milli, 9500);
    EXPECT_EQ(moment_text(t1.max_at), "2025-03-04T00:03");
    EXPECT_EQ(moment_text(r.days[0][2].min_at), "2025-03-04T00:00")
        << "a flat channel's first minute";
    EXPECT_EQ(t1.below, 1);
    // Counts readings, not the length of the excursion: 00:01 and 00:03 are above, while the
    // excursion itself lasts three minutes.
    EXPECT_EQ(t1.above, 2);
    EXPECT_EQ(t1.excursions, 2);
    EXPECT_EQ(t1.over, 1);
    // One excursion over the allowance decides the status, even though the other one is allowed.
    EXPECT_EQ(status_of(t1, Limits{2000, 8000, 2}), Status::Excursion);
    const auto mkt = mkt_celsius(t1);
    ASSERT_TRUE(mkt);
    EXPECT_NEAR(static_cast<double>(*mkt),
                static_cast<double>(mkt_by_formula({5, 9, 9.5, 5, 1.5, 5})), 1e-12);
    EXPECT_EQ(mkt_text(t1),
              QString::number(static_cast<double>(mkt_by_formula({5, 9, 9.5, 5, 1.5, 5})), 'f', 2));

    ASSERT_EQ(r.excursions.size(), 2u);
    const Excursion& up = r.excursions[0];
    EXPECT_EQ(moment_text(up.start), "2025-03-04T00:01");
    // The end is the last minute outside, not 00:04, when the reading is back in.
    EXPECT_EQ(moment_text(up.end), "2025-03-04T00:03");
    EXPECT_EQ(up.minutes, 3);
    EXPECT_EQ(up.peak, 9500);
    EXPECT_EQ(moment_text(up.peak_at), "2025-03-04T00:03");
    EXPECT_FALSE(up.allowed);
    const Excursion& down = r.excursions[1];
    EXPECT_EQ(down.minutes, 1);
    // The peak is the reading farthest outside, so for an excursion below the limits it is the
    // lowest one.
    EXPECT_EQ(down.peak, 1500);
    EXPECT_TRUE(down.allowed);
    // The 5.0 at 00:11 was seen back inside, which closes it.
    EXPECT_FALSE(down.open);

    // T2 read once, at 00:00, and no more that day.
    const ChannelStats& t2 = r.days[0][1];
    EXPECT_EQ(t2.sums.readings, 1);
    EXPECT_EQ(t2.without, 1439);
    EXPECT_EQ(status_of(t2, Limits{}), Status::NoLimits);
    // Stretches end where a reading comes back, a day's minutes without a
    // record first, then each channel's: without a record 00:05 to 00:09,
    // T1 also at 00:02; and whatever is still open when the days end.
    QStringList gaps;
    for (const Gap& g : r.gaps) {
        // Channel 0 is T1, and a stretch without any record carries a channel below 0. The other
        // channels' gaps are left out to keep the list short.
        if (g.channel <= 0) {
            gaps << gap_text(g);
        }
    }
    EXPECT_EQ(gaps,
              (QStringList{"no record: 2025-03-04T00:05 to 2025-03-04T00:09, 5 minutes",
                           "no reading T1: 2025-03-04T00:02, 1 minute",
                           "no reading T1: 2025-03-04T00:05 to 2025-03-04T00:09, 5 minutes",
                           "no record: 2025-03-04T00:12 to 2025-03-04T23:59, 1428 minutes",
                           "no reading T1: 2025-03-04T00:12 to 2025-03-04T23:59, 1428 minutes"}));
}

// A freezer (-30 to -20 °C, ten minutes allowed) out from 23:58, its log of
// the next day missing, back in at 00:02 the day after: one excursion of
// 1444 minutes over the range, while each day's own rows count it once.
TEST(Audit, AnExcursionRunsOverMidnightAndADayWithoutADayLog) {
    const Limits freezer{-30000, -20000, 10};
    // Four characters leave no room for a decimal after a two-digit negative, hence "-18." with a
    // bare point. Both readings are above the high limit of -20.
    const QByteArray first = line("23:58", "-18.", "-25.") + line("23:59", "-15.", "-25.");
    const QByteArray third = line("00:00", "-19.", "-25.") + line("00:01", "-19.", "-25.") +
                             line("00:02", "-25.", "-25.") + line("00:03", "-26.", "-25.");
    // The empty entry is 2025-12-31, a day with no day log.
    const Audited r = audit(QDate(2025, 12, 30), {first, QByteArray(), third}, freezer);
    ASSERT_EQ(r.excursions.size(), 1u);
    const Excursion& e = r.excursions[0];
    EXPECT_EQ(moment_text(e.start), "2025-12-30T23:58");
    EXPECT_EQ(moment_text(e.end), "2026-01-01T00:01");
    // Two minutes before midnight, the whole missing day, then 00:00 and 00:01.
    EXPECT_EQ(e.minutes, 2 + 1440 + 2);
    EXPECT_EQ(e.peak, -15000);
    EXPECT_EQ(moment_text(e.peak_at), "2025-12-30T23:59");
    EXPECT_FALSE(e.allowed);
    // The total is not the sum of the days' counts, which are 1, 0 and 1: the range counts the
    // excursion once, each day counts the part it has readings for.
    EXPECT_EQ(r.totals[0].excursions, 1);
    EXPECT_EQ(r.days[0][0].excursions, 1);
    EXPECT_EQ(r.days[1][0].excursions, 0);
    EXPECT_EQ(r.days[2][0].excursions, 1);
    EXPECT_EQ(r.days[1][0].without, 1440);
    // Two readings on the first day, none on the second and four on the third leave 1438, 1440 and
    // 1436 minutes.
    EXPECT_EQ(r.totals[0].without, 1438 + 1440 + 1436);
    // Only the four readings outside count, although the excursion lasts 1444 minutes.
    EXPECT_EQ(r.totals[0].above, 4);
    // The day without a day log is one stretch without a reading, however
    // it is stored.
    QStringList t1;
    for (const Gap& g : r.gaps) {
        if (g.channel == 0) {
            t1 << gap_text(g);
        }
    }
    EXPECT_EQ(t1,
              (QStringList{"no reading T1: 2025-12-30T00:00 to 2025-12-30T23:57, 1438 minutes",
                           "no reading T1: 2025-12-31T00:00 to 2025-12-31T23:59, 1440 minutes",
                           "no reading T1: 2026-01-01T00:04 to 2026-01-01T23:59, 1436 minutes"}));
}

// Days that do not follow each other join nothing; an excursion no longer
// than allowed is allowed; a channel with no reading at all says so.
TEST(Audit, StatusesOfAllowedExcursionsSilentChannelsAndDaysApart) {
    const Limits fridge{2000, 8000, 5};
    std::array<Limits, 9> limits{};
    limits[0] = fridge;
    // T2 has limits but its readings stay blank in every record below, which is the silent channel
    // of this test.
    limits[1] = fridge;
    std::vector<Excursion> found;
    // The gap callback is left empty, as only excursions matter here.
    Audit a(limits, {[&](const Excursion& e) { found.push_back(e); }, {}});
    const QDateTime now(QDate(2030, 1, 1), QTime(0, 0));
    DayScan scan;
    // 2025-06-02 is never handed to the audit, not even as a missing day, unlike the empty entry
    // in the test above. That is what splits the two 9.0 readings into two excursions.
    for (const auto& [date, bytes] :
         {std::pair{QDate(2025, 6, 1), line("23:59", " 9.0")},
          std::pair{QDate(2025, 6, 3), line("00:00", " 9.0") + line("00:01", " 4.0")}}) {
        scan_day_log(bytes, scan, LocalDays().clock(date));
        a.day(summarise_day(date, "", scan, false, now), &scan);
    }
    a.finish();
    ASSERT_EQ(found.size(), 2u) << "2025-06-02 is not in the report: nothing runs through it";
    EXPECT_TRUE(found[0].open) << "no reading back inside was seen";
    EXPECT_EQ(found[0].minutes, 1);
    // One minute, with five allowed, and the 4.0 at 00:01 ends it.
    EXPECT_TRUE(found[1].allowed);
    EXPECT_EQ(status_of(a.totals()[0], fridge), Status::AllowedExcursion);
    EXPECT_EQ(status_of(a.totals()[1], fridge), Status::NoReadings);
    // Only the days handed over count, so two days and not the three that the dates span.
    EXPECT_EQ(a.totals()[1].without, 2 * 1440);
    // Without a reading there is no mean to give: the value is absent and its text empty, not
    // zero.
    EXPECT_FALSE(mkt_celsius(a.totals()[1]));
    EXPECT_EQ(mkt_text(a.totals()[1]), "");
    ChannelStats fine;
    // Statistics filled by hand with a single 5.0 °C reading and no excursion, the plain case of a
    // channel inside its limits.
    fine.sums.add(5000);
    EXPECT_EQ(status_of(fine, fridge), Status::Within);
    EXPECT_EQ(status_text(Status::AllowedExcursion), "allowed excursion");
}

// Gives each test a temporary folder of its own for the site file it writes.
class SiteFile : public ::testing::Test {
protected:
    // Every call uses the same path, so a test has one site file at a time and a table of cases
    // can run through it.
    QString write(const QByteArray& text) {
        const QString path = dir.filePath("kalmo-site.ini");
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(write_file(path, text));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(SiteFile, NamesTheSiteAndEachChannelsProbeCalibrationAndLimits) {
    const SiteRead r =
        read_site_file(write("; what this folder measured\n"
                             "# comments either way\n"
                             "[site]\n"
                             "name = North store, building 4\n"
                             "chamber=\"Freezer; F-2\"\n"
                             "controller=ZP4417\n"
                             "serial=ZP-0117\n"
                             "channels=1-2,5\n"
                             "\n"
                             "[T1]\n"
                             "name=冷凍庫\n"
                             "location=rack 2, top shelf\n"
                             "probe=PT100 A-1187\n"
                             "certificate=CAL-2026-0415\n"
                             "calibrated=2026-04-15\n"
                             "due=2027-04-15\n"
                             "low=-30\n"
                             "high=-20.5\n"
                             "allowed_minutes=10\n"
                             "[T2]\n"
                             "high=8\n"));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    const Site& s = r.site;
    EXPECT_EQ(s.site, "North store, building 4");
    // Quotes keep the semicolon in the value, and the quotes themselves are dropped.
    EXPECT_EQ(s.chamber, "Freezer; F-2");
    EXPECT_EQ(s.serial, "ZP-0117");
    // The list "1-2,5" counts channels from 1 and the array from 0, so places 0, 1 and 4 are set.
    EXPECT_EQ(s.channels,
              (std::array<bool, 9>{true, true, false, false, true, false, false, false, false}));
    const ChannelInfo& t1 = s.channel[0];
    EXPECT_EQ(t1.name, QStringLiteral("冷凍庫"));
    EXPECT_EQ(t1.location, "rack 2, top shelf");
    EXPECT_EQ(t1.due, QDate(2027, 4, 15));
    EXPECT_EQ(t1.limits, (Limits{-30000, -20500, 10}));
    // A side that is not given has no limit at all, rather than a limit of zero, and the allowed
    // minutes default to 0.
    EXPECT_EQ(s.channel[1].limits, (Limits{std::nullopt, 8000, 0}));
    // A channel without a section is still there, named after its number.
    EXPECT_EQ(s.channel[2].name, "T3");
    EXPECT_EQ(limits_text(t1.limits), "-30.0 to -20.5 °C");
    EXPECT_EQ(limits_text(s.channel[1].limits), "at most 8.0 °C");
    // The due date is judged against the period reported on, not against today: here it falls
    // after the period, in the next check inside it, and in the last before its first day.
    EXPECT_EQ(calibration_text(t1, QDate(2026, 12, 1), QDate(2026, 12, 31)),
              "in date until 2027-04-15");
    EXPECT_EQ(calibration_text(t1, QDate(2027, 4, 1), QDate(2027, 4, 30)),
              "due 2027-04-15, within the period");
    EXPECT_EQ(calibration_text(t1, QDate(2027, 5, 1), QDate(2027, 5, 31)),
              "overdue since 2027-04-15");
}

TEST_F(SiteFile, AMalformedOneIsRefusedWithItsLine) {
    const struct {
        const char* text;
        const char* error;  // after "FILE:"
    } cases[] = {
        {"[site]\nname\n", "2: neither [section] nor key=value: 'name'"},
        {"[site\n", "1: a section header ends with ']'"},
        {"[T10]\nlow=1\n", "1: unknown section [T10]"},
        {"name=x\n", "1: 'name' before any section"},
        {"[T1]\nlow=2\nhihg=8\n", "3: unknown key 'hihg' in [T1]"},
        {"[T1]\nlow=2\nlow=3\n", "3: 'low' in [T1] again (first on line 2)"},
        {"[T1]\n\n[T1]\n", "3: [T1] again (first on line 1)"},
        {"[T1]\nlow=cold\n", "2: 'cold' is no temperature for low"},
        {"[T1]\nlow=-30,5\n", "2: '-30, 5' is no temperature for low"},
        {"[T1]\nlow=8\nhigh=2\n", "3: the low limit 8 is not below the high limit 2"},
        {"[T1]\ncalibrated=2026-02-30\n", "2: '2026-02-30' is no date (YYYY-MM-DD) for calibrated"},
        {"[T1]\ncalibrated=2026-05-01\ndue=2026-04-01\n",
         "3: the due date 2026-04-01 is before the calibration"},
        {"[T1]\nallowed_minutes=-5\n", "2: '-5' is no number of minutes"},
        {"[site]\nchannels=0-3\n", "2: '0-3' is no channel list"},
    };
    for (const auto& c : cases) {
        const QString path = write(c.text);
        const SiteRead r = read_site_file(path);
        // Compares only the start, so the message may go on after the expected text.
        EXPECT_TRUE(r.error.startsWith(path + u':' + QString::fromUtf8(c.error)))
            << r.error.toStdString();
    }
    // A missing file and a folder are told apart, each with its own message.
    EXPECT_TRUE(read_site_file(dir.filePath("none.ini")).error.contains("no such file"));
    EXPECT_TRUE(read_site_file(dir.path()).error.contains("is no site file"));
}

TEST(Limits, FromTheCommandLine) {
    // The third part, the allowed minutes, may be left out and is then 0.
    EXPECT_EQ(parse_limits("2:8"), (Limits{2000, 8000, 0}));
    EXPECT_EQ(parse_limits("-30:-20.5:15"), (Limits{-30000, -20500, 15}));
    // In order: low above high, equal limits, one limit only, minutes that are no number, negative
    // minutes, letters, a fourth part, an exponent, and more decimals than thousandths can hold.
    for (const char* bad :
         {"8:2", "2:2", "2", "2:8:x", "2:8:-1", "a:b", "2:8:1:1", "1e1:20", "2.0001:8"}) {
        EXPECT_FALSE(parse_limits(QString::fromLatin1(bad))) << bad;
    }
    // Blanks around the number and a plus sign are accepted.
    EXPECT_EQ(parse_milli(" +2.5 "), 2500);
    // The sign has to survive a whole part of zero: -0.125 is -125 thousandths, not 125.
    EXPECT_EQ(parse_milli("-0.125"), -125);
}

}  // namespace
}  // namespace kalmo::report
