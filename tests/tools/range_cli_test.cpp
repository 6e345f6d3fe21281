// kalmo-plot over a range of days as a user runs it: the CSV and the figures
// of a small week byte for byte, the range's picture and PDF, and the usage
// it refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "form/day_log_files.h"
#include "plot_run.h"

namespace kalmo::testing {
namespace {

// A week across the end of a leap February: 2024-03-01 has no day log; a
// minute logged twice, "__._" readings, a torn last line, a note, LF-only
// line ends and readings with a blank or a sign.
const std::pair<const char*, QByteArray> kWeek[] = {
    {"20240226.log",
     "20.0,21.0,22.0,23.0,24.0,25.0,26.0,27.0,28.0,00:00\r\n"
     "20.5,21.5,22.5,23.5,24.5,25.5,26.5,27.5,28.5,00:01\r\n"},
    {"20240227.log",
     "18.0,__._,18.2,18.3,18.4,18.5,18.6,18.7,18.8,08:00\r\n"
     "19.0,__._,19.2,19.3,19.4,19.5,19.6,19.7,19.8,08:01\r\n"
     "18.5,18.1,18.2,18.3,18.4,18.5,18.6,18.7,18.8,08:00\r\n"},
    {"20240228.log",
     "30.0,30.0,30.0,30.0,30.0,30.0,30.0,30.0,30.0,12:00\r\n"
     "30.5,30.5,30.5,30.5,30.5,30.5,30.5,30.5,30.5,12:01\r\n"
     "31.0,31.0,3"},
    {"20240229.log",
     "__._,__._,__._,__._,__._,__._,__._,__._,__._,06:00\n"
     " 9.9,-1.5,10.0,10.0,10.0,10.0,10.0,10.0,10.0,06:01\n"},
    {"20240302.log", "25.0,25.0,25.0,25.0,25.0,25.0,25.0,25.0,25.0,23:59\r\n"},
    {"20240303.log",
     "a note typed into the log\r\n"
     "26.0,26.0,26.0,26.0,26.0,26.0,26.0,26.0,26.0,00:00\r\n"},
};

const char kWeekCsv[] =
    "time,T1,T2,T3,T4,T5,T6,T7,T8,T9\r\n"
    "2024-02-26T00:00,20.0,21.0,22.0,23.0,24.0,25.0,26.0,27.0,28.0\r\n"
    "2024-02-26T00:01,20.5,21.5,22.5,23.5,24.5,25.5,26.5,27.5,28.5\r\n"
    "2024-02-27T08:00,18.5,18.1,18.2,18.3,18.4,18.5,18.6,18.7,18.8\r\n"
    "2024-02-27T08:01,19.0,,19.2,19.3,19.4,19.5,19.6,19.7,19.8\r\n"
    "2024-02-28T12:00,30.0,30.0,30.0,30.0,30.0,30.0,30.0,30.0,30.0\r\n"
    "2024-02-28T12:01,30.5,30.5,30.5,30.5,30.5,30.5,30.5,30.5,30.5\r\n"
    "2024-02-29T06:00,,,,,,,,,\r\n"
    "2024-02-29T06:01,9.9,-1.5,10.0,10.0,10.0,10.0,10.0,10.0,10.0\r\n"
    "2024-03-02T23:59,25.0,25.0,25.0,25.0,25.0,25.0,25.0,25.0,25.0\r\n"
    "2024-03-03T00:00,26.0,26.0,26.0,26.0,26.0,26.0,26.0,26.0,26.0\r\n";

class KalmoPlotRange : public KalmoPlotRun {
protected:
    void SetUp() override {
        KalmoPlotRun::SetUp();
        ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
        for (const auto& [name, bytes] : kWeek) {
            ASSERT_TRUE(write_file(path(QStringLiteral("logs/") + name), bytes));
        }
    }
    QStringList week() const {
        return {"--from", "2024-02-26", "--to", "2024-03-03", "-d", "logs"};
    }
    // The day logs are exactly as they were written.
    void expect_logs_untouched() {
        for (const auto& [name, bytes] : kWeek) {
            EXPECT_EQ(read_file(path(QStringLiteral("logs/") + name)), bytes) << name;
        }
        EXPECT_EQ(QDir(path("logs")).entryList(QDir::Files).size(), std::size(kWeek));
    }
};

TEST_F(KalmoPlotRange, TheWeeksCsvByteForByteInTimeOrderWithTheLaterRecordOfAMinute) {
    const Outcome r = run(week() << "--csv"
                                 << "week.csv");
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(read_file(path("week.csv")), QByteArray(kWeekCsv));
    // Lines that are no record are left out and named by their numbers.
    EXPECT_TRUE(r.err.contains("20240228.log: 1 of 3 lines is no record, left out: line 3"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("20240303.log: 1 of 2 lines is no record, left out: line 1"))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("csv       week.csv, 10 rows\n")) << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(path("20240226-20240303.png"))) << "--csv asks for no picture";

