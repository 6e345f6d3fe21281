// The day log's format without a disk: names, columns, rows, record bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>

#include "daylog/day_log_format.h"
#include "daylog/text.h"

namespace kalmo::daylog {
namespace {

// Checks the day log's pure format functions, mostly with tables of inputs and expected results.
// On the reading side a line becomes a minute and nine readings, the minute picks a table row, and
// the bulk table reader must end with the same table as those two steps taken line by line. The
// number fields are held to text_value() in the same way. On the writing side one record's text
// becomes bytes with a line end. The tests share no state and run in any order.
TEST(DayLogName, OnlyBareFileNamesAreSafe) {
    struct Case {
        QString name;
        bool safe;
    };
    // Names with a NUL are built from a QString and a QChar, since a plain literal would end at
    // the NUL. "..." passes while "." and ".." do not, because only those two name folders.
    const Case cases[] = {
        {"20040908.log", true},
        {"2004091.log", true},  // a history day typed as 1
        {"日誌.log", false},    // outside ASCII: no day log is named so
        {".log", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../20040908.log", false},
        {"/tmp/20040908.log", false},
        {"sub/20040908.log", false},
        {"2004\\09.log", false},
        {QString("2004") + QChar(0) + ".log", false},
        {"2004\n09.log", false},
        {"2004\t09.log", false},
        {QString("2004") + QChar(0x7F), false},
        {QString("2004") + QChar(0x85), false},
        {QString("2004") + QChar(0xD800) + ".log", false},  // half a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_day_log_name(c.name), c.safe) << c.name.toStdString();
    }
    EXPECT_EQ(day_log_name(u"2004", u"09", u"01"), "20040901.log");
}

TEST(DayLogLine, ColumnsGiveMinuteAndReadings) {
    struct Case {
        QString line;
        double minute;
        std::array<double, 9> readings;
    };
    // Fields are found by position, not by counting commas: reading k starts at character 5k, the
    // hour at 45 and the minute at 48, so 14:07 gives 14 * 60 + 7 = 847. A number ends at the
    // first character that cannot continue it, so "1e10" is 1, and a field without a number is 0.
    // In the last case T1 gets "123.", T2 gets ",23." and so 0, and the hour and minute get ",1"
    // and ":0", both 0.
    const Case cases[] = {
        {"23.5,23.4,__._,22.9,24.0,23.8,23.1,22.7,23.0,14:07",
         847,
         {23.5, 23.4, 0, 22.9, 24.0, 23.8, 23.1, 22.7, 23.0}},
        {"-5.2,09.0,abcd,1e10,+3.5, 7.5,0.25,99.9,12.3,00:00",
         0,
         {-5.2, 9.0, 0, 1, 3.5, 7.5, 0.25, 99.9, 12.3}},
        {"", 0, {}},
        {"12.5,13.5", 0, {12.5, 13.5}},
        {"12.5,13", 0, {12.5, 13}},
        // Time fields covered in part: "1" of the hour, then "0" of the minute.
        {"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,1",
         60,
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,14:0",
         840,
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,14:.5",
         840.5,
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,25:01",
         1501,
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,-1:00",
         -60,
         {10, 10, 10, 10, 10, 10, 10, 10, 10}},
        // A wider reading shifts every later column (the writer does not pad).
        {"123.5,23.4,23.4,23.4,23.4,23.4,23.4,23.4,23.4,14:07", 0, {123}},
    };
    for (const auto& c : cases) {
        const DayLogRecord r = parse_day_log_line(c.line);
        EXPECT_DOUBLE_EQ(r.minute, c.minute) << c.line.toStdString();
        for (int k = 0; k < 9; ++k) {
            EXPECT_DOUBLE_EQ(r.readings[k], c.readings[k]) << c.line.toStdString() << " T" << k + 1;
        }
    }
}

TEST(DayLogLine, FieldsAsTheLoggerWritesThemReadAsTheirTextValue) {
    // The line reader takes a short way for "dd.d" readings and "dd" times;
    // every such field must give exactly, bit for bit, what text_value()
    // gives the same characters.
    for (int n = 0; n < 1000; ++n) {
        // n = 235 gives the reading "23.5", hour "35" and minute "23", so the expected minute is
        // 35 * 60 + 23 = 2123. Hours and minutes run over all of 00 to 99, past what a clock
        // shows.
        const QString reading = QString::asprintf("%02d.%d", n / 10, n % 10);
        const QString hh = QString::asprintf("%02d", n % 100);
        const QString mm = QString::asprintf("%02d", n / 10 % 100);
        QString line;
        for (int k = 0; k < 9; ++k) {
            line += reading + u',';
        }
        line += hh + u':' + mm;
        const DayLogRecord r = parse_day_log_line(line);
        const double minute = text_value(hh) * 60 + text_value(mm);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.minute), std::bit_cast<std::uint64_t>(minute))
            << line.toStdString();
        for (int k = 0; k < 9; ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(r.readings[k]),
                      std::bit_cast<std::uint64_t>(text_value(reading)))
                << line.toStdString();
        }
    }
}

