#pragma once
// The newest record of a day log, read from the end of the file: a record is
// written every minute at the end, so the last record line is within the
// last few lines, however long the file has grown before it (blank lines, a
// second day's worth of records, junk). The window reads only the first 1500
// lines; the exporter must not stop at that line, or its timestamp would
// freeze and a false stale alert would follow.

#include <QString>
#include <array>
#include <optional>

namespace kalmo::exporter {

struct NewestRecord {
    int minute = 0;                                   // hour x 60 + minute
    std::array<std::optional<double>, 9> readings{};  // T1..T9; no value: no valid reading
};

struct NewestRecordResult {
    std::optional<NewestRecord> record;  // no value: no record line in the file
    bool missing = false;                // no such file: no failure, just no record
    QString error;                       // why it could not be read, naming the file
};

// The last record line of the file at `path`, in file order, with the same
// line rules as the window (CR LF, LF or a lone CR end a line; a torn last
// line that is no record is passed over). Reads backwards in chunks, so a
// normal day log costs one small read. Refuses what is no regular file, so a
// FIFO or a device never blocks the exporter.
NewestRecordResult read_newest_record(const QString& path);

}  // namespace kalmo::exporter
