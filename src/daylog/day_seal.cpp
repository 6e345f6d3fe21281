#include "daylog/day_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <variant>

namespace kalmo::daylog {
namespace {

// A seal is one short line; anything much longer is not one of ours.
constexpr qint64 kMaxSealBytes = 4096;

bool lexists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The digest of one line of a seal for `file_name`, as sha256sum -c reads
// it: 64 hex digits, a blank, a blank or "*" (binary mode), the name.
std::optional<QByteArray> entry_digest(QByteArrayView line, QByteArrayView file_name) {
    if (line.size() != 66 + file_name.size()) {
        return std::nullopt;
    }
    for (int i = 0; i < 64; ++i) {
        if (!is_hex(line[i])) {
            return std::nullopt;
        }
    }
    if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*') || line.sliced(66) != file_name) {
        return std::nullopt;
    }
    return QByteArray::fromHex(line.first(64).toByteArray());
}

// The digest a seal's text holds for `file_name`. It is read as leniently as
// sha256sum -c reads it, so that the two never disagree on a seal a copy or a
// text editor has touched: CR LF line ends, blanks before a line and empty
// lines are all right, and the line may stand more than once. Any other line,
// or lines with different digests, and no value: such a seal proves nothing.
std::optional<QByteArray> sealed_digest(const QByteArray& text, const QByteArray& file_name) {
    std::optional<QByteArray> digest;
    for (const QByteArray& piece : text.split('\n')) {
        QByteArrayView line(piece);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
            line = line.sliced(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        const auto entry = entry_digest(line, file_name);
        if (!entry || (digest && *digest != *entry)) {
            return std::nullopt;
        }
        digest = entry;
    }
    return digest;
}

// The digest the seal beside a day log holds, or, when it holds none, the
// verdict: not_sealed without a seal, changed for one that cannot be read or
// is not one of this day log's. One open and one read, as a day log is
// read: a year's report reads 365 of them.
std::variant<SealState, QByteArray> read_seal(const QString& day_log_path) {
    const QString seal = seal_path(day_log_path);
    // Not blocking: a FIFO put in a seal's place is no seal, and no reason to
    // wait for a writer.
    const int fd = ::open(QFile::encodeName(seal).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A link whose seal is gone still says the day was sealed.
        return errno == ENOENT && !lexists(seal) ? SealState::not_sealed : SealState::changed;
    }
    char buf[kMaxSealBytes + 1];
    ssize_t n = 0;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0 || n > kMaxSealBytes) {
        return SealState::changed;
    }
    auto digest =
        sealed_digest(QByteArray(buf, n), QFile::encodeName(QFileInfo(day_log_path).fileName()));
    if (!digest) {
        return SealState::changed;
    }
    return *std::move(digest);
}

void sync_folder_of(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

QString seal_path(const QString& day_log_path) {
    return day_log_path + QStringLiteral(".sha256");
}

std::optional<QByteArray> file_sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return hash.result();
}

QByteArray seal_text(QByteArrayView sha256, QStringView file_name) {
    return sha256.toByteArray().toHex() + "  " + QFile::encodeName(file_name.toString()) + '\n';
}

bool has_seal(const QString& day_log_path) {
    return lexists(seal_path(day_log_path));
}

SealState seal_state(const QString& day_log_path) {
    const auto sealed = read_seal(day_log_path);
    if (const auto* verdict = std::get_if<SealState>(&sealed)) {
        return *verdict;
    }
    // The day log is hashed only once there is a seal to hold it to.
    const auto now = file_sha256(day_log_path);
    return now && *now == std::get<QByteArray>(sealed) ? SealState::unchanged : SealState::changed;
}

SealState seal_state(const QString& day_log_path, QByteArrayView sha256) {
    const auto sealed = read_seal(day_log_path);
    if (const auto* verdict = std::get_if<SealState>(&sealed)) {
        return *verdict;
    }
    return !sha256.isEmpty() && sha256 == std::get<QByteArray>(sealed) ? SealState::unchanged
                                                                       : SealState::changed;
}

SealOutcome write_seal(const QString& day_log_path) {
    const QString seal = seal_path(day_log_path);
    if (lexists(seal)) {
        return {SealWrite::already_sealed, {}};
    }
    const auto digest = file_sha256(day_log_path);
    if (!digest) {
        return {SealWrite::failed, QStringLiteral("the day log cannot be read")};
    }
    QSaveFile file(seal);
    const QByteArray text = seal_text(*digest, QFileInfo(day_log_path).fileName());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return {SealWrite::failed, file.errorString()};
    }
    // The rename is only durable once the folder entry is.
    sync_folder_of(seal);
    return {SealWrite::written, {}};
}

}  // namespace kalmo::daylog
