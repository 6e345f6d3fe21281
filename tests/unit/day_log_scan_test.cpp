// The one reader of day-log lines: where lines end, whole or in chunks, how
// much of a file is read, which lines are records and what a reading field
// is worth. The window, kalmo-plot and kalmo-exporter read through it.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "daylog/day_log_scan.h"
#include "daylog/text.h"
#include "daylog/text_stream.h"
#include "form/day_log_files.h"

namespace kalmo::daylog {
namespace {

using kalmo::testing::hhmm;
using kalmo::testing::record;

// The lines of `bytes` fed to a scanner in chunks of the given sizes (cycled),
// each chunk copied out and overwritten afterwards, as a reader's buffer is.
std::vector<QString> chunked_lines(const QByteArray& bytes, const std::vector<int>& sizes,
                                   ScanLimits limits = {}) {
    DayLogScanner scanner(limits);
    std::vector<QString> lines;
    DayLogLine line;
    QByteArray buffer;
    qsizetype at = 0;
    for (std::size_t i = 0; at < bytes.size() && !scanner.done(); ++i) {
        buffer = bytes.mid(at, sizes[i % sizes.size()]);
        at += buffer.size();
        const char* p = buffer.constData();
        const char* const end = p + buffer.size();
        while (scanner.next(p, end, line)) {
            lines.emplace_back(line.text());
            EXPECT_EQ(line.number, static_cast<int>(lines.size()));
        }
        buffer.fill('#');
    }
    if (scanner.last(line)) {
        lines.emplace_back(line.text());
    }
    return lines;
}

TEST(DayLogScan, LineEndsOfEveryKind) {
    using Lines = std::vector<QString>;
    struct Case {
        QByteArray text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"\r\r", {"", ""}},
        {"a\r\n\nb", {"a", "", "b"}},
        {QByteArray("a\0b\nc\0", 6), {QString("a") + QChar(0) + "b", QString("c") + QChar(0)}},
        {"\xB0\xFF\n", {QString(QChar(0xB0)) + QChar(0xFF)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_day_log_lines(c.text), c.lines) << c.text.toStdString();
        // Fed a byte at a time, a CR ending one chunk and the LF starting the
        // next are one line end.
        EXPECT_EQ(chunked_lines(c.text, {1}), c.lines) << c.text.toStdString();
    }
}

TEST(DayLogScan, ReadsNoMoreThanItUses) {
    QByteArray text;
    for (int i = 0; i < 1600; ++i) {
        text += QByteArray::number(i) + "\r\n";
    }
    const auto lines = split_day_log_lines(text);
    ASSERT_EQ(lines.size(), kMaxLines);
    EXPECT_EQ(lines.back(), "1499");
    EXPECT_EQ(split_day_log_lines(text, 3).size(), 3u);
    EXPECT_EQ(chunked_lines(text, {7, 100, 1}), lines);

    // One endless line: what fits in the read budget is that line, whole or
    // in chunks.
    const QByteArray junk(static_cast<qsizetype>(kMaxReadBytes) * 4, 'x');
    const auto one = split_day_log_lines(junk);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(static_cast<std::size_t>(one[0].size()), kMaxReadBytes);
    EXPECT_EQ(chunked_lines(junk, {16384}), one);
}

TEST(DayLogScan, LinesRecordsAndLimitsAsEveryReaderTakesThem) {
    // Each input's lines, and of each line its record minute (-1: no record).
    const QByteArray a = record("00:00", 10);
    const QByteArray b = record("00:01", 11);
    QByteArray nul_field = a;
    nul_field[10] = '\0';  // the first byte of T3
    QByteArray full;
    for (int m = 0; m < 1510; ++m) {
        full += record(hhmm(m % 1440).constData(), m < 1440 ? 20 : 30) + "\r\n";
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        std::vector<QByteArray> lines;
        std::vector<int> minutes;
        bool more_lines = false;
    };
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"one empty line", "\r\n", {""}, {-1}},
        {"CR LF", a + "\r\n" + b + "\r\n", {a, b}, {0, 1}},
        {"LF only, last line without its end", a + "\n" + b, {a, b}, {0, 1}},
        {"lone CRs", a + "\r" + b + "\r", {a, b}, {0, 1}},
        {"an empty line between", a + "\r\r\n" + b, {a, "", b}, {0, -1, 1}},
        {"a CR inside a record splits it",
         a.left(20) + "\r" + a.mid(20) + "\r\n" + b,
         {a.left(20), a.mid(20), b},
         {-1, -1, 1}},
        {"NUL inside a field", nul_field + "\r\n" + b, {nul_field, b}, {0, 1}},
        {"a torn last line", a + "\r\n" + a.left(30), {a, a.left(30)}, {0, -1}},
        {"a minute twice, out of order",
         b + "\r\n" + a + "\r\n" + record("00:01", 12) + "\r\n",
         {b, a, record("00:01", 12)},
         {1, 0, 1}},
        {"a record with a space after it", a + " \r\n", {a + " "}, {-1}},
    };
    for (const Case& c : cases) {
        std::vector<QByteArray> lines;
        std::vector<int> minutes;
        const ScanEnd end = scan_day_log_lines(c.bytes, [&](const DayLogLine& line) {
            // Given where they lie in the bytes, so a reader may keep them.
            EXPECT_TRUE(line.data >= c.bytes.constData() &&
                        line.data + line.size <= c.bytes.constData() + c.bytes.size())
                << c.what;
            lines.emplace_back(line.data, line.size);
            minutes.push_back(line.record_minute());
        });
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(minutes, c.minutes) << c.what;
        EXPECT_EQ(end.lines, static_cast<int>(c.lines.size())) << c.what;
        EXPECT_FALSE(end.more_lines) << c.what;
    }
    // A NUL in a field keeps the line a record, without that reading.
    DayLogLine nul_line{1, nul_field.constData(), nul_field.size()};
    EXPECT_FALSE(nul_line.reading(3).valid);
    EXPECT_EQ(nul_line.reading(2).milli, 10200);

