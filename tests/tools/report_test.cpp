// The figures kalmo-plot prints: channel figures and the minutes without a
// record.

#include <gtest/gtest.h>

#include <memory>

#include "form/day_log_files.h"
#include "report/audit.h"
#include "report/day_range.h"
#include "report/day_report.h"
#include "report/report_figures.h"

namespace kalmo::report {
namespace {

using kalmo::testing::record;

// A day's figures as kalmo-plot prints them, from the day log's bytes: the
// day's summary, and each channel's figures from the audit.
struct Figures {
    DaySummary day;
    std::array<ChannelStats, 9> channels;
};
Figures summary_of(const QByteArray& bytes) {
    auto scan = std::make_unique<DayScan>();
    scan_day_log(bytes, *scan);
    Figures f;
    f.day = summarise_day(QDate(2004, 9, 7), QStringLiteral("20040907.log"), *scan, false,
                          QDateTime(QDate(2004, 9, 8), QTime(0, 0)));
    Audit audit({}, {});
    f.channels = audit.day(f.day, scan.get());
    return f;
}

TEST(KalmoPlotFigures, ASmallKnownLog) {
    // T1 reads 20.1 at every record; T2 has no reading at 00:01; the second
    // 00:03 record replaces the first; line 3 is no record.
    const QByteArray bytes =
        record("00:00", 20) + "\r\n" + "20.1,__._,20.3,20.4,20.5,20.6,20.7,20.8,20.9,00:01\r\n" +
        "not a record\r\n" + record("00:03", 10) + "\r\n" + record("00:03", 30) + "\r\n";
    const Figures f = summary_of(bytes);
    const DaySummary& r = f.day;
    EXPECT_EQ(r.lines, 5);
    EXPECT_EQ(r.record_lines, 4);
    EXPECT_EQ(r.other_count, 1);
    EXPECT_EQ(r.other_lines, std::vector<int>{3});
    EXPECT_EQ(r.records, 3);  // minutes with a record
    EXPECT_EQ(r.missing, kMinutesPerDay - 3);
    EXPECT_EQ(r.missing_ranges.front(), (MissingStretch{2, 2, false}));

    const auto& t = f.channels;
    EXPECT_EQ(t[0].sums.readings, 3);
    EXPECT_EQ(t[0].sums.min_milli, 20100);
    EXPECT_EQ(t[0].sums.max_milli, 30100);
    EXPECT_EQ(mean_text(t[0].sums), "23.43");  // 70.3 / 3
    EXPECT_EQ(t[1].sums.readings, 2);
    EXPECT_EQ(t[1].without, 1440 - 2);
    EXPECT_EQ(t[1].sums.min_milli, 20200);
    EXPECT_EQ(t[1].sums.max_milli, 30200);
    EXPECT_EQ(mean_text(t[1].sums), "25.20");
    EXPECT_EQ(mean_text(t[8].sums), "24.23");  // 72.7 / 3
}

TEST(KalmoPlotFigures, AChannelWithoutAnyReadingHasNoFigures) {
    const Figures f = summary_of(
        "__._,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,10:00\r\n"
        "    ,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,10:01\r\n");
    EXPECT_EQ(f.channels[0].sums.readings, 0);
    EXPECT_EQ(f.channels[0].without, 1440);
    EXPECT_EQ(mean_text(f.channels[0].sums), "");
    EXPECT_FALSE(mkt_celsius(f.channels[0]));
    EXPECT_EQ(f.channels[1].sums.readings, 2);
}

TEST(KalmoPlotMissing, MinutesWithoutARecordUpToTheEndOfCounting) {
    std::array<bool, kMinutesPerDay> logged{};
    for (int m = 480; m < 1440; ++m) {
        logged[m] = m != 720 && !(m >= 1000 && m < 1010);
    }
    EXPECT_EQ(missing_ranges(logged, 1440),
              (std::vector<MinuteRange>{{0, 479}, {720, 720}, {1000, 1009}}));
    EXPECT_EQ(missing_ranges(logged, 721), (std::vector<MinuteRange>{{0, 479}, {720, 720}}));
    EXPECT_EQ(missing_ranges(logged, 0), std::vector<MinuteRange>{});
    EXPECT_EQ(missing_ranges(logged, 5000).size(), 3u);

    logged.fill(true);
    EXPECT_TRUE(missing_ranges(logged, 1440).empty());
    logged[1439] = false;
    EXPECT_EQ(missing_ranges(logged, 1440), (std::vector<MinuteRange>{{1439, 1439}}));

    EXPECT_EQ(range_text({0, 479}), "00:00-07:59");
    EXPECT_EQ(range_text({735, 735}), "12:15");
    EXPECT_EQ(minute_text(1440), "24:00");
}

TEST(KalmoPlotMissing, CountingEndsNowForTodayAndAtMidnightOtherwise) {
    const QDateTime now(QDate(2004, 9, 8), QTime(10, 30, 40));
    EXPECT_EQ(minutes_expected(QDate(2004, 9, 8), now), 630);
    EXPECT_EQ(minutes_expected(QDate(2004, 9, 7), now), 1440);
    EXPECT_EQ(minutes_expected(std::nullopt, now), 1440);

    EXPECT_EQ(day_log_date(u"20040908.log"), QDate(2004, 9, 8));
    EXPECT_EQ(day_log_date(u"20040230.log"), std::nullopt);
    EXPECT_EQ(day_log_date(u"2004098.log"), std::nullopt);
    EXPECT_EQ(day_log_date(u"20040908.txt"), std::nullopt);
    EXPECT_EQ(day_log_date(u"copy.log"), std::nullopt);
}

// Means a quality engineer can check by hand: the exact sum of the readings
// over their number, rounded half away from zero; minimum and maximum as
// read; fields quoted where RFC 4180 needs it.
TEST(KalmoPlotFigures, ExactDecimalMeansAndQuotedFields) {
    const struct {
        std::vector<std::int32_t> milli;
        const char* mean;
        const char* min;
        const char* max;
    } cases[] = {
        {{1000, 1010}, "1.01", "1.0", "1.01"},       // 1.005: a binary double gives 1.00
        {{1230, 1240}, "1.24", "1.23", "1.24"},      // 1.235
        {{-1000, -1010}, "-1.01", "-1.01", "-1.0"},  // away from zero below it too
        {{21000, 21500, 18100, 30000, 30500, -1500, 25000, 26000}, "21.33", "-1.5", "30.5"},
        {{100, 0, 0}, "0.03", "0.0", "0.1"},  // 0.0333...
        {{-4}, "0.00", "-0.004", "-0.004"},   // rounds to zero: no "-0.00"
        {{-5}, "-0.01", "-0.005", "-0.005"},
        {{999900, 999900, 999800}, "999.87", "999.8", "999.9"},
    };
    for (const auto& c : cases) {
        ChannelSums s;
        for (const std::int32_t m : c.milli) {
            s.add(m);
        }
        EXPECT_EQ(mean_text(s), c.mean) << c.mean;
        EXPECT_EQ(milli_text(s.min_milli), c.min) << c.mean;
        EXPECT_EQ(milli_text(s.max_milli), c.max) << c.mean;
    }
    EXPECT_EQ(mean_text(ChannelSums{}), "");

    // A year's worth of sums over ten thousand years stays exact.
    ChannelSums years;
    years.readings = 5258964960LL;  // 3652059 days of 1440 minutes
    years.sum_milli = 5258964960LL * 20005 / 10 * 10;
    EXPECT_EQ(mean_text(years), "20.01");

    EXPECT_EQ(csv_field("2026-12-22"), "2026-12-22");
    EXPECT_EQ(csv_field("a,b.log"), "\"a,b.log\"");
    EXPECT_EQ(csv_field("say \"hi\".log"), "\"say \"\"hi\"\".log\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
}  // namespace kalmo::report