TEST(DayLogTable, FillsEachLineAsItsFieldsRead) {
    // The table reader reads the logger's own lines column by column and
    // skips fields that hold no number; whatever the lines, it must fill the
    // table bit for bit as parse_day_log_line() and day_table_row() say.
    const auto reference = [](const std::vector<QString>& lines, DayTable& table) {
        std::optional<double> last;
        for (const QString& line : lines) {
            const DayLogRecord r = parse_day_log_line(line);
            // A minute without a row writes nothing, but it still becomes the last minute
            // returned.
            if (const auto row = day_table_row(r.minute)) {
                // The readings go to columns 1 to 9, so the column number is the T number; column
                // 0 is left alone.
                std::copy(r.readings.begin(), r.readings.end(), table[*row].begin() + 1);
            }
            last = r.minute;
        }
        return last;
    };
    // Comparing bits tells 0.0 from -0.0, which == does not, and lets a NaN match itself.
    const auto same_bits = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    const auto check = [&](const std::vector<QString>& lines) {
        auto expected = std::make_unique<DayTable>();
        auto got = std::make_unique<DayTable>();
        for (auto* t : {expected.get(), got.get()}) {
            for (auto& row : *t) {
                // No four-character field can give this value, so a cell that only one of the two
                // readers wrote shows up, even if it wrote 0.
                row.fill(-12345.0);
            }
        }
        const auto want = reference(lines, *expected);
        const auto last = fill_day_table(lines, *got);
        ASSERT_EQ(last.has_value(), want.has_value());
        if (want) {
            EXPECT_TRUE(same_bits(*last, *want)) << *last << " " << *want;
        }
        // Columns 0 and 10 are compared too: the reference never writes them, so they must still
        // hold the fill value.
        for (int r = 0; r <= kLastRow; ++r) {
            for (int ch = 0; ch <= 10; ++ch) {
                ASSERT_TRUE(same_bits((*got)[r][ch], (*expected)[r][ch]))
                    << "row " << r << " T" << ch << " of " << lines.size() << " lines, first "
                    << (lines.empty() ? std::string() : lines[0].toStdString());
            }
        }
    };
    const QString plain = "23.5,23.4,22.1,22.9,24.0,23.8,23.1,22.7,23.0,14:07";
    check({plain, "00.0,99.9,10.0,00.1,50.0,05.5,12.3,45.6,78.9,00:00",
           "99.9,99.9,99.9,99.9,99.9,"
           "99.9,99.9,99.9,99.9,24:59"});
    // 25:00 is 1500, the last row. 99:99 is 99 * 60 + 99 = 6039, which has no row but must still
    // be returned as the last minute.
    check({"10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,25:00",  // row 1500
           "10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,25:01",  // no row
           "10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,10.0,99:99"});
    // Cut to 49 or 48 characters the time is still 840, to 46 it is "1" and so 60, and from 45
    // down it is 0. The last three cut lines therefore share row 0, and the empty one leaves its
    // readings at zero.
    check({plain.left(49), plain.left(48), plain.left(46), plain.left(45), plain.left(7), "",
           plain + "xyz"});
    // These leave the logger's "dd.d" and "dd" layout. " 1:.5" is 60.5, which rounds to row 60.
    check({"-5.2,+9.0, 7.5,\t7.5,.5  ,1e10,0.25,99.9,12.3,14:07",
           "23.5,23.4,22.1,22.9,24.0,23.8,23.1,22.7,23.0,-1:00",
           "23.5,23.4,22.1,22.9,24.0,23.8,23.1,22.7,23.0, 1:.5",
           "23.5,23.4,22.1,22.9,24.0,23.8,23.1,22.7,23.0,14:0"});
    // Characters beyond one byte whose low byte is a digit, a point or a
    // blank start no number.
    QString wide = plain;
    wide[0] = QChar(0x0132);
    wide[6] = QChar(0x012E);
    wide[10] = QChar(0x0120);
    // This is a decimal digit in Unicode but not in ASCII, so a test such as QChar::isDigit()
    // would accept it. The hour reads as 0 and the line goes to row 7.
    wide[45] = QChar(0x0661);
    check({wide, plain});
    // Characters 20 to 23 are T5. The later line must put 0 there, not leave the 24.0 of the line
    // before it.
    check({plain, plain.left(20) + "__._" + plain.mid(24)});  // a later line for a minute wins

    // The fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 rng(4417);
    const QString alphabet = "0123456789.:,+- \tx";
    for (int round = 0; round < 300; ++round) {
        std::vector<QString> lines;
        for (int n = 0; n < 20; ++n) {
            QString line;
            if (rng() % 2 == 0) {
                line = plain;  // the logger's line with a few characters changed
                for (unsigned k = rng() % 3; k > 0; --k) {
                    line[rng() % line.size()] = alphabet[rng() % alphabet.size()];
                }
            } else {
                const int length = static_cast<int>(rng() % 80);
                for (int k = 0; k < length; ++k) {
                    // The low byte of this character is "0", so narrowing it to a byte would turn
                    // it into a digit.
                    line += rng() % 50 == 0 ? QChar(0x0130) : alphabet[rng() % alphabet.size()];
                }
            }
            lines.push_back(line);
        }
        // All twenty lines go into one table, so lines that fall on the same row also test the
        // order of overwriting.
        check(lines);
    }
}

