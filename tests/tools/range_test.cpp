// The tools' day reading on bytes, as reports stream a range of days: of each
// minute its later record, a day's clock, the columns of a range.

#include <gtest/gtest.h>

#include "app/kalmo_form.h"
#include "form/day_log_files.h"
#include "report/day_range.h"
#include "report/report_picture.h"
#include "toolkit/virtual_event_loop.h"

namespace kalmo::report {
namespace {

using kalmo::testing::record;

TEST(ReportScan, TheLaterRecordOfAMinuteIsTheOneKept) {
    const QByteArray bytes =
        record("00:01", 11) + "\r\n" + record("00:00", 10) + "\r\n" + record("00:01", 12) + "\r\n";
    DayScan scan;
    scan_day_log(bytes, scan);
    ASSERT_NE(scan.record[1], nullptr);
    EXPECT_EQ(QByteArray(scan.record[1], 50), record("00:01", 12));
    EXPECT_EQ(scan.record_lines, 3);
    EXPECT_EQ(scan.records, 2);  // minutes with a record
}

TEST(ReportRange, MissingMinutesStopAtNowTodayAndAreNoneAfterIt) {
    const QDateTime now(QDate(2026, 12, 22), QTime(10, 30, 40));
    DayScan scan;
    const QByteArray bytes = record("00:00") + "\r\n";
    scan_day_log(bytes, scan);
    EXPECT_EQ(summarise_day(QDate(2026, 12, 21), "", scan, false, now).missing, 1439);
    EXPECT_EQ(summarise_day(QDate(2026, 12, 22), "", scan, false, now).missing, 629);
    EXPECT_EQ(missing_day(QDate(2026, 12, 22), "", now).missing, 630);
    EXPECT_EQ(missing_day(QDate(2026, 12, 23), "", now).missing, 0);
    EXPECT_EQ(missing_day(QDate(2026, 12, 21), "", now).missing_ranges,
              (std::vector<MissingStretch>{{0, 1439, false}}));

    const auto days = days_in_range(QStringLiteral("/logs"), QDate(2024, 2, 28), QDate(2024, 3, 1));
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[1].path, "/logs/20240229.log");
    EXPECT_EQ(days[2].date, QDate(2024, 3, 1));
}

TEST(ReportRange, EachPixelColumnKeepsItsLowestHighestFirstAndLastReading) {
    // Two days on four columns: each column is half a day.
    RangeColumns cols(2, 4);
    QByteArray day0 = record("00:00", 10) + "\r\n" + record("03:00", 30) + "\r\n" +
                      record("11:59", 20) + "\r\n" + record("12:00", 5) + "\r\n";
    day0 += "__._,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,13:00\r\n";
    DayScan scan;
    scan_day_log(day0, scan);
    cols.add_day(0, scan);
    const QByteArray day1 = record("23:59", 40) + "\r\n";
    scan_day_log(day1, scan);
    cols.add_day(1, scan);

    const auto& c0 = cols.cell(0, 0);  // T1, 00:00 to 11:59 of day 0
    EXPECT_TRUE(c0.any);
    EXPECT_FLOAT_EQ(c0.min, 10.1f);
    EXPECT_FLOAT_EQ(c0.max, 30.1f);
    EXPECT_FLOAT_EQ(c0.first, 10.1f);
    EXPECT_FLOAT_EQ(c0.last, 20.1f);
    const auto& c1 = cols.cell(0, 1);  // the afternoon: T1 has only 12:00
    EXPECT_FLOAT_EQ(c1.min, 5.1f);
    EXPECT_FLOAT_EQ(c1.max, 5.1f);
    EXPECT_FLOAT_EQ(cols.cell(1, 1).max, 20.2f);  // T2 has 13:00 as well
    EXPECT_FALSE(cols.cell(0, 2).any);
    EXPECT_FLOAT_EQ(cols.cell(8, 3).min, 40.9f);
}

TEST(ReportRange, TheDayAxisHasALabelPerDayWhileTheyFitElseOnePerMonth) {
    // The canvas's font, as kalmo-plot takes it from a window that never shows.
    tk::VirtualEventLoop loop(QDateTime(QDate(2026, 12, 22), QTime(12, 0)));
    KALMO_form form(loop, std::make_unique<link::AbsentDevice>());
    const QFont font = form.font();
    const std::array<std::int32_t, 21> colours{};
    struct Case {
        QDate first;
        int days;
        QStringList labels;  // under the frame, left to right
        int grid;            // vertical grid lines inside the frame
    } cases[] = {
        {QDate(2026, 12, 14),
         7,
         {"12-14", "12-15", "12-16", "12-17", "12-18", "12-19", "12-20"},
         6},
        {QDate(2024, 2, 1), 31, {}, 30},  // day numbers 1 to 29, then 1 and 2
        // Ten Mondays and two first days of a month; a year by its months,
        // January by its year.
        {QDate(2025, 1, 20), 71, {"Jan", "Feb", "Mar"}, 12},
        {QDate(2025, 12, 1),
         365,
         {"Dec", "2026", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov"},
         11},
    };
    for (const Case& c : cases) {
        const RangeColumns cols(c.days, kChartColumns);
        const auto items = range_chart_items(c.first, cols, ChartChoice{}, colours, font);
        QStringList labels;
        int grid = 0;
        for (const auto& item : items) {
            if (const auto* t = std::get_if<tk::CanvasText>(&item)) {
                if (t->y > 5000) {
                    labels << t->text;
                }
            } else {
                const auto& l = std::get<tk::CanvasLine>(item);
                grid += l.colour == 0x00B4B4B4 && l.x1 == l.x2 && l.x1 > 701 && l.x1 < 8699;
            }
        }
        if (c.labels.isEmpty()) {
            ASSERT_EQ(labels.size(), c.days) << c.days;
            EXPECT_EQ(labels.mid(27, 4), (QStringList{"28", "29", "1", "2"}));
        } else {
            EXPECT_EQ(labels, c.labels) << c.days;
        }
        EXPECT_EQ(grid, c.grid) << c.days;
    }
}

}  // namespace
}  // namespace kalmo::report
