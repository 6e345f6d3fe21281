#pragma once
// A day log's seal: YYYYMMDD.log.sha256 beside it, in the layout sha256sum
// writes and `sha256sum -c` checks ("<64 lowercase hex>  YYYYMMDD.log\n"),
// so an archive can be verified with no program of ours. Pure: Qt Core only.

#include <QString>

namespace kalmo::daylog {

enum class SealState { not_sealed, unchanged, changed };

// The seal's path: the day log's with ".sha256" after it.
QString seal_path(const QString& day_log_path);

// Whether the day log is as it was when sealed. A seal that cannot be read
// as one, or a day log that cannot be read, counts as changed: it no longer
// vouches for the file.
SealState seal_state(const QString& day_log_path);

}  // namespace kalmo::daylog
