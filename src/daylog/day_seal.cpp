#include "daylog/day_seal.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace kalmo::daylog {
namespace {

// A seal is one line; anything much longer is not one.
constexpr qint64 kMaxSealBytes = 4096;

}  // namespace

QString seal_path(const QString& day_log_path) {
    return day_log_path + QStringLiteral(".sha256");
}

SealState seal_state(const QString& day_log_path) {
    QFile seal(seal_path(day_log_path));
    if (!seal.exists()) {
        return SealState::not_sealed;
    }
    if (!seal.open(QIODevice::ReadOnly)) {
        return SealState::changed;
    }
    const QByteArray line = seal.read(kMaxSealBytes).trimmed();
    // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
    const QByteArray want = line.left(64).toLower();
    const QByteArray name = line.mid(66);
    if (line.size() < 67 || line.at(64) != ' ' || (line.at(65) != ' ' && line.at(65) != '*') ||
        QString::fromUtf8(name) != QFileInfo(day_log_path).fileName()) {
        return SealState::changed;
    }
    QFile log(day_log_path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!log.open(QIODevice::ReadOnly) || !hash.addData(&log)) {
        return SealState::changed;
    }
    return hash.result().toHex() == want ? SealState::unchanged : SealState::changed;
}

}  // namespace kalmo::daylog
