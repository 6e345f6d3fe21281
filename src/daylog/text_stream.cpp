#include "daylog/text_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kalmo::daylog {
namespace {

// No controlling terminal from a device, no wait on a FIFO without a writer,
// nothing inherited by a child process.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int open_existing(const QByteArray& name, int access) {
    int fd;
    do {
        fd = ::open(name.constData(), access | kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int create_new(const QByteArray& name, int access) {
    int fd;
    do {
        fd = ::open(name.constData(), access | kOpenFlags | O_CREAT | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new file is only durable once the directory entry naming it is.
void sync_folder(const QString& folder) {
    const QByteArray path = folder.isEmpty() ? QByteArray(".") : QFile::encodeName(folder);
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

bool TextStream::open(const QString& folder, const QString& filename, Mode mode) {
    close();
    error_ = 0;
    if (!safe_day_log_name(filename)) {
        error_ = EINVAL;
        return false;
    }
    // The folder comes from the program, never from outside; the name is a
    // bare one, checked above.
    const QByteArray name =
        QFile::encodeName(folder.isEmpty() ? filename : folder + u'/' + filename);
    // Appending also reads, to see whether the last line was torn; a file we
    // may write but not read is still appended to.
    const int access = mode == Mode::Reading ? O_RDONLY : O_RDWR | O_APPEND;
    int fd = -1;
    bool created = false;
    bool readable = true;
    // Missing: create it. Someone else creating it meanwhile is fine: then
    // the second round opens theirs.
    for (int round = 0; round < 2; ++round) {
        readable = true;
        fd = open_existing(name, access);
        if (fd < 0 && errno == EACCES && mode == Mode::Appending) {
            fd = open_existing(name, O_WRONLY | O_APPEND);
            readable = false;
        }
        if (fd >= 0 || errno != ENOENT) {
            break;
        }
        fd = create_new(name, access);
        if (fd >= 0 || errno != EEXIST) {
            created = fd >= 0;
            readable = true;
            break;
        }
    }
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    if (created) {
        sync_folder(folder);
    }
    fd_ = fd;
    mode_ = mode;
    can_read_tail_ = mode == Mode::Appending && readable;
    pos_ = end_ = buf_.data();
    eof_ = false;
    scanner_ = DayLogScanner();
    have_ahead_ = false;
    return true;
}

void TextStream::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TextStream::fill() {
    const std::size_t want = std::min(buf_.size(), scanner_.bytes_left());
    if (fd_ < 0 || mode_ != Mode::Reading || eof_ || want == 0) {
        eof_ = true;
        return false;
    }
    ssize_t n;
    do {
        n = ::read(fd_, buf_.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        eof_ = true;  // the end, or an error (EISDIR, EIO, EAGAIN): no more lines
        return false;
    }
    pos_ = buf_.data();
    end_ = pos_ + n;
    return true;
}

bool TextStream::advance() {
    for (;;) {
        if (scanner_.next(pos_, end_, ahead_)) {
            return true;
        }
        if (scanner_.done() || !fill()) {
            return scanner_.last(ahead_);  // a last line without its end
        }
    }
}

bool TextStream::at_end_of_stream() {
    if (!have_ahead_) {
        have_ahead_ = advance();
    }
    return !have_ahead_;
}

QString TextStream::read_line() {
    QString line;
    read_line(line);
    return line;
}

void TextStream::read_line(QString& line) {
    // Emptied, not cleared, so that it keeps its storage.
    line.resize(0);
    DayLogLine scanned;
    if (read_line(scanned)) {
        line.append(scanned.text());
    }
}

bool TextStream::read_line(DayLogLine& line) {
    if (at_end_of_stream()) {
        return false;
    }
    line = ahead_;
    have_ahead_ = false;
    return true;
}

bool TextStream::tail_is_line_end(long long size) const {
    if (size == 0 || !can_read_tail_) {
        return true;  // nothing to end, or no way to look
    }
    char last = 0;
    ssize_t n;
    do {
        n = ::pread(fd_, &last, 1, size - 1);
    } while (n < 0 && errno == EINTR);
    return n != 1 || last == '\n' || last == '\r';
}

bool TextStream::write_line(QStringView text) {
    error_ = 0;
    if (fd_ < 0 || mode_ != Mode::Appending) {
        error_ = EBADF;
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        return false;
    }
    // Only a regular file has a size to keep and to cut back to (a device
    // such as /dev/full has none).
    const bool regular = S_ISREG(st.st_mode);
    const long long before = regular ? st.st_size : 0;

    QByteArray bytes;
    if (regular && !tail_is_line_end(before)) {
        bytes = "\r\n";
    }
    bytes += encode_record(text);

    // One write for the whole record: it is in the file entirely or not at
    // all. A write the system cuts short is carried on, so that it either
    // completes or fails with the reason (no space left, the size limit).
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    bool ok = done == bytes.size();
    if (ok) {
        // Devices and pipes cannot sync; that is not a lost record.
        ok = ::fdatasync(fd_) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
        if (!ok) {
            error_ = errno;
        }
    }
    if (!ok && regular) {
        // A short write (disk full, file-size limit) or a record that did not
        // reach the disk: leave the file as it was.
        int r;
        do {
            r = ::ftruncate(fd_, before);
        } while (r < 0 && errno == EINTR);
    }
    return ok;
}

QString start_folder() {
    // get_current_dir_name() gives $PWD when it names the working directory
    // (so a folder reached through a link is kept by the name the user
    // chose), else what getcwd() says.
    char* path = ::get_current_dir_name();
    if (!path) {
        return {};
    }
    const QString folder = QFile::decodeName(path);
    std::free(path);
    return folder;
}

QString failure_reason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("no space left");
        case EROFS:
            return QStringLiteral("read-only");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("no such folder");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        case EFBIG:
            return QStringLiteral("the file has reached its size limit");
        case EISDIR:
            return QStringLiteral("a folder has the day log's name");
        case 0:
            return QStringLiteral("unknown reason");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

}  // namespace kalmo::daylog
