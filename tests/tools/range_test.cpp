// The tools' day reading on bytes, as reports stream a range of days: of each
// minute its later record, a day's clock, the columns of a range.

#include <gtest/gtest.h>

#include "form/day_log_files.h"
#include "report/chart.h"
#include "report/day_range.h"
#include "report/report_figures.h"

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

TEST(ReportRange, TheDateAxisHasALabelPerDayWhileTheyFitAndNamesItsMonths) {
    const QFont font = report_font(8);
    const QRectF plot(70, 20, 660, 300);  // a report picture's plot
    struct Case {
        QDate first;
        int days;
        QStringList first_labels;  // under the plot, left to right
        QStringList months;        // the row under the days, where there is one
        int grid;                  // vertical grid lines inside the plot
    } cases[] = {
        {QDate(2026, 12, 14), 7, {"12-14", "12-15", "12-16"}, {"December 2026"}, 6},
        // Day numbers, and both months named under them.
        {QDate(2024, 1, 20), 31, {"20", "21", "22"}, {"January 2024", "February 2024"}, 30},
        // Ten Mondays and two first days of a month; a year by its months,
        // January by its year.
        {QDate(2025, 1, 20), 71, {"Jan", "Feb", "Mar"}, {}, 12},
        {QDate(2025, 12, 1), 365, {"Dec", "2026", "Feb", "Mar"}, {}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        const RangeColumns cols(c.days, 600);
        ChartContent content;
        content.first = c.first;
        content.days = c.days;
        content.columns = &cols;
        QStringList row1;
        QStringList row2;
        double row1_y = -1;
        int grid = 0;
        bool titled = false;
        for (const auto& item : chart_items(content, plot, font)) {
            if (const auto* t = std::get_if<ChartText>(&item)) {
                titled = titled || t->text == "Date";
                if (t->at.y() > plot.bottom() && t->text != "Date") {
                    if (row1_y < 0) {
                        row1_y = t->at.y();
                    }
                    (t->at.y() == row1_y ? row1 : row2) << t->text;
                }
            } else if (const auto* l = std::get_if<ChartPath>(&item)) {
                const QPointF a = l->points.front();
                const QPointF b = l->points.back();
                grid += !l->curve && l->points.size() == 2 && a.x() == b.x() &&
                        a.x() > plot.left() + 1 && a.x() < plot.right() - 1;
            }
        }
        EXPECT_TRUE(titled);
        EXPECT_EQ(row1.mid(0, c.first_labels.size()), c.first_labels)
            << row1.join('|').toStdString();
        EXPECT_EQ(row2, c.months);
        if (c.days <= 31) {
            EXPECT_EQ(row1.size(), c.days);
        }
        EXPECT_EQ(grid, c.grid);
    }
}

}  // namespace
}  // namespace kalmo::report