    // The same bytes on standard output, and nothing else there.
    const Outcome out = run(week() << "--csv"
                                   << "-");
    ASSERT_EQ(out.status, 0) << out.err.toStdString();
    EXPECT_EQ(out.out.toLatin1(), QByteArray(kWeekCsv));

    // Chosen channels only; the day logs given by name in any order.
    const Outcome some = run({"logs/20240229.log", "logs/20240226.log", "-c", "2,9", "--csv", "-"});
    ASSERT_EQ(some.status, 0) << some.err.toStdString();
    EXPECT_EQ(some.out.toLatin1(),
              "time,T2,T9\r\n2024-02-26T00:00,21.0,28.0\r\n2024-02-26T00:01,21.5,28.5\r\n"
              "2024-02-29T06:00,,\r\n2024-02-29T06:01,-1.5,10.0\r\n");
    expect_logs_untouched();
}

TEST_F(KalmoPlotRange, TheFiguresPerDayAndOverTheRangeWithTheMissingDaysAndMinutes) {
    const Outcome csv = run(week() << "-s"
                                   << "-c"
                                   << "1-2"
                                   << "--format"
                                   << "csv");
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    // Means over the valid readings: T1 over the range is 199.4 / 9, T2
    // 170.6 / 8 = 21.325 exactly, which rounds half away from zero to
    // 21.33; a day without a day log has no figures and misses 1440.
    // The range's rows have no date. T2 has no reading at 2024-02-27T08:01,
    // so 1439 minutes without one that day.
    EXPECT_EQ(csv.out.toStdString(),
              "date,channel,name,readings,minutes_without_reading,min,min_time,max,max_time,mean,"
              "mkt,minutes_below,minutes_above,excursions,status,missing_minutes,seal\r\n"
              "2024-02-26,T1,T1,2,1438,20.0,2024-02-26T00:00,20.5,2024-02-26T00:01,20.25,20.25,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-26,T2,T2,2,1438,21.0,2024-02-26T00:00,21.5,2024-02-26T00:01,21.25,21.25,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-27,T1,T1,2,1438,18.5,2024-02-27T08:00,19.0,2024-02-27T08:01,18.75,18.75,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-27,T2,T2,1,1439,18.1,2024-02-27T08:00,18.1,2024-02-27T08:00,18.10,18.10,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-28,T1,T1,2,1438,30.0,2024-02-28T12:00,30.5,2024-02-28T12:01,30.25,30.25,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-28,T2,T2,2,1438,30.0,2024-02-28T12:00,30.5,2024-02-28T12:01,30.25,30.25,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-29,T1,T1,1,1439,9.9,2024-02-29T06:01,9.9,2024-02-29T06:01,9.90,9.90,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-02-29,T2,T2,1,1439,-1.5,2024-02-29T06:01,-1.5,2024-02-29T06:01,-1.50,-1.50,,,,"
              "no limits,1438,not sealed\r\n"
              "2024-03-01,T1,T1,0,1440,,,,,,,,,,no readings,1440,\r\n"
              "2024-03-01,T2,T2,0,1440,,,,,,,,,,no readings,1440,\r\n"
              "2024-03-02,T1,T1,1,1439,25.0,2024-03-02T23:59,25.0,2024-03-02T23:59,25.00,25.00,,,,"
              "no limits,1439,not sealed\r\n"
              "2024-03-02,T2,T2,1,1439,25.0,2024-03-02T23:59,25.0,2024-03-02T23:59,25.00,25.00,,,,"
              "no limits,1439,not sealed\r\n"
              "2024-03-03,T1,T1,1,1439,26.0,2024-03-03T00:00,26.0,2024-03-03T00:00,26.00,26.00,,,,"
              "no limits,1439,not sealed\r\n"
              "2024-03-03,T2,T2,1,1439,26.0,2024-03-03T00:00,26.0,2024-03-03T00:00,26.00,26.00,,,,"
              "no limits,1439,not sealed\r\n"
              ",T1,T1,9,10071,9.9,2024-02-29T06:01,30.5,2024-02-28T12:01,22.16,23.96,,,,no limits,"
              "10070,\r\n"
              ",T2,T2,8,10072,-1.5,2024-02-29T06:01,30.5,2024-02-28T12:01,21.33,24.41,,,,no limits,"
              "10070,\r\n");

    const Outcome text = run(week() << "-s");
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    const QString t = text.out;
    // The figures as each day is read, then what was read: eleven record
    // lines, one of them a minute logged again.
    EXPECT_TRUE(t.contains(QStringLiteral("\ndays      2024-02-26 to 2024-03-03 in %1: 7 days, "
                                          "6 day logs\n          no day log for 2024-03-01\n"
                                          "records   10 minutes with a record\n")
                               .arg(QFileInfo(path("logs")).absoluteFilePath())))
        << t.toStdString();
    EXPECT_TRUE(t.contains("\n2024-03-01             no day log: 1440 missing minutes\n"))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QRegularExpression(
        "\n2024-02-26/2024-03-03  T3 +T3 +9 +10071 +10.0 +2024-02-29T06:01 +30.5 +2024-02-28T12:01 "
        "+22.60 ")))
        << t.toStdString();
    // Under the day: its minutes without a record, and each stretch without
    // a reading that ended in it, joined over midnight.
    EXPECT_TRUE(
        t.contains("  not sealed\n                       missing 1438 of 1440 minutes: "
                   "00:00-07:59, 08:02-23:59\n"
                   "                       no reading T1: 2024-02-26T00:02 to "
                   "2024-02-27T07:59, 1918 minutes\n"))
        << t.toStdString();
    EXPECT_TRUE(t.contains("\n                       missing 1439 of 1440 minutes: 00:00-23:58\n"))
        << t.toStdString();
    expect_logs_untouched();
}

