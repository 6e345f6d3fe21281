#include "exporter/metrics.h"

#include <QCryptographicHash>
#include <QDir>
#include <algorithm>
#include <charconv>

#include "daylog/day_log_scan.h"
#include "exporter/newest_record.h"

namespace kalmo::exporter {
namespace {

QString day_log_path(const QString& dir, const QDate& day) {
    return QDir(dir).filePath(day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
}

// The shortest text that reads back as the same double, so 23.5 stays 23.5.
QByteArray number_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, static_cast<qsizetype>(r.ptr - buf));
}

void note_problem(Snapshot& s, const QString& error) {
    if (!error.isEmpty()) {
        s.problems << error;
    }
}

}  // namespace

Snapshot take_snapshot(const QString& dir, const QDateTime& now) {
    Snapshot s;
    const QDate today = now.date();
    const QString today_path = day_log_path(dir, today);
    QByteArray bytes;
    const daylog::DayFile today_log = daylog::read_day_log_file(today_path, bytes);
    const bool today_readable = today_log.error.isEmpty() || today_log.missing;
    if (!today_readable) {
        note_problem(s, today_log.error);
    }

    // Today's counts are of the lines the window reads; a minute recorded
    // twice counts once among the minutes, twice among the record lines.
    std::array<bool, daylog::kMinutesPerDay> logged{};
    daylog::scan_day_log_lines(bytes, [&](const daylog::DayLogLine& line) {
        if (const int m = line.record_minute(); m >= 0) {
            ++s.records_today;
            logged[static_cast<std::size_t>(m)] = true;
        }
    });
    // The minutes that have passed today; the one in progress may not have
    // been written yet.
    const int expected = now.time().hour() * 60 + now.time().minute();
    s.missing_records_today =
        static_cast<int>(std::count(logged.begin(), logged.begin() + expected, false));

    // The newest record is looked for from the end of the file, past the
    // lines the window reads.
    QDate day = today;
    NewestRecordResult newest = read_newest_record(today_path);
    if (today_readable) {
        note_problem(s, newest.error);  // one problem per file is enough to tell
    }
    if (!newest.record) {
        day = today.addDays(-1);
        newest = read_newest_record(day_log_path(dir, day));
        note_problem(s, newest.error);
    }
    if (newest.record) {
        s.last_record =
            QDateTime(day, QTime(newest.record->minute / 60, newest.record->minute % 60));
        s.readings = newest.record->readings;
    }
    return s;
}

QString escape_label_value(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'"') {
            out += QStringLiteral("\\\"");
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QString textfile_name(QStringView logger) {
    QString safe;
    for (const QChar c : logger.left(kTextfileNameChars)) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'.' || u == u'-' || u == u'_';
        safe += keep ? c : QChar(u'_');
    }
    if (safe != logger) {
        // Another logger's name may have the same safe form ("a b/c" and
        // "a_b_c"), so a name that had to change carries a short hash of
        // itself. '+' is never kept from a name, so a name that stands as it
        // is can never look like a hashed one.
        const QByteArray hash =
            QCryptographicHash::hash(logger.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
        safe += u'+' + QString::fromLatin1(hash);
    }
    return QStringLiteral("kalmo_") + safe + QStringLiteral(".prom");
}

QByteArray exposition(QStringView logger, const Snapshot& s) {
    const QByteArray who = "logger=\"" + escape_label_value(logger).toUtf8() + '"';
    QByteArray out;
    const auto family = [&out](const char* name, const char* help) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n";
    };
    const auto channel = [&who](int k) {
        return '{' + who + ",channel=\"T" + QByteArray::number(k + 1) + "\"}";
    };

    family("kalmo_temperature_celsius",
           "Temperature of a channel in the newest day-log record, for channels with a valid "
           "reading.");
    if (s.last_record) {
        for (int k = 0; k < 9; ++k) {
            if (s.readings[k]) {
                out += "kalmo_temperature_celsius" + channel(k) + ' ' +
                       number_text(*s.readings[k]) + '\n';
            }
        }
    }
    family("kalmo_reading_valid",
           "1 if the channel has a valid reading in the newest day-log record, else 0.");
    if (s.last_record) {
        for (int k = 0; k < 9; ++k) {
            out += "kalmo_reading_valid" + channel(k) + (s.readings[k] ? " 1\n" : " 0\n");
        }
    }
    family("kalmo_last_record_timestamp_seconds",
           "Unix time of the minute of the newest day-log record.");
    if (s.last_record) {
        out += "kalmo_last_record_timestamp_seconds{" + who + "} " +
               QByteArray::number(s.last_record->toSecsSinceEpoch()) + '\n';
    }
    family("kalmo_records_today", "Record lines in today's day log.");
    out += "kalmo_records_today{" + who + "} " + QByteArray::number(s.records_today) + '\n';
    family("kalmo_missing_records_today",
           "Minutes of today up to now without a record in today's day log.");
    out += "kalmo_missing_records_today{" + who + "} " +
           QByteArray::number(s.missing_records_today) + '\n';
    return out;
}

}  // namespace kalmo::exporter
