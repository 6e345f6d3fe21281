#include "exporter/newest_record.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

#include "daylog/day_log_format.h"
#include "daylog/day_log_scan.h"

namespace kalmo::exporter {
namespace {

// A record is 52 bytes with its line end; one chunk holds many minutes.
constexpr qint64 kChunkBytes = 16 * 1024;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

NewestRecord record_of(const daylog::DayLogLine& line, int minute) {
    NewestRecord r;
    r.minute = minute;
    for (int k = 0; k < 9; ++k) {
        if (const daylog::Reading reading = line.reading(k + 1); reading.valid) {
            r.readings[static_cast<std::size_t>(k)] = reading.value();
        }
    }
    return r;
}

}  // namespace

NewestRecordResult read_newest_record(const QString& path) {
    NewestRecordResult result;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        result.missing = true;
        return result;
    }
    if (!info.isFile()) {
        result.error = QStringLiteral("'%1' is no regular file").arg(path);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return result;
    }

    // `end` is always just after a line end, or the end of the file, so the
    // bytes before it are whole lines but perhaps the first. `cut_tail` says
    // the bytes at `end` continue a line that began before it: the last
    // piece of such a chunk is no line of its own.
    qint64 end = file.size();
    bool cut_tail = false;
    while (end > 0) {
        const qint64 start = std::max<qint64>(0, end - kChunkBytes);
        if (!file.seek(start)) {
            result.error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
            return result;
        }
        const QByteArray chunk = file.read(end - start);
        if (chunk.size() != end - start) {
            result.error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
            return result;
        }
        // Unless the chunk begins the file, its first line may have begun in
        // the chunk before: that piece is read with the previous chunk.
        qsizetype first = 0;
        if (start > 0) {
            const char* p = chunk.constData();
            const char* e = daylog::find_line_end(p, p + chunk.size());
            if (e == p + chunk.size()) {
                // No line end at all: the middle of a line longer than a
                // chunk, which is no record.
                end = start;
                cut_tail = true;
                continue;
            }
            first = (e - p) + 1;
            if (*e == '\r' && first < chunk.size() && chunk[first] == '\n') {
                ++first;
            }
            if (first == chunk.size()) {
                // The one line end is the chunk's last: the line before it
                // is longer than a chunk, so it is no record either.
                end = start;
                cut_tail = true;
                continue;
            }
        }
        QByteArrayView whole(chunk.constData() + first, chunk.size() - first);
        if (cut_tail) {
            // The bytes after the last line end begin a line read with the
            // chunk after this one.
            while (!whole.isEmpty() && !is_line_end(whole.back())) {
                whole.chop(1);
            }
        }
        // Every line of the chunk, past the window's limits; the lines point
        // into it, so the last record's stays valid.
        daylog::DayLogLine newest;
        int newest_minute = -1;
        daylog::scan_day_log_lines(
            whole,
            [&](const daylog::DayLogLine& line) {
                if (const int minute = line.record_minute(); minute >= 0) {
                    newest = line;
                    newest_minute = minute;
                }
            },
            {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max()});
        if (newest_minute >= 0) {
            result.record = record_of(newest, newest_minute);
            return result;
        }
        if (start == 0) {
            break;
        }
        cut_tail = first > 0 && !is_line_end(chunk[first - 1]);
        end = start + first;
    }
    return result;
}

}  // namespace kalmo::exporter
