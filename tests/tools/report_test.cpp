// The figures kalmo-plot prints: channel figures and the minutes without a
// record.

#include <gtest/gtest.h>

#include <memory>

#include "form/day_log_files.h"
#include "report/day_range.h"
#include "report/day_report.h"
#include "report/report_figures.h"

namespace kalmo::report {
namespace {

using kalmo::testing::record;

// A day's figures as kalmo-plot prints them, from the day log's bytes.
DaySummary summary_of(const QByteArray& bytes) {
    auto scan = std::make_unique<DayScan>();
    scan_day_log(bytes, *scan);
    return summarise_day(QDate(2004, 9, 7), QStringLiteral("20040907.log"), *scan, false,
                         QDateTime(QDate(2004, 9, 8), QTime(0, 0)));
}

TEST(KalmoPlotFigures, ASmallKnownLog) {
    // T1 reads 20.1 at every record; T2 has no reading at 00:01; the second
    // 00:03 record replaces the first; line 3 is no record.
    const QByteArray bytes =
        record("00:00", 20) + "\r\n" + "20.1,__._,20.3,20.4,20.5,20.6,20.7,20.8,20.9,00:01\r\n" +
        "not a record\r\n" + record("00:03", 10) + "\r\n" + record("00:03", 30) + "\r\n";
    const DaySummary r = summary_of(bytes);
    EXPECT_EQ(r.lines, 5);
    EXPECT_EQ(r.record_lines, 4);
    EXPECT_EQ(r.other_count, 1);
    EXPECT_EQ(r.other_lines, std::vector<int>{3});
    EXPECT_EQ(r.records, 3);  // minutes with a record
    EXPECT_EQ(r.missing, kMinutesPerDay - 3);
    EXPECT_EQ(r.missing_ranges.front(), (MissingStretch{2, 2, false}));

    EXPECT_EQ(r.channels[0].readings, 3);
    EXPECT_DOUBLE_EQ(r.channels[0].min, 20.1);
    EXPECT_DOUBLE_EQ(r.channels[0].max, 30.1);
    EXPECT_DOUBLE_EQ(r.channels[0].mean, (20.1 + 20.1 + 30.1) / 3);
    EXPECT_EQ(r.channels[1].readings, 2);
    EXPECT_DOUBLE_EQ(r.channels[1].min, 20.2);
    EXPECT_DOUBLE_EQ(r.channels[1].max, 30.2);
    EXPECT_DOUBLE_EQ(r.channels[1].mean, 25.2);
    EXPECT_DOUBLE_EQ(r.channels[8].mean, (20.9 + 20.9 + 30.9) / 3);
}

TEST(KalmoPlotFigures, AChannelWithoutAnyReadingHasNoFigures) {
    const DaySummary r = summary_of(
        "__._,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,10:00\r\n"
        "    ,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,10:01\r\n");
    EXPECT_EQ(r.channels[0].readings, 0);
    EXPECT_EQ(r.channels[0].min, 0);
    EXPECT_EQ(r.channels[0].max, 0);
    EXPECT_EQ(r.channels[1].readings, 2);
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
