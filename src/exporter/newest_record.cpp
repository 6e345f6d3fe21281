#include "exporter/newest_record.h"

#include <QFile>
#include <QFileInfo>
#include <vector>

#include "daylog/day_log_format.h"
#include "report/day_report.h"

namespace kalmo::exporter {
namespace {

// A record is 52 bytes with its line end; one chunk holds many minutes.
constexpr qint64 kChunkBytes = 16 * 1024;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

std::optional<NewestRecord> record_of(const QString& line) {
    const std::optional<int> minute = report::record_minute(line);
    if (!minute) {
        return std::nullopt;
    }
    NewestRecord r;
    r.minute = *minute;
    for (int k = 0; k < 9; ++k) {
        r.readings[k] = report::reading_value(QStringView(line).mid(5 * k, 4));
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
        const QByteArrayView whole(chunk.constData() + first, chunk.size() - first);
        std::vector<QString> lines = daylog::split_day_log_lines(whole, kChunkBytes + 1);
        if (cut_tail && !lines.empty() && !whole.isEmpty() && !is_line_end(whole.back())) {
            lines.pop_back();
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (std::optional<NewestRecord> r = record_of(*it)) {
                result.record = std::move(r);
                return result;
            }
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