TEST_F(KalmoPlotRange, OneChartAcrossTheDaysWithAGridLineAndALabelPerDay) {
    // A flat week: T1 12.0 and T5 40.5 all day, but no day log on day 3.
    QByteArray day;
    for (int m = 0; m < 1440; ++m) {
        day += "12.0,20.0,20.0,20.0,40.5,20.0,20.0,20.0,20.0," + hhmm(m) + "\r\n";
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("flat"));
    const int days = 7;
    const int absent = 3;
    for (int d = 0; d < days; ++d) {
        if (d != absent) {
            ASSERT_TRUE(write_file(
                path(QDate(2026, 12, 14).addDays(d).toString(u"'flat/'yyyyMMdd'.log'")), day));
        }
    }
    const QStringList range = {"--from", "2026-12-14", "--to",    "2026-12-20",
                               "--dir",  "flat",       "--scale", "1"};
    const Outcome r = run(range);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QImage img(path("20261214-20261220.png"));
    ASSERT_FALSE(img.isNull());
    const ChartPlace at = find_chart(img, days);
    ASSERT_GT(at.left, 0);
    ASSERT_GT(at.bottom, at.top + 200);

    // Labels are black text, smoothed into the white: some pixel dark.
    const auto label_in = [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (qGray(img.pixel(x, y)) < 90) {
                    return true;
                }
            }
        }
        return false;
    };
    for (int d = 0; d < days; ++d) {
        const int midday = at.x(d * 1440 + 720);
        // Midnight's grid line at the day's end, where no curve runs (2.5 C).
        if (d + 1 < days) {
            EXPECT_TRUE(colour_near(img, at.x((d + 1) * 1440), at.y(2.5), kGrid)) << d;
        }
        // Its date under the frame, centred on the day.
        EXPECT_TRUE(label_in(QRect(midday - 25, at.bottom + 2, 50, 18))) << d;
        // (Far enough from midnight that no marker of the day before reaches.)
        for (int minute : {240, 720, 1200}) {
            const int x = at.x(d * 1440 + minute);
            EXPECT_EQ(colour_near(img, x, at.y(12.0), kT1, 4), d != absent) << d << " " << minute;
            EXPECT_EQ(colour_near(img, x, at.y(40.5), kT5, 4), d != absent) << d << " " << minute;
        }
    }
    // Between the days the grid has exactly one line per midnight.
    int lines = 0;
    for (int x = at.left + 3; x < at.right - 2; ++x) {
        const bool grid = same_colour(img.pixel(x, at.y(2.5)), kGrid);
        const bool before = same_colour(img.pixel(x - 1, at.y(2.5)), kGrid);
        lines += grid && !before;
    }
    EXPECT_EQ(lines, days - 1);

    // The same week as a report to print: A4 landscape pages, the picture
    // and the table as vectors and text.
    const Outcome pdf = run(QStringList(range) << "-o"
                                               << "week.pdf");
    ASSERT_EQ(pdf.status, 0) << pdf.err.toStdString();
    QProcess info;
    info.start("pdfinfo", {path("week.pdf")});
    ASSERT_TRUE(info.waitForFinished(30000));
    ASSERT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression("\nPage size: +842 x 595 pts \\(A4\\)\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Temperature report 2026-12-14 to 2026-12-20")) << "the title";
    // Vector drawing, not a picture in a PDF: the page holds no image.
    QProcess images;
    images.start("pdfimages", {"-list", path("week.pdf")});
    ASSERT_TRUE(images.waitForFinished(30000));
    EXPECT_EQ(images.readAllStandardOutput().count('\n'), 2) << "only the list's two header lines";
}

