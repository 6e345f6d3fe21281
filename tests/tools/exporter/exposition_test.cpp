// What kalmo-exporter publishes for fixture day logs, byte for byte, at
// chosen times of day. The tests run with TZ=CST-8 (eight hours east of UTC,
// no summer time), so the record timestamps below are fixed numbers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include "exporter/metrics.h"
#include "form/day_log_files.h"

namespace kalmo::testing {
namespace {

using exporter::exposition;
using exporter::take_snapshot;

// Set before any test reads the clock.
[[maybe_unused]] const bool kEightHoursEast = [] {
    setenv("TZ", "CST-8", 1);
    tzset();
    return true;
}();

QDateTime at(int year, int month, int day, int h, int m, int s) {
    return QDateTime(QDate(year, month, day), QTime(h, m, s));
}

class ExporterExposition : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void put(const char* name, const QByteArray& bytes) {
        ASSERT_TRUE(write_file(dir.filePath(QString::fromLatin1(name)), bytes));
    }
    QByteArray publish(const QString& logger, const QDateTime& now) {
        return exposition(logger, take_snapshot(dir.path(), now));
    }
    QTemporaryDir dir;
};

// Valid and missing readings, a torn last line, and a logger name with every
// character the format escapes.
TEST_F(ExporterExposition, NewestRecordOfTodayByteForByte) {
    put("20261222.log",
        "21.0,22.0,23.0,24.0,25.0,26.0,27.0,28.0,29.0,09:29\r\n"
        "23.5,09.9,__._,-1.5,40.0,    ,ab.c,30.2,31.0,09:31\r\n"
        "99.9,99.9,99");  // torn while being written: no record yet
    const QByteArray expected =
        R"(# HELP kalmo_temperature_celsius Temperature of a channel in the newest day-log record, for channels with a valid reading.
# TYPE kalmo_temperature_celsius gauge
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T1"} 23.5
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T2"} 9.9
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T4"} -1.5
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T5"} 40
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T8"} 30.2
kalmo_temperature_celsius{logger="lab \"A\"\\2\nx",channel="T9"} 31
# HELP kalmo_reading_valid 1 if the channel has a valid reading in the newest day-log record, else 0.
# TYPE kalmo_reading_valid gauge
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T1"} 1
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T2"} 1
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T3"} 0
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T4"} 1
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T5"} 1
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T6"} 0
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T7"} 0
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T8"} 1
kalmo_reading_valid{logger="lab \"A\"\\2\nx",channel="T9"} 1
# HELP kalmo_last_record_timestamp_seconds Unix time of the minute of the newest day-log record.
# TYPE kalmo_last_record_timestamp_seconds gauge
kalmo_last_record_timestamp_seconds{logger="lab \"A\"\\2\nx"} 1797903060
# HELP kalmo_records_today Record lines in today's day log.
# TYPE kalmo_records_today gauge
kalmo_records_today{logger="lab \"A\"\\2\nx"} 2
# HELP kalmo_missing_records_today Minutes of today up to now without a record in today's day log.
# TYPE kalmo_missing_records_today gauge
kalmo_missing_records_today{logger="lab \"A\"\\2\nx"} 570
)";
    // 09:32:20: minutes 00:00 to 09:31 are due, 09:29 and 09:31 are there.
    EXPECT_EQ(publish(QStringLiteral("lab \"A\"\\2\nx"), at(2026, 12, 22, 9, 32, 20)), expected);
}

