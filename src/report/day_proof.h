#pragma once
// What proves which day logs a report read: each one's size, lines and
// SHA-256, and whether it is as it was when its day was sealed.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "daylog/day_log_scan.h"
#include "daylog/day_seal.h"

namespace kalmo::report {

struct DayProof {
    qint64 size = 0;
    QByteArray sha256;  // 64 lowercase hex digits; empty when it could not be read
    daylog::SealState seal = daylog::SealState::not_sealed;
    QString error;  // why the digest is missing
};

// The size and SHA-256 (lowercase hex) of the whole day log at `path`, the
// digest sha256sum gives, and its seal's verdict. Reads the file in pieces,
// however long it is.
DayProof prove_day_log(const QString& path);
// The same for a day log stream_days has just read, from the bytes read;
// the file is read again only when it is longer than that.
DayProof prove_day_log(const QString& path, QByteArrayView bytes_read);

// The SHA-256 of bytes in memory, as 64 lowercase hex digits.
QByteArray sha256_hex(QByteArrayView bytes);

// The seal's verdict on a day log stream_days has just read: its digest
// from the bytes read, the file read again only when it is longer than that.
// not_sealed without a seal, at the cost of one stat.
daylog::SealState check_seal(const QString& day_log_path, QByteArrayView bytes_read);

// "sealed, unchanged", "changed after it was sealed", "not sealed".
QString seal_text(daylog::SealState state);
// The same for the figures: "unchanged", "changed", "not sealed".
QString seal_word(daylog::SealState state);

}  // namespace kalmo::report