// What a Poppler tool prints for the report.
QString poppler(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << tool.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(KalmoPlotRange, AMonthsReportPrintsOnLandscapePagesWithTheTableHeaderOnEach) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("month"));
    for (int d = 1; d <= 31; ++d) {
        if (d == 10) {
            continue;  // a day without a day log
        }
        QByteArray text;
        for (int m = 0; m < 1440; m += 10) {
            text += record(hhmm(m).constData(), 15 + d / 4.0) + "\r\n";
        }
        ASSERT_TRUE(
            write_file(path(QStringLiteral("month/202612%1.log").arg(d, 2, 10, QChar('0'))), text));
    }
    const QStringList month = {"--from", "2026-12-01", "--to", "2026-12-31", "-d", "month"};
    for (const char* paper : {"a4", "letter"}) {
        SCOPED_TRACE(paper);
        const Outcome r = run(QStringList(month) << "-o"
                                                 << "month.pdf"
                                                 << "--paper" << paper);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString info = poppler("pdfinfo", {path("month.pdf")});
        const auto pages = QRegularExpression("\nPages: +([0-9]+)\n").match(info);
        ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
        const int n = pages.captured(1).toInt();
        EXPECT_GT(n, 1);
        EXPECT_TRUE(info.contains(std::string_view(paper) == "a4"
                                      ? "Page size:       842 x 595 pts (A4)"
                                      : "Page size:       792 x 612 pts (letter)"))
            << info.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("chart     month.pdf, %1 pages").arg(n)));
        int daily_pages = 0;
        bool period_rows = false;
        for (int page = 1; page <= n; ++page) {
            const QString text =
                poppler("pdftotext", {"-layout", "-f", QString::number(page), "-l",
                                      QString::number(page), path("month.pdf"), "-"});
            EXPECT_TRUE(text.contains(QStringLiteral("page %1 of %2").arg(page).arg(n))) << page;
            // The daily figures run over pages, each with the table's header.
            if (text.contains("Daily figures")) {
                ++daily_pages;
                EXPECT_TRUE(
                    text.contains(QRegularExpression("Date +Channel +Name +Readings +reading")))
                    << page << "\n"
                    << text.toStdString();
            }
            period_rows =
                period_rows ||
                text.contains(QRegularExpression("whole period +T9 +T9 +4320 +[0-9]+ +[0-9.]+"));
            if (page == 1) {
                EXPECT_TRUE(text.contains("Temperature report 2026-12-01 to 2026-12-31"));
                EXPECT_TRUE(text.contains("no day log for")) << "the absent 2026-12-10";
                EXPECT_TRUE(text.contains("2026-12-10"));
                EXPECT_TRUE(text.contains(QRegularExpression("Made +[-0-9T:+Z]+ by kalmo-plot")));
                EXPECT_TRUE(text.contains(QFileInfo(path("month")).absoluteFilePath()));
            }
            if (page == n) {
                EXPECT_TRUE(text.contains("Review and approval"));
            }
        }
        EXPECT_GT(daily_pages, 1);
        EXPECT_TRUE(period_rows) << "the month's figures end the daily table";
        // Text stays text and lines vectors: no image on any page.
        EXPECT_EQ(poppler("pdfimages", {"-list", path("month.pdf")}).count('\n'), 2);
    }
}

