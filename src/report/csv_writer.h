#pragma once
// The readings as CSV for a spreadsheet: a row per minute with a record, in
// the order of the day's clock, written in large pieces as the days stream.

#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <array>

#include "report/day_scan.h"

namespace kalmo::report {

// One line of the CSV: "2026-12-22T14:07,23.5,,22.9,..." (RFC 4180, CR LF).
// Rows go to `out` in large writes; an empty field is a channel without a
// reading.
class CsvWriter {
public:
    // With `utc`, the times are UTC and the header says "time (UTC)".
    CsvWriter(QIODevice& out, const std::array<bool, 9>& channels, bool utc = false);
    bool header();
    bool day(QDate date, const DayScan& scan);
    bool finish();
    qint64 rows() const { return rows_; }

private:
    bool flush();
    QIODevice& out_;
    std::array<bool, 9> channels_;
    bool utc_ = false;
    QByteArray buf_;  // filled up to used_, then written in one go
    qsizetype used_ = 0;
    qint64 rows_ = 0;
};

}  // namespace kalmo::report
