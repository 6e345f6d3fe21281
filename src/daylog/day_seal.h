#pragma once
// The seal of a closed day: YYYYMMDD.log.sha256 beside the day log, holding
// the SHA-256 of the day log as it was when its day ended, in the layout
// that `sha256sum -c` checks ("<64 hex digits>  YYYYMMDD.log" and a line
// end), so anyone can verify an archive with no program of ours. A seal
// catches a day log changed afterwards by accident (saved from a
// spreadsheet, edited by hand); it is no protection against someone who
// means to forge a record, who can write a new seal as easily. Qt Core only.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace kalmo::daylog {

enum class SealState {
    not_sealed,  // no seal beside the day log
    unchanged,   // the day log is as it was when sealed
    changed,     // it is not, or the seal is not one of this day log
};

// The seal's path for a day log's path: the same with ".sha256" added.
QString seal_path(const QString& day_log_path);

// Whether a seal lies beside the day log, without reading it (a link to a
// seal that is gone counts): one lstat.
bool has_seal(const QString& day_log_path);

// Whether the day log at `day_log_path` still matches its seal. A seal that
// cannot be read, is not in the layout above, names another file, or whose
// day log is gone counts as changed: the evidence no longer holds.
SealState seal_state(const QString& day_log_path);

// The same verdict for a day log whose SHA-256 (32 bytes) the caller has
// already worked out from its bytes; empty when they could not be read.
SealState seal_state(const QString& day_log_path, QByteArrayView sha256);

// The SHA-256 of a file's bytes; no value when it cannot be read.
std::optional<QByteArray> file_sha256(const QString& path);

// The seal's text: the digest in lowercase hex, two blanks, the day log's
// file name (no folder: the check is run in the folder), LF.
QByteArray seal_text(QByteArrayView sha256, QStringView file_name);

// Writes the seal of the day log at `day_log_path`, complete before it
// appears (a temporary file renamed into place, then the folder synced).
// An existing seal is never replaced.
enum class SealWrite { written, already_sealed, failed };
struct SealOutcome {
    SealWrite what = SealWrite::failed;
    QString error;  // why it failed, for the journal
};
SealOutcome write_seal(const QString& day_log_path);

}  // namespace kalmo::daylog
