/*
 * Decides whether a report may be written to a path, then opens it in one of two ways. Standard
 * output, descriptor names and existing files that are not ordinary ones go through an FdDevice,
 * whose bytes are out as soon as they are written. Other paths go through a QSaveFile, which
 * gathers them in a temporary file until commit(). Output::open() does not ask refuse_output(), so
 * a caller must do so first. After a successful open the data goes through device(), and commit()
 * or cancel() settles a saved file.
 */
#include "report/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

namespace kalmo::report {
namespace {

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The logger's own naming, whether or not the date exists: a day-log name
// is never a report's.
bool day_log_name(const QString& file_name) {
    static const QRegularExpression name(QStringLiteral("^[0-9]{8}\\.log$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return name.match(file_name).hasMatch();
}

// A day log's seal (20261222.log.sha256): replaced by a report, the evidence
// that its day log is as it was when the day closed would be gone.
bool seal_name(const QString& file_name) {
    static const QRegularExpression name(QStringLiteral("^[0-9]{8}\\.log\\.sha256$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return name.match(file_name).hasMatch();
}

// An inode number is unique only within its file system, so the device has to match as well.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stat_path(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

// The device is open from construction on. Unbuffered sends each write straight to writeData(), so
// a failure comes back from that very write and not from a later flush.
FdDevice::FdDevice(int fd, bool owned) : fd_(fd), owned_(owned) {
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// Descriptors 1 and 2, or one named by /dev/fd/3, belong to the process and must stay open after
// the device is gone.
FdDevice::~FdDevice() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

// write() may take only part of the data: of 10000 bytes a pipe may take 4096, and the loop goes
// on with the 5904 left. The result is therefore the full size or -1, not a count in between.
qint64 FdDevice::writeData(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        // A signal came before anything was written, so the same rest is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // EPIPE is seen here only if SIGPIPE does not end the process first, as its default
            // action does.
            reader_gone_ = errno == EPIPE;
            setErrorString(system_error(errno));
            return -1;
        }
        done += n;
    }
    return done;
}

std::optional<int> descriptor_path(const QString& path) {
    if (path == u"/dev/stdout") {
        return 1;
    }
    if (path == u"/dev/stderr") {
        return 2;
    }
    static const QRegularExpression fd_path(
        QStringLiteral("^(?:/dev/fd|/proc/self/fd|/proc/thread-self/fd)/([0-9]{1,6})$"));
    // cleanPath() first reduces spellings such as /dev//fd/./3 to /dev/fd/3. Six digits at most
    // fit an int, and whether the descriptor is open is not looked at.
    const QRegularExpressionMatch m = fd_path.match(QDir::cleanPath(path));
    if (m.hasMatch()) {
        return m.captured(1).toInt();
    }
    return std::nullopt;
}

// Goes from names to identity. The name tests also cover a file that does not exist yet; the later
// ones compare device and inode, so another spelling of the path or a hard link is recognised too.
std::optional<QString> refuse_output(const QString& path, const std::vector<QString>& inputs,
                                     const QString& range_dir, const QString& site_file) {
    const QString shown = path == u"-" ? QStringLiteral("standard output") : u'\'' + path + u'\'';
    if (path != u"-" && day_log_name(QFileInfo(path).fileName())) {
        return QStringLiteral("%1 has a day log's name: a report never takes a day log's place")
            .arg(shown);
    }
    if (path != u"-" && seal_name(QFileInfo(path).fileName())) {
        return QStringLiteral("%1 has a day log's seal's name: a report never takes a seal's place")
            .arg(shown);
    }
    struct stat out {};
    bool exists = false;
    if (path == u"-" || descriptor_path(path)) {
        // The shell may have redirected standard output into a day log, so the file behind the
        // descriptor is examined, not the name.
        exists = ::fstat(path == u"-" ? 1 : *descriptor_path(path), &out) == 0;
    } else {
        exists = stat_path(path, out);
        if (exists && S_ISREG(out.st_mode)) {
            // stat() has followed any links, so report.txt pointing at 20261222.log looks like an
            // ordinary file here; only the resolved path shows the day log's name.
            const QString target = QFileInfo(path).canonicalFilePath();
            if (day_log_name(QFileInfo(target).fileName())) {
                return QStringLiteral("%1 leads to the day log '%2'").arg(shown, target);
            }
            if (seal_name(QFileInfo(target).fileName())) {
                return QStringLiteral("%1 leads to the seal '%2'").arg(shown, target);
            }
        }
    }
    if (!exists || !S_ISREG(out.st_mode)) {
        return std::nullopt;  // a FIFO or a device holds no day log
    }
    for (const QString& in : inputs) {
        struct stat st {};
        if (stat_path(in, st) && same_file(st, out)) {
            return QStringLiteral("%1 is the day log '%2'").arg(shown, in);
        }
    }
    // The site file is read before any output is opened, and replaced it
    // would be lost.
    if (struct stat st{}; !site_file.isEmpty() && stat_path(site_file, st) && same_file(st, out)) {
        return QStringLiteral("%1 is the site file '%2'").arg(shown, site_file);
    }
    if (!range_dir.isEmpty()) {
        // A hard link to a day log of the folder, under another name.
        const QDir dir(range_dir);
        // The pattern only narrows the listing: it also lets notes123.log through, so
        // day_log_name() still has to ask for eight digits.
        for (const QString& name :
             dir.entryList({QStringLiteral("????????.log")}, QDir::Files | QDir::Hidden)) {
            struct stat st {};
            if (day_log_name(name) && stat_path(dir.filePath(name), st) && same_file(st, out)) {
                return QStringLiteral("%1 is the day log '%2'").arg(shown, dir.filePath(name));
            }
        }
    }
    return std::nullopt;
}

bool Output::open(const QString& path, QString& error) {
    path_ = path;
    const std::optional<int> fd = path == u"-" ? std::optional<int>(1) : descriptor_path(path);
    if (fd) {
        // Written into, as the shell's redirection left it.
        auto dev = std::make_unique<FdDevice>(*fd, false);
        fd_ = dev.get();
        device_ = std::move(dev);
        return true;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // A name that cannot be examined, such as one that does not exist yet, falls through to
    // QSaveFile, which reports its own error.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = QStringLiteral("cannot write '%1': it is a folder").arg(path);
            return false;
        }
        if (S_ISBLK(st.st_mode)) {
            error = QStringLiteral("cannot write '%1': it is a disk (a block device)").arg(path);
            return false;
        }
        // A FIFO, a character device or a socket: written into, never
        // replaced, never created. Opening a FIFO waits for its reader.
        const int out = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            error = QStringLiteral("cannot write '%1': %2").arg(path, system_error(errno));
            return false;
        }
        auto dev = std::make_unique<FdDevice>(out, true);
        fd_ = dev.get();
        device_ = std::move(dev);
        return true;
    }
    auto save = std::make_unique<QSaveFile>(path);
    if (!save->open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write '%1': %2").arg(path, save->errorString());
        return false;
    }
    // save_ only points into what device_ owns, so the two must be changed together, as cancel()
    // does.
    save_ = save.get();
    device_ = std::move(save);
    return true;
}

bool Output::commit(QString& error) {
    // A saved file is closed once committed, and QSaveFile refuses to commit a closed file, so a
    // repeated call is kept from it.
    if (save_ != nullptr && save_->isOpen()) {
        if (!save_->commit()) {
            error = QStringLiteral("cannot write '%1': %2").arg(path_, save_->errorString());
            return false;
        }
        return true;
    }
    return true;  // written straight through, each write checked
}

// Does nothing for a descriptor, whose bytes cannot be called back. For a saved file device_ is
// emptied, so device() must not be used afterwards.
void Output::cancel() {
    if (save_ != nullptr && save_->isOpen()) {
        // The temporary file goes; what was at the name stays.
        save_->cancelWriting();
        device_.reset();
        save_ = nullptr;
    }
}

bool Output::reader_gone() const {
    return fd_ != nullptr && fd_->reader_gone();
}

}  // namespace kalmo::report
