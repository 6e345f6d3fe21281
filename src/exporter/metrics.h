#pragma once
// What kalmo-exporter publishes: the newest record of a logger's day logs and
// today's counts, and their Prometheus text exposition. Pure apart from
// reading the day logs, and the clock comes in as an argument, so the day
// change is checked without waiting for midnight.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

namespace kalmo::exporter {

struct Snapshot {
    // Start of the newest record's minute (local time), or no value when
    // neither today's nor yesterday's day log holds a record.
    std::optional<QDateTime> last_record;
    std::array<std::optional<double>, 9> readings{};  // T1..T9; no value: no valid reading
    int records_today = 0;                            // record lines in today's day log
    int missing_records_today = 0;                    // minutes of today up to now without a record
    QStringList problems;  // day logs that exist but could not be read, and why
};

// Today's day log in `dir` (named from now's local date) gives the newest
// record; until it holds one, yesterday's does, so the readings carry on
// across midnight. A missing folder or day log is no failure: it gives no
// record. The newest record is the last record line in file order, as the
// window's chart ends with it, however long the file; a torn last line is no
// record and is passed. Today's counts are of the lines the window reads.
Snapshot take_snapshot(const QString& dir, const QDateTime& now);

// The exposition for one logger: HELP and TYPE for every family, then its
// samples, channels in order T1..T9. UTF-8.
QByteArray exposition(QStringView logger, const Snapshot& s);

// A label value as the text format wants it: backslash, double quote and
// line feed escaped.
QString escape_label_value(QStringView value);

// "kalmo_<logger>.prom" with every character outside ASCII letters, digits,
// '.', '-' and '_' replaced by '_', so no logger name can name a path, a
// hidden file or a control character; at most 200 characters of the name.
// A name that had to change for that gets "+" and eight hex digits of its
// SHA-256 added, so two loggers never share a textfile.
inline constexpr int kTextfileNameChars = 200;
QString textfile_name(QStringView logger);

}  // namespace kalmo::exporter
