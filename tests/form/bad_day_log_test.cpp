// Day logs that are no day logs, loaded through the history view: 100 MB of
// random bytes, a 10 MB line, NUL bytes. The window shows what the line rules
// make of them and the repaint costs no more than for a normal day log: it
// reads only the lines it uses and draws no more than a full day's curves.

#include <QFile>
#include <algorithm>
#include <cstring>
#include <random>

#include "day_log_files.h"
#include "daylog/day_log_format.h"
#include "form_fixture.h"
#include "review_helpers.h"

namespace kalmo::testing {
namespace {

// Bytes this process has read through read(2) and its kin so far.
std::size_t bytes_read_so_far() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return 0;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toULongLong();
        }
    }
    return 0;
}

// Channel k of minute m reads 10 + (m % 300) / 10 + k / 10.
QByteArray records(int from, int to) {
    QByteArray text;
    for (int m = from; m < to; ++m) {
        text += record(hhmm(m), 10 + (m % 300) / 10.0) + "\r\n";
    }
    return text;
}

double reading(int minute, int channel) {
    return 10 + (minute % 300) / 10.0 + channel / 10.0;
}

class BadDayLogTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // One repaint first, so what it loads once (fonts) is not counted.
        form->Command3.click();
    }

    struct Load {
        std::size_t read;          // bytes read by the history load
        std::size_t lines;         // day-log lines it took
        std::size_t canvas_lines;  // lines on the chart afterwards
    };

    Load load_day(const char* day) {
        EXPECT_TRUE(form->Text3(2).type(QString::fromLatin1(day)));
        // Lines from an earlier, longer day stay in the table: mark them.
        const QString unread = QStringLiteral("\x01unread");
        form->day_lines.fill(unread);
        const std::size_t before = bytes_read_so_far();
        form->Command5.click();
        const std::size_t read = bytes_read_so_far() - before;
        EXPECT_EQ(form->Text5.text(), kHistoryMarker);
        std::size_t n = 0;
        while (n < daylog::kMaxLines && form->day_lines[n + 1] != unread) {
            ++n;
        }
        return {read, n, lines_of(form->canvas()).size()};
    }
};

TEST_F(BadDayLogTest, HugeLongAndNulFilledDayLogsCostNoMoreThanANormalOne) {
    constexpr std::size_t kMB = 1 << 20;
    // A normal full day, for comparison.
    ASSERT_TRUE(write_file("20040901.log", records(0, 1440)));
    // 100 MB of random bytes.
    {
        QByteArray junk(100 * kMB, Qt::Uninitialized);
        std::mt19937_64 rng(17);
        for (qsizetype i = 0; i + 8 <= junk.size(); i += 8) {
            const std::uint64_t r = rng();
            std::memcpy(junk.data() + i, &r, 8);
        }
        ASSERT_TRUE(write_file("20040902.log", junk));
    }
    // A few records, a 10 MB line of digits, more records after it.
    ASSERT_TRUE(write_file(
        "20040903.log", records(0, 100) + QByteArray(10 * kMB, '7') + "\r\n" + records(100, 200)));
    // Records with NUL bytes for readings, and a block of NULs in the middle
    // where the machine lost power, followed by the records of after the
    // restart.
    {
        QByteArray text = records(0, 600);
        for (qsizetype at = 5; at < text.size(); at += 52 * 7) {
            text.replace(at, 4, QByteArray(4, '\0'));  // channel 2 of every 7th minute
        }
        text += QByteArray(4096, '\0') + "\r\n" + records(600, 1200);
        ASSERT_TRUE(write_file("20040904.log", text));
    }

    // The frame alone (a day without a log), and a normal full day: nine
    // curves of 1438 segments, from minute 0 to the last line's minute - 1.
    const Load none = load_day("05");
    EXPECT_EQ(none.lines, 0u);
    const Load normal = load_day("01");
    EXPECT_EQ(normal.lines, 1440u);
    EXPECT_EQ(normal.canvas_lines, none.canvas_lines + 9 * 1438);
    EXPECT_DOUBLE_EQ(form->day_data[1439][9], reading(1439, 9));
    // No chart has more than nine curves across the whole day.
    const std::size_t most_lines = none.canvas_lines + 9 * 1440;

    // A read budget and the buffer the last read filled: nowhere near the
    // file sizes, however the reader buffers.
    const std::size_t budget = daylog::kMaxReadBytes + 64 * 1024;

    const Load random = load_day("02");
    EXPECT_LE(random.read, budget);
    EXPECT_LE(random.lines, daylog::kMaxLines);
    EXPECT_LE(random.canvas_lines, most_lines);

    const Load long_line = load_day("03");
    EXPECT_LE(long_line.read, budget);
    // The records before the long line, and the line cut at the budget;
    // nothing after it is read.
    EXPECT_EQ(long_line.lines, 101u);
    EXPECT_EQ(static_cast<std::size_t>(form->day_lines[101].size()),
              daylog::kMaxReadBytes - 100 * 52);
    EXPECT_DOUBLE_EQ(form->day_data[99][1], reading(99, 1));
    EXPECT_EQ(form->day_data[150][1], 0);
    EXPECT_LE(long_line.canvas_lines, most_lines);

    const Load nul = load_day("04");
    EXPECT_LE(nul.read, budget);
    // Every record is read, a NUL reading as 0, and the NUL block is one line
    // of no number, which lands on minute 0.
    EXPECT_EQ(nul.lines, 1201u);
    EXPECT_EQ(form->day_data[7][2], 0);
    EXPECT_DOUBLE_EQ(form->day_data[8][2], reading(8, 2));
    EXPECT_DOUBLE_EQ(form->day_data[599][3], reading(599, 3));
    EXPECT_DOUBLE_EQ(form->day_data[1199][9], reading(1199, 9));
    EXPECT_EQ(form->day_data[0][1], 0);
    EXPECT_LE(nul.canvas_lines, most_lines);

    std::printf("bytes read: normal %zu, random %zu, long line %zu, NUL %zu\n", normal.read,
                random.read, long_line.read, nul.read);
}

}  // namespace
}  // namespace kalmo::testing
