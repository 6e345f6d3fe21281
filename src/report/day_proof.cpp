/*
 * Hashes day logs with SHA-256 and asks daylog::seal_state whether each still matches its seal.
 * The digest comes either from the file, read in pieces by add_file, or from bytes the caller
 * already holds; bytes that reach kMaxReadBytes send the work back to the file. Failures travel as
 * an empty digest, with the reason in DayProof::error. The last two functions put the verdict into
 * words.
 */
#include "report/day_proof.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kalmo::report {
namespace {

// libcrypto's SHA-256 rather than QCryptographicHash: Qt 6.4 hashes with its
// own portable code at about 240 MB/s here, libcrypto with the processor's
// SHA instructions at about 1.8 GB/s, and a year's report hashes every day
// log it reads (116 ms against 16 ms for a year of full day logs).
struct Digest {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    // This initialiser reads ctx, so ctx must stay declared before it. Once ok is false it stays
    // false: later steps are passed over and result() comes out empty.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    void add(const char* data, std::size_t n) {
        ok = ok && EVP_DigestUpdate(ctx.get(), data, n) == 1;
    }
    // The digest's 32 bytes; empty when it could not be worked out.
    QByteArray result() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // Finalising ends the context's run, so result() is called once, after the last add().
        ok = ok && EVP_DigestFinal_ex(ctx.get(), md, &n) == 1;
        return ok ? QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(n))
                  : QByteArray();
    }
};

QByteArray sha256(QByteArrayView bytes) {
    Digest d;
    d.add(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return d.result();
}

// The whole file into the digest.
bool add_file(const QString& path, Digest& d, qint64& size, QString& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check for a regular
    // file then turns it away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The text is made before the close, which may change errno.
            error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        d.add(buf, static_cast<std::size_t>(n));
        // Counts the bytes hashed instead of taking st_size, so size and digest describe the same
        // bytes even if the log grows during the read.
        size += n;
    }
    ::close(fd);
    return true;
}

}  // namespace

DayProof prove_day_log(const QString& path) {
    DayProof p;
    Digest d;
    if (!add_file(path, d, p.size, p.error)) {
        // The seal is asked about even when the file could not be read, with an empty digest in
        // place of the real one; p.error already holds the reason.
        p.seal = daylog::seal_state(path, {});
        return p;
    }
    const QByteArray digest = d.result();
    p.sha256 = digest.toHex();
    // add_file does not report a hashing failure; it shows only here, as an empty digest. The size
    // stays filled in.
    if (p.sha256.isEmpty()) {
        p.error = QStringLiteral("the digest could not be worked out");
    }
    p.seal = daylog::seal_state(path, digest);
    return p;
}

DayProof prove_day_log(const QString& path, QByteArrayView bytes_read) {
    if (static_cast<std::size_t>(bytes_read.size()) >= daylog::kMaxReadBytes) {
        return prove_day_log(path);  // there may be more of it
    }
    DayProof p;
    p.size = bytes_read.size();
    const QByteArray digest = sha256(bytes_read);
    p.sha256 = digest.toHex();
    if (p.sha256.isEmpty()) {
        p.error = QStringLiteral("the digest could not be worked out");
    }
    p.seal = daylog::seal_state(path, digest);
    return p;
}

// Empty input still gives 64 digits; an empty result means the hashing itself failed.
QByteArray sha256_hex(QByteArrayView bytes) {
    return sha256(bytes).toHex();
}

daylog::SealState check_seal(const QString& day_log_path, QByteArrayView bytes_read) {
    // Asked first so that a day log without a seal is never hashed.
    if (!daylog::has_seal(day_log_path)) {
        return daylog::SealState::not_sealed;
    }
    if (static_cast<std::size_t>(bytes_read.size()) >= daylog::kMaxReadBytes) {
        return prove_day_log(day_log_path).seal;  // there may be more of it
    }
    return daylog::seal_state(day_log_path, sha256(bytes_read));
}

// The switch has no default, so a compiler can warn when a new state is left out; not_sealed falls
// through to the last return.
QString seal_text(daylog::SealState state) {
    switch (state) {
        case daylog::SealState::unchanged:
            return QStringLiteral("sealed, unchanged");
        case daylog::SealState::changed:
            return QStringLiteral("changed after it was sealed");
        case daylog::SealState::not_sealed:
            break;
    }
    return QStringLiteral("not sealed");
}

QString seal_word(daylog::SealState state) {
    switch (state) {
        case daylog::SealState::unchanged:
            return QStringLiteral("unchanged");
        case daylog::SealState::changed:
            return QStringLiteral("changed");
        case daylog::SealState::not_sealed:
            break;
    }
    return QStringLiteral("not sealed");
}

}  // namespace kalmo::report