TEST_F(KalmoPlotRange, RefusesWrongDatesAndOutputsAndCreatesNothingButTheOutputs) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("empty"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    const auto in_week = [&](QStringList more) { return week() + more; };
    struct Case {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{"--from", "2024-02-26", "--to", "2024-03-03", "-d", "empty"}, 1, "no day log in "},
        {{"--from", "2024-02-26", "--to", "2024-03-03", "-d", "gone"},
         1,
         "the folder '%1/gone' does not exist"},
        {{"--from", "2024-02-26", "--to", "2024-03-03", "-d", "logs/20240226.log"},
         1,
         "'%1/logs/20240226.log' is not a folder"},
        {{"--from", "1999-01-01", "--to", "1999-12-31", "-d", "logs", "--csv", "x.csv"},
         1,
         "no day log in "},
        {in_week({"-o", "taken.png"}), 1, "cannot write 'taken.png': it is a folder"},
        {in_week({"--csv", "taken.csv"}), 1, "cannot write 'taken.csv': it is a folder"},
        {in_week({"-o", "missing/x.pdf"}), 1, "cannot write 'missing/x.pdf'"},
        {{"--from", "2024-02-30", "--to", "2024-03-03"}, 2, "'2024-02-30' is no date"},
        {{"--from", "2024-2-26", "--to", "2024-03-03"}, 2, "'2024-2-26' is no date"},
        {{"--from", "2024-02-26", "--to", "tomorrow"}, 2, "'tomorrow' is no date"},
        {{"--from", "2024-03-03", "--to", "2024-02-26"}, 2, "the range ends before it starts"},
        {{"--from", "2024-02-26"}, 2, "a range needs both --from and --to"},
        {in_week({"logs/20240226.log"}), 2, "not both"},
        {{"logs/20240226.log", "-d", "logs"}, 2, "--dir is the folder of a range"},
        {in_week({"--full-canvas"}), 2, "--full-canvas lays out one day's picture"},
        {in_week({"-m", "12:00"}), 2, "time cursors are for one day's chart"},
        {{"logs/20240226.log", "logs/../logs/20240226.log"}, 2, "are day logs of the same day"},
        {in_week({"--csv", "logs/20240227.log"}), 2, "has a day log's name"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        const QString message = QString::fromUtf8(c.message).contains(u"%1")
                                    ? QString::fromUtf8(c.message).arg(dir.path())
                                    : QString::fromUtf8(c.message);
        EXPECT_TRUE(r.err.contains(message)) << c.args.join(' ').toStdString() << "\n"
                                             << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // Nothing but what was there: no picture, no CSV, no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"empty", "logs", "taken.csv", "taken.png"}));
    EXPECT_TRUE(QDir(path("empty")).isEmpty());
    expect_logs_untouched();
}

}  // namespace
}  // namespace kalmo::testing