TEST(DayLogLine, RowsRoundHalfToEvenInsideTheTable) {
    struct Case {
        double minute;
        std::optional<int> row;
    };
    // The range is judged after rounding: -0.5 and 1500.5 round to 0 and 1500 and stay in, while
    // -0.6 and 1500.6 round to -1 and 1501 and fall out. NaN and infinity must be refused before
    // any conversion to int, which is undefined for them.
    const Case cases[] = {
        {0, 0},
        {630, 630},
        {600.5, 600},
        {601.5, 602},
        {840.4, 840},
        {840.6, 841},
        {-0.4, 0},
        {-0.5, 0},
        {-0.6, std::nullopt},
        {1500, 1500},
        {1500.5, 1500},
        {1500.6, std::nullopt},
        {1501, std::nullopt},
        {-60, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(day_table_row(c.minute), c.row) << c.minute;
    }
}

TEST(DayLogLine, RecordBytesKeepOneByteAColumnAndOneLine) {
    struct Case {
        QString data;
        QByteArray bytes;
    };
    // A CR or LF inside the text becomes "?", so one record cannot turn into two lines. The case
    // with a NUL gives its length of 5, since the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"23.5,__._,14:07", "23.5,__._,14:07\r\n"},
        {"", "\r\n"},
        {"溫度,23.5", "??,23.5\r\n"},
        {QString::fromUtf8("\xF0\x9F\x98\x80") + "1", "?1\r\n"},  // one character, two units
        {QString("a") + QChar(0xD800), "a?\r\n"},                 // a lone half pair
        {QString("2") + QChar(0xB0) + "C",
         "2\xB0"
         "C\r\n"},  // Latin-1 fits one byte
        {"23\n5,2\r3", "23?5,2?3\r\n"},
        {QString("a") + QChar(0) + "b", QByteArray("a\0b\r\n", 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_record(c.data), c.bytes) << c.data.toStdString();
    }
}

}  // namespace
}  // namespace kalmo::daylog