// Just after midnight today's day log does not exist yet: yesterday's last
// record stands, and nothing of today is due.
TEST_F(ExporterExposition, YesterdaysRecordUntilTodaysFirstByteForByte) {
    put("20261221.log",
        "20.1,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9,23:58\r\n"
        "__._,__._,__._,__._,__._,__._,__._,__._,12.5,23:59\r\n");
    const QByteArray expected =
        R"(# HELP kalmo_temperature_celsius Temperature of a channel in the newest day-log record, for channels with a valid reading.
# TYPE kalmo_temperature_celsius gauge
kalmo_temperature_celsius{logger="lab-1",channel="T9"} 12.5
# HELP kalmo_reading_valid 1 if the channel has a valid reading in the newest day-log record, else 0.
# TYPE kalmo_reading_valid gauge
kalmo_reading_valid{logger="lab-1",channel="T1"} 0
kalmo_reading_valid{logger="lab-1",channel="T2"} 0
kalmo_reading_valid{logger="lab-1",channel="T3"} 0
kalmo_reading_valid{logger="lab-1",channel="T4"} 0
kalmo_reading_valid{logger="lab-1",channel="T5"} 0
kalmo_reading_valid{logger="lab-1",channel="T6"} 0
kalmo_reading_valid{logger="lab-1",channel="T7"} 0
kalmo_reading_valid{logger="lab-1",channel="T8"} 0
kalmo_reading_valid{logger="lab-1",channel="T9"} 1
# HELP kalmo_last_record_timestamp_seconds Unix time of the minute of the newest day-log record.
# TYPE kalmo_last_record_timestamp_seconds gauge
kalmo_last_record_timestamp_seconds{logger="lab-1"} 1797868740
# HELP kalmo_records_today Record lines in today's day log.
# TYPE kalmo_records_today gauge
kalmo_records_today{logger="lab-1"} 0
# HELP kalmo_missing_records_today Minutes of today up to now without a record in today's day log.
# TYPE kalmo_missing_records_today gauge
kalmo_missing_records_today{logger="lab-1"} 0
)";
    EXPECT_EQ(publish(QStringLiteral("lab-1"), at(2026, 12, 22, 0, 0, 10)), expected);

    // Today's day log created but still without a record changes nothing...
    put("20261222.log", "");
    EXPECT_EQ(publish(QStringLiteral("lab-1"), at(2026, 12, 22, 0, 0, 14)), expected);

    // ...until its first record, which replaces yesterday's at once.
    put("20261222.log", record("00:00") + "\r\n");
    const exporter::Snapshot s = take_snapshot(dir.path(), at(2026, 12, 22, 0, 0, 16));
    ASSERT_TRUE(s.last_record);
    EXPECT_EQ(s.last_record->toSecsSinceEpoch(), 1797868800);
    EXPECT_EQ(s.readings[0], 20.1);
    EXPECT_EQ(s.records_today, 1);
    EXPECT_EQ(s.missing_records_today, 0);
}

// What is published when there is less than a record to go by.
TEST_F(ExporterExposition, NoRecordPublishesTodaysCountsOnly) {
    const QByteArray counts_only =
        R"(# HELP kalmo_temperature_celsius Temperature of a channel in the newest day-log record, for channels with a valid reading.
# TYPE kalmo_temperature_celsius gauge
# HELP kalmo_reading_valid 1 if the channel has a valid reading in the newest day-log record, else 0.
# TYPE kalmo_reading_valid gauge
# HELP kalmo_last_record_timestamp_seconds Unix time of the minute of the newest day-log record.
# TYPE kalmo_last_record_timestamp_seconds gauge
# HELP kalmo_records_today Record lines in today's day log.
# TYPE kalmo_records_today gauge
kalmo_records_today{logger="x"} 0
# HELP kalmo_missing_records_today Minutes of today up to now without a record in today's day log.
# TYPE kalmo_missing_records_today gauge
kalmo_missing_records_today{logger="x"} 61
)";
    const QDateTime now = at(2026, 12, 22, 1, 1, 30);
    // A folder that does not exist is no failure.
    EXPECT_EQ(exposition(u"x", take_snapshot(dir.filePath("gone"), now)), counts_only);
    EXPECT_TRUE(take_snapshot(dir.filePath("gone"), now).problems.isEmpty());
    // An empty folder, or a day log of lines that are no records.
    EXPECT_EQ(publish(QStringLiteral("x"), now), counts_only);
    put("20261222.log", "hello\r\n23.5,23.5\r\n\r\n");
    EXPECT_EQ(publish(QStringLiteral("x"), now), counts_only);
    // Records older than yesterday do not count as the newest.
    put("20261220.log", record("12:00") + "\r\n");
    EXPECT_EQ(publish(QStringLiteral("x"), now), counts_only);
}

TEST_F(ExporterExposition, DayLogThatCannotBeReadIsReported) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("20261222.log")));
    const exporter::Snapshot s = take_snapshot(dir.path(), at(2026, 12, 22, 8, 0, 0));
    ASSERT_EQ(s.problems.size(), 1);
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("20261222.log")));
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("folder")));
    EXPECT_EQ(s.missing_records_today, 480);
}

// The last record in file order is the newest, as the window's chart ends
// with it; a minute written twice counts as two record lines.
TEST_F(ExporterExposition, NewestIsLastInFileOrder) {
    put("20261222.log",
        record("10:05", 30) + "\r\n" + record("10:04", 20) + "\n" + record("10:04", 25) + "\r");
    const exporter::Snapshot s = take_snapshot(dir.path(), at(2026, 12, 22, 10, 6, 0));
    ASSERT_TRUE(s.last_record);
    EXPECT_EQ(s.last_record->time(), QTime(10, 4));
    EXPECT_EQ(s.readings[8], 25.9);
    EXPECT_EQ(s.records_today, 3);
    EXPECT_EQ(s.missing_records_today, 606 - 2);
}

TEST(ExporterNames, LabelValueEscaping) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"lab-1", u"lab-1"},
        {u"a\\b", u"a\\\\b"},
        {u"say \"hi\"", u"say \\\"hi\\\""},
        {u"two\nlines", u"two\\nlines"},
        {u"tab\tand\rcr", u"tab\tand\rcr"},  // the format escapes only these three
        {u"實驗室", u"實驗室"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exporter::escape_label_value(QStringView(c.in)), QString::fromUtf16(c.out));
    }
}

