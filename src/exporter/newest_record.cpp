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

// Where the whole lines of a chunk that ends at a line end (or the end of the
// file) begin. The chunk that begins the file is all whole lines. Any other
// chunk's first line may have begun in the chunk before, so its whole lines
// start after its first line end; there are none (-1) when it has no line
// end, or only one as its last byte: the middle or the end of a line longer
// than a chunk, which is no record.
qsizetype whole_lines_start(const QByteArray& chunk, bool begins_file) {
    if (begins_file) {
        return 0;
    }
    const char* p = chunk.constData();
    const char* e = daylog::find_line_end(p, p + chunk.size());
    if (e == p + chunk.size()) {
        return -1;
    }
    qsizetype first = (e - p) + 1;
    if (*e == '\r' && first < chunk.size() && chunk[first] == '\n') {
        ++first;
    }
    return first == chunk.size() ? -1 : first;
}

// The last record among the whole lines of `whole`, read past the window's
// limits. With `cut_tail`, the bytes after its last line end begin a line
// that goes on in the next chunk, which was read already: they are none.
std::optional<NewestRecord> last_record(QByteArrayView whole, bool cut_tail) {
    if (cut_tail) {
        while (!whole.isEmpty() && !is_line_end(whole.back())) {
            whole.chop(1);
        }
    }
    // The lines point into `whole`, so the last record's stays valid.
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
    if (newest_minute < 0) {
        return std::nullopt;
    }
    return record_of(newest, newest_minute);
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
    const auto cannot_read = [&] {
        result.error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return result;
    };
    if (!file.open(QIODevice::ReadOnly)) {
        return cannot_read();
    }

    // Chunk by chunk from the end. `end` is always just after a line end, or
    // the end of the file. `cut_tail` says the bytes at `end` continue a line
    // that began before it: the last piece of such a chunk is no line of its
    // own.
    qint64 end = file.size();
    bool cut_tail = false;
    while (end > 0) {
        const qint64 start = std::max<qint64>(0, end - kChunkBytes);
        if (!file.seek(start)) {
            return cannot_read();
        }
        const QByteArray chunk = file.read(end - start);
        if (chunk.size() != end - start) {
            return cannot_read();
        }
        const qsizetype first = whole_lines_start(chunk, start == 0);
        if (first < 0) {
            end = start;
            cut_tail = true;
            continue;
        }
        if (auto r = last_record(QByteArrayView(chunk).sliced(first), cut_tail)) {
            result.record = r;
            return result;
        }
        cut_tail = false;
        end = start + first;
    }
    return result;
}

}  // namespace kalmo::exporter