    // More lines than the window reads, and exactly as many: only the first
    // 1500 are given, and the first input says there were more.
    for (const auto& [bytes, more] : {std::pair{full, true}, std::pair{full.left(1500 * 52), false},
                                      std::pair{full.left(1500 * 52 - 1), false}}) {
        int last_minute = -1;
        const ScanEnd end = scan_day_log_lines(
            bytes, [&](const DayLogLine& line) { last_minute = line.record_minute(); });
        EXPECT_EQ(end.lines, 1500);
        EXPECT_EQ(end.more_lines, more) << bytes.size();
        EXPECT_EQ(last_minute, 59);  // line 1500 is the second 00:59
    }
}

TEST(DayLogScan, LongTextsSplitAsByteByByte) {
    // The scanner looks for line ends a word at a time; on random texts of
    // bytes near CR and LF it must agree with the plain rule, whole or fed in
    // chunks of any size.
    const auto reference = [](const QByteArray& text) {
        std::vector<QString> lines;
        QString line;
        qsizetype i = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                lines.push_back(line);
                line.clear();
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
            } else {
                line += QChar(static_cast<unsigned char>(c));
            }
        }
        if (!text.isEmpty() && text.back() != '\r' && text.back() != '\n') {
            lines.push_back(line);
        }
        return lines;
    };
    std::mt19937 rng(4417);
    const char alphabet[] = {'\r', '\n', '\x0B', '\x0C', '\t', '\x8A', '\x8D', '\0', 'a', '\xFF'};
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int length = static_cast<int>(rng() % 200);
        const unsigned ends = 1 + rng() % 40;  // one byte in so many is a line end, roughly
        for (int k = 0; k < length; ++k) {
            text += rng() % ends == 0 ? alphabet[rng() % 2] : alphabet[2 + rng() % 8];
        }
        const auto expected = reference(text);
        EXPECT_EQ(split_day_log_lines(text), expected) << text.toHex().toStdString();
        std::vector<int> sizes;
        for (int k = 0; k < 8; ++k) {
            sizes.push_back(1 + static_cast<int>(rng() % 24));
        }
        EXPECT_EQ(chunked_lines(text, sizes), expected) << text.toHex().toStdString();
    }
}

TEST(DayLogScan, TheWindowsTextStreamReadsTheSameLines) {
    // Load_File reads through TextStream in 16 KB reads: a CR LF and a line
    // across its read boundaries, and the limits, as on the whole bytes.
    // Day logs are bare names in the working folder: a private one, for this
    // test only.
    struct InFolder {
        QTemporaryDir dir;
        QString before = QDir::currentPath();
        InFolder() { EXPECT_TRUE(dir.isValid() && QDir::setCurrent(dir.path())); }
        ~InFolder() { QDir::setCurrent(before); }
    } folder;
    QByteArray text;
    while (text.size() < 16384 - 1) {
        text += record(hhmm(static_cast<int>(text.size() / 52) % 1440).constData()) + "\r\n";
    }
    text.truncate(16384 - 1);
    text += "\r\n";                                        // CR the last byte of a read
    text += QByteArray(20000, 'y') + "\n";                 // a line over the next boundary
    text += QByteArray(1, '\0') + "\r" + record("10:00");  // NUL, lone CR, no line end
    QByteArray many = text;
    for (int i = 0; i < 1600; ++i) {
        many += "\r\n" + record(hhmm(i % 1440).constData());
    }
    for (const QByteArray& bytes : {text, many}) {
        ASSERT_TRUE(kalmo::testing::write_file(QStringLiteral("20040908.log"), bytes));
        TextStream stream;
        ASSERT_TRUE(stream.open(QStringLiteral("20040908.log"), TextStream::Mode::Reading));
        std::vector<QString> lines;
        while (!stream.at_end_of_stream()) {
            lines.push_back(stream.read_line());
        }
        EXPECT_TRUE(stream.read_line().isEmpty());
        EXPECT_EQ(lines, split_day_log_lines(bytes));
        EXPECT_LE(lines.size(), kMaxLines);
    }
}