TEST(ExporterNames, TextfileNameIsOneSafeFileNamePerLogger) {
    const auto hashed = [](const char16_t* logger) {
        return QString::fromLatin1(QCryptographicHash::hash(QString::fromUtf16(logger).toUtf8(),
                                                            QCryptographicHash::Sha256)
                                       .toHex()
                                       .left(8));
    };
    const struct {
        const char16_t* logger;
        QString file;
    } cases[] = {
        {u"lab-1.chamber_2", u"kalmo_lab-1.chamber_2.prom"_qs},
        {u"a_b_c", u"kalmo_a_b_c.prom"_qs},
        {u"a b/c", "kalmo_a_b_c+" + hashed(u"a b/c") + ".prom"},
        {u"a b\\c", "kalmo_a_b_c+" + hashed(u"a b\\c") + ".prom"},
        {u"../../etc/passwd", "kalmo_.._.._etc_passwd+" + hashed(u"../../etc/passwd") + ".prom"},
        {u"..", u"kalmo_...prom"_qs},
        {u"a b\nc\td\x01", "kalmo_a_b_c_d_+" + hashed(u"a b\nc\td\x01") + ".prom"},
        {u"實驗室", "kalmo____+" + hashed(u"實驗室") + ".prom"},
        // '+' is never kept, so a name cannot pose as another's hashed form.
        {u"a_b_c+12345678", "kalmo_a_b_c_12345678+" + hashed(u"a_b_c+12345678") + ".prom"},
    };
    QSet<QString> files;
    for (const auto& c : cases) {
        const QString file = exporter::textfile_name(QStringView(c.logger));
        EXPECT_EQ(file, c.file);
        EXPECT_FALSE(file.contains(u'/'));
        files.insert(file);
    }
    EXPECT_EQ(files.size(), static_cast<qsizetype>(std::size(cases)));
    // A long name is cut, and hashed whole: two names alike in their first
    // 200 characters still get two files.
    const QString long_a = QString(200, u'a') + u'x';
    const QString long_b = QString(200, u'a') + u'y';
    EXPECT_TRUE(exporter::textfile_name(long_a).startsWith("kalmo_" + QString(200, u'a') + u'+'));
    EXPECT_NE(exporter::textfile_name(long_a), exporter::textfile_name(long_b));
    EXPECT_EQ(exporter::textfile_name(QString(200, u'a')), "kalmo_" + QString(200, u'a') + ".prom");
}

// The newest record is found from the end of the file, however many lines
// come before it: the window reads only 1500 of them.
TEST_F(ExporterExposition, NewestRecordOfALongDayLog) {
    const QDateTime now = at(2026, 12, 22, 10, 6, 0);
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<QTime> newest;
        double t1;
    } cases[] = {
        {"2000 blank lines first", QByteArray(2000, '\n') + record("10:04", 20) + "\r\n",
         QTime(10, 4), 20.1},
        {"a whole day twice",
         [] {
             QByteArray b;
             for (int pass = 0; pass < 2; ++pass) {
                 for (int m = 0; m < 1440; ++m) {
                     b += record(hhmm(m).constData(), pass * 10) + "\r\n";
                 }
             }
             return b;
         }(),
         QTime(23, 59), 10.1},
        // Junk longer than a read chunk, with and without line ends, after
        // the last record; and lone CRs.
        {"junk after the record",
         record("09:58", 21) + "\r" + QByteArray(40000, 'x') + "\r\n" + QByteArray(70000, 'y'),
         QTime(9, 58), 21.1},
        {"a record inside a long line is none",
         QByteArray(30000, 'z') + record("09:57", 22) + QByteArray(30000, 'z') + "\n", std::nullopt,
         0},
        // The last 16 KiB begin with the LF of the record's CR LF.
        {"CR LF split around a chunk edge",
         record("09:00", 23) + "\r\n" + QByteArray(16 * 1024 - 3, ' ') + "\r\n", QTime(9, 0), 23.1},
        {"a torn last line is passed", record("10:01", 24) + "\r\n" + record("10:02", 25).left(30),
         QTime(10, 1), 24.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("20261222.log", c.bytes);
        const exporter::Snapshot s = take_snapshot(dir.path(), now);
        EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(u'\n').toStdString();
        if (!c.newest) {
            EXPECT_FALSE(s.last_record);
            continue;
        }
        ASSERT_TRUE(s.last_record);
        EXPECT_EQ(s.last_record->time(), *c.newest);
        EXPECT_EQ(s.readings[0], c.t1);
    }
}

}  // namespace
}  // namespace kalmo::testing
