// Save_File and Load_File on real files in the form's working directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>

#include "day_log_files.h"
#include "daylog/day_log_format.h"
#include "form_fixture.h"

namespace kalmo::testing {
namespace {

using DayLogTest = FormFixture;

// One table cell that is expected to differ from 0: the row is a minute of the day, the channel
// runs from 1 to 9 as in the log. Row and channel index the table unchecked, so both must lie
// inside it.
struct Cell {
    int row;
    int channel;
    double value;
};

// Every cell of the table is 0 except the ones listed.
void expect_table(const daylog::DayTable& table, const std::vector<Cell>& cells,
                  const std::string& what) {
    // Value-initialised, so every cell starts at 0 and a reading stored in the wrong place shows
    // up as well as a missing one. If a cell is listed twice, the later entry wins.
    daylog::DayTable expected{};
    for (const Cell& c : cells) {
        expected[c.row][c.channel] = c.value;
    }
    int wrong = 0;
    for (int r = 0; r <= 1500; ++r) {
        for (int ch = 0; ch <= 10; ++ch) {
            // The count goes up only on a mismatch, because && stops before it otherwise. At most
            // five cells are reported per table, so a table that is wrong throughout does not
            // flood the output with its 1501 x 11 cells. The comparison is exact, with no
            // tolerance.
            if (table[r][ch] != expected[r][ch] && ++wrong <= 5) {
                ADD_FAILURE() << what << ": cell [" << r << "][" << ch << "] is " << table[r][ch]
                              << ", expected " << expected[r][ch];
            }
        }
    }
}

// Channels 1 to 9 of `row` as record(..., base) writes them.
std::vector<Cell> row_of(int row, double base) {
    std::vector<Cell> cells;
    for (int k = 1; k <= 9; ++k) {
        // The same sum that record() prints with one decimal. A base with more decimals would be
        // rounded in the file and then fail the exact comparison in expect_table.
        cells.push_back({row, k, base + k / 10.0});
    }
    return cells;
}

// Joins the expected cells of several rows. The left side is taken by value, so appending leaves
// the caller's list as it was.
std::vector<Cell> operator+(std::vector<Cell> a, const std::vector<Cell>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QByteArray full_day(int lines) {
    QByteArray text;
    for (int m = 0; m < lines; ++m) {
        // The base climbs by 0.1 a minute from 10.0 to 39.9 and starts again every 300 minutes.
        // Minute 1439 gives 1439 % 300 = 239, so base 33.9 and channel 1 at 34.0. Every reading
        // stays four characters wide, which keeps each line at 50 characters plus CR LF.
        text += record(hhmm(m), 10 + (m % 300) / 10.0) + "\r\n";
    }
    return text;
}

TEST_F(DayLogTest, LoadFillsTheTablesFromTheLinesThatMatter) {
    struct Case {
        const char* what;
        QByteArray text;
        // What Load_File must return: the minute of the last line, even when an earlier line is
        // later in the day or the row is outside the table. It may be fractional or negative, and
        // is nullopt when the file holds no line.
        std::optional<double> result;
        // The complete set of non-zero cells; expect_table fails on anything beyond it.
        std::vector<Cell> cells;
        std::vector<QByteArray> lines;
    };
    // Same minute, different readings: the table keeps those of the second line, while both lines
    // stay in day_lines.
    const QByteArray a = record("10:30", 20), b = record("10:30", 30);
    const Case cases[] = {
        {"an empty day log", "", std::nullopt, {}, {}},
        {"one line at 00:00", record("00:00", 20) + "\r\n", 0, row_of(0, 20), {record("00:00")}},
        {"no reading",
         "23.5,__._,__._,22.9,abcd,23.8,23.1,22.7,23.0,14:07\r\n",
         847,
         {{847, 1, 23.5},
          {847, 4, 22.9},
          {847, 6, 23.8},
          {847, 7, 23.1},
          {847, 8, 22.7},
          {847, 9, 23.0}},
         {"23.5,__._,__._,22.9,abcd,23.8,23.1,22.7,23.0,14:07"}},
        {"the same minute twice", a + "\r\n" + b + "\r\n", 630, row_of(630, 30), {a, b}},
        {"out of time order",
         record("12:00", 20) + "\r\n" + record("09:00", 30) + "\r\n",
         540,
         row_of(720, 20) + row_of(540, 30),
         {record("12:00", 20), record("09:00", 30)}},
        {"short lines go to minute 0",
         "\r\n12.5,13.5\r\n",
         0,
         {{0, 1, 12.5}, {0, 2, 13.5}},
         {"", "12.5,13.5"}},
        {"a fractional minute",
         record("14:.5") + "\r\n",
         840.5,
         row_of(840, 20),
         {record("14:.5")}},
        {"a row past the table",
         record("10:00") + "\r\n" + record("25:01") + "\r\n",
         1501,
         row_of(600, 20),
         {record("10:00"), record("25:01")}},
        {"a row before the table", record("-1:00") + "\r\n", -60, {}, {record("-1:00")}},
        {"LF line ends",
         record("10:00") + "\n" + record("10:01", 30) + "\n",
         601,
         row_of(600, 20) + row_of(601, 30),
         {record("10:00"), record("10:01", 30)}},
        {"CR line ends",
         record("10:00") + "\r" + record("10:01", 30) + "\r",
         601,
         row_of(600, 20) + row_of(601, 30),
         {record("10:00"), record("10:01", 30)}},
        {"a last line without its end",
         record("10:00") + "\r\n" + record("10:01", 30),
         601,
         row_of(600, 20) + row_of(601, 30),
         {record("10:00"), record("10:01", 30)}},
        {"NUL bytes",
         QByteArray("20.1,\0\0\0\0,", 10) + record("10:00").mid(10) + "\r\n",
         600,
         [] {
             auto cells = row_of(600, 20);
             // Drops channel 2, the field made of four NUL bytes, which reads as 0. The replaced
             // piece is as long as the original first two fields, so channels 3 to 9 keep their
             // columns.
             cells.erase(cells.begin() + 1);
             return cells;
         }(),
         {QByteArray("20.1,\0\0\0\0,", 10) + record("10:00").mid(10)}},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("case%1.log").arg(i++);
        ASSERT_TRUE(write_file(name, c.text)) << c.what;
        // Emptied for each case, since expect_table wants 0 in every unlisted cell and readings of
        // the previous case would count as wrong. day_lines is not emptied, so only the lines a
        // case lists are compared.
        form->day_data = {};
        EXPECT_EQ(form->Load_File(name), c.result) << c.what;
        expect_table(form->day_data, c.cells, c.what);
        for (std::size_t n = 0; n < c.lines.size(); ++n) {
            // day_lines counts from 1, the expected list from 0.
            EXPECT_EQ(form->day_lines[n + 1], QString::fromLatin1(c.lines[n])) << c.what << n;
        }
        EXPECT_EQ(read_file(name), c.text) << c.what << ": the reader changed the file";
    }
}

TEST_F(DayLogTest, MissingDayLogIsCreatedEmptyAndChangesNothing) {
    // Marks left in both tables before the call, so that clearing them would be noticed as well as
    // filling them.
    form->day_lines[1] = "left from an earlier day";
    form->day_data[5][3] = 7;
    EXPECT_EQ(form->Load_File("20040901.log"), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(path("20040901.log")));
    EXPECT_EQ(QFileInfo(path("20040901.log")).size(), 0);
    EXPECT_EQ(form->day_lines[1], "left from an earlier day");
    expect_table(form->day_data, {{5, 3, 7}}, "after a missing day log");
}

TEST_F(DayLogTest, AtMost1500LinesAreTaken) {
    // 1440 minutes and 60 lines stamped 24:xx, as after a clock set back: 1500.
    QByteArray text = full_day(1440);
    for (int m = 1440; m < 1500; ++m) {
        // Minutes 1440 to 1499 come out as 24:00 to 24:59. They have rows of their own in the
        // table, so they do not overwrite the day's first hour.
        text += record(hhmm(m), 40) + "\r\n";
    }
    ASSERT_TRUE(write_file("full.log", text));
    EXPECT_EQ(form->Load_File("full.log"), 1499);
    EXPECT_EQ(form->day_lines[1500], QString::fromLatin1(record("24:59", 40)));
    EXPECT_DOUBLE_EQ(form->day_data[1499][9], 40.9);
    EXPECT_DOUBLE_EQ(form->day_data[1439][1], 10 + (1439 % 300) / 10.0 + 0.1);

    // Line 1501 is not read: its row stays empty and the result is line 1500's.
    form->day_data = {};
    // 25:00 is minute 1500, a row the table does have. That it stays 0 therefore shows the limit
    // on lines at work, not the limit on rows.
    ASSERT_TRUE(write_file("more.log", text + record("25:00", 45) + "\r\n"));
    EXPECT_EQ(form->Load_File("more.log"), 1499);
    EXPECT_EQ(form->day_data[1500][1], 0);
    EXPECT_DOUBLE_EQ(form->day_data[1499][1], 40.1);
}

TEST_F(DayLogTest, HugeJunkCostsNoMoreThanItsFirstBytes) {
    // 100 MB of NUL bytes without a line end (a sparse file, so it is quick
    // to make): one line, cut at the read budget; everything reads as 0.
    {
        const int fd = ::open("junk.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate lengthens the empty file to 104,857,600 bytes, and the added part reads as
        // NUL.
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
        ::close(fd);
    }
    EXPECT_EQ(form->Load_File("junk.log"), 0);
    EXPECT_EQ(static_cast<std::size_t>(form->day_lines[1].size()), daylog::kMaxReadBytes);
    expect_table(form->day_data, {}, "junk");

    // A good day followed by 100 MB of junk: the day is read, and of the junk
    // only what is left of the budget, as one more line (at minute 0).
    ASSERT_TRUE(write_file("tail.log", full_day(1440)));
    {
        // Opened without O_TRUNC, so the 1440 lines stay in place and ftruncate only adds NUL
        // bytes after them.
        const int fd = ::open("tail.log", O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
        ::close(fd);
    }
    // The junk is the last line and carries no time, so the result is 0 and not 1439.
    EXPECT_EQ(form->Load_File("tail.log"), 0);
    EXPECT_EQ(form->day_lines[1440], QString::fromLatin1(record("23:59", 10 + 239 / 10.0)));
    // Each good line takes 52 bytes with its CR LF, 74,880 for the day; the junk line gets the
    // rest of the budget.
    EXPECT_EQ(static_cast<std::size_t>(form->day_lines[1441].size()),
              daylog::kMaxReadBytes - 1440 * 52);
    EXPECT_DOUBLE_EQ(form->day_data[1439][1], 10 + 239 / 10.0 + 0.1);
}

TEST_F(DayLogTest, WhatIsNoDayLogOpensAndCreatesNothing) {
    // Named after the temporary folder and placed beside it, so the relative and the absolute
    // spelling below both lead to the same file outside the working directory.
    const QString outside = QFileInfo(dir.path()).fileName() + "-outside.log";
    ASSERT_TRUE(QDir().mkdir("folder.log"));
    ASSERT_EQ(::mkfifo("fifo.log", 0644), 0);
    const QString names[] = {"",
                             ".",
                             "..",
                             "folder.log",
                             "fifo.log",  // must not hang waiting for a writer
                             "../" + outside,
                             dir.path() + "/../" + outside,
                             "folder.log/x.log",
                             "2004\\09.log",
                             QString("2004") + QChar(0) + ".log",
                             "2004\n.log"};
    for (const QString& name : names) {
        form->day_lines[1] = "kept";
        EXPECT_EQ(form->Load_File(name), std::nullopt) << name.toStdString();
        EXPECT_EQ(form->day_lines[1], "kept");
        // For the FIFO only the load is checked; all other names must be refused by Save_File too.
        if (name != "fifo.log") {
            EXPECT_FALSE(form->Save_File(name, record("10:00"))) << name.toStdString();
        }
    }
    expect_table(form->day_data, {}, "no day log");
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).absoluteFilePath("../" + outside)));
    EXPECT_TRUE(QDir("folder.log").isEmpty());
    // Only what we made ourselves is in the working directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{"fifo.log", "folder.log"}));
}

TEST_F(DayLogTest, SaveAppendsWholeLinesAfterWhatIsThere) {
    // Two calls, after existing content: two 50-character lines with CR LF.
    ASSERT_TRUE(write_file("20040908.log", record("10:28") + "\r\n"));
    // The record is passed without a line end; Save_File adds the CR LF itself.
    EXPECT_TRUE(form->Save_File("20040908.log", QString::fromLatin1(record("10:29"))));
    EXPECT_TRUE(form->Save_File("20040908.log", QString::fromLatin1(record("10:30", 30))));
    EXPECT_EQ(read_file("20040908.log"),
              record("10:28") + "\r\n" + record("10:29") + "\r\n" + record("10:30", 30) + "\r\n");
    EXPECT_EQ(record("10:30").size(), 50);

    // A missing day log is created with the one line.
    EXPECT_TRUE(form->Save_File("20040909.log", QString::fromLatin1(record("00:00"))));
    EXPECT_EQ(read_file("20040909.log"), record("00:00") + "\r\n");

    // Characters beyond one byte keep their column as "?".
    EXPECT_TRUE(form->Save_File("wide.log", QStringLiteral("溫度,23.5")));
    // Two wide characters become two question marks, so the comma stays at the same position.
    EXPECT_EQ(read_file("wide.log"), "??,23.5\r\n");
}

TEST_F(DayLogTest, SaveEndsATornLastLineFirst) {
    struct Case {
        QByteArray before;
        QByteArray after;
    };
    const QByteArray line = record("10:30");
    // A line end is added first only when the file has content that ends in neither CR nor LF. An
    // empty file gets none, or it would begin with a blank line.
    const Case cases[] = {
        {"20.1,20.2,20.3,20", "20.1,20.2,20.3,20\r\n" + line + "\r\n"},
        {record("10:29") + "\r", record("10:29") + "\r" + line + "\r\n"},  // CR is an end
        {record("10:29") + "\n", record("10:29") + "\n" + line + "\r\n"},
        {"", line + "\r\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("torn%1.log").arg(i++);
        ASSERT_TRUE(write_file(name, c.before));
        EXPECT_TRUE(form->Save_File(name, QString::fromLatin1(line)));
        EXPECT_EQ(read_file(name), c.after) << c.before.toStdString();
    }
    // What was torn stays a line of its own, and the new record is read whole.
    EXPECT_EQ(form->Load_File("torn0.log"), 630);
    EXPECT_EQ(form->day_lines[2], QString::fromLatin1(line));
}

}  // namespace
}  // namespace kalmo::testing