TEST(DayLogRecords, OnlyLinesLaidOutAsTheLoggerWritesThemAreRecords) {
    const QByteArray good = record("14:07");
    QByteArray shifted = good;
    shifted.replace(0, 4, "23.55");  // a five-character reading
    shifted.chop(1);                 // keeps 50 characters, moves every comma
    QByteArray no_colon = good;
    no_colon[47] = '.';
    struct Case {
        QByteArray text;
        int minute;
    } cases[] = {
        {good, 14 * 60 + 7},
        {record("00:00"), 0},
        {record("23:59"), 1439},
        {"__._,__._,__._,__._,__._,__._,__._,__._,__._,06:30", 390},
        {record("24:00"), -1},
        {record("12:60"), -1},
        {record("1a:00"), -1},
        {record(" 1:00"), -1},
        {good + " ", -1},
        {good.left(49), -1},
        {shifted, -1},
        {no_colon, -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(record_minute(c.text), c.minute) << c.text.constData();
    }
}

TEST(DayLogReadings, EveryFourCharacterFieldReadsAsTextValueReadsIt) {
    // Every field over the characters that matter: blanks, signs, points,
    // digits with and without leading zeros, the placeholder, other text. A
    // field is a reading when text_value() finds a number in it, and then has
    // text_value()'s value, written plainly.
    const char alphabet[] = " \t+-.0159_x";
    const QRegularExpression number(QStringLiteral("^[ \\t]*[+-]?(\\d|\\.\\d)"));
    const QRegularExpression plain(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    const int n = static_cast<int>(sizeof alphabet) - 1;
    char f[5] = {};
    for (int i = 0; i < n * n * n * n; ++i) {
        f[0] = alphabet[i % n];
        f[1] = alphabet[i / n % n];
        f[2] = alphabet[i / n / n % n];
        f[3] = alphabet[i / n / n / n];
        const QString field = QString::fromLatin1(f, 4);
        const Reading r = read_reading(f);
        ASSERT_EQ(r.valid, number.match(field).hasMatch()) << '"' << f << '"';
        if (!r.valid) {
            ASSERT_EQ(text_value(field), 0) << '"' << f << '"';
            continue;
        }
        ASSERT_EQ(r.value(), text_value(field)) << '"' << f << '"';
        const std::string text(r.text, static_cast<std::size_t>(r.size));
        ASSERT_TRUE(plain.match(QString::fromStdString(text)).hasMatch())
            << '"' << f << "\" gives " << text;
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), r.value()) << '"' << f << "\" gives " << text;
    }
    const struct {
        const char* field;
        bool valid;
        int milli;
        const char* text;
    } cases[] = {
        {"23.5", true, 23500, "23.5"}, {"09.0", true, 9000, "9.0"},  {" 9.9", true, 9900, "9.9"},
        {"-1.5", true, -1500, "-1.5"}, {"-.5 ", true, -500, "-0.5"}, {"+1.5", true, 1500, "1.5"},
        {"2x.5", true, 2000, "2"},     {"5.  ", true, 5000, "5"},    {"0.0 ", true, 0, "0.0"},
        {"9.99", true, 9990, "9.99"},  {"__._", false, 0, ""},       {"    ", false, 0, ""},
        {"-   ", false, 0, ""},        {"..5 ", false, 0, ""},       {"abc1", false, 0, ""},
    };
    for (const auto& c : cases) {
        const Reading r = read_reading(c.field);
        EXPECT_EQ(r.valid, c.valid) << c.field;
        EXPECT_EQ(r.milli, c.milli) << c.field;
        EXPECT_EQ(std::string(r.text, static_cast<std::size_t>(r.size)), c.text) << c.field;
    }
}

}  // namespace
}  // namespace kalmo::daylog
