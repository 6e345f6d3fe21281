/*
 * Takes a snapshot of the day-log folder, turns it into exposition text and hands that to the
 * caller, the server and the textfile, whichever are present. Between calls a Publisher keeps the
 * last text written and the last notice of each kind, so unchanged text is not written again and a
 * lasting problem is printed once. Signal handling is separate: signals arrive through a
 * descriptor watched by the event loop, so the reaction runs as ordinary code between events.
 */
#include "exporter/publisher.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>

#include "exporter/metrics.h"
#include "exporter/server.h"

namespace kalmo::exporter {

void print_error(const QString& message) {
    std::fprintf(stderr, "kalmo-exporter: %s\n", message.toLocal8Bit().constData());
}

Publisher::Publisher(QString dir, QString logger, QString textfile, MetricsServer* server)
    : dir_(std::move(dir)),
      logger_(std::move(logger)),
      textfile_(std::move(textfile)),
      server_(server) {}

bool Publisher::publish(QByteArray* text_out) {
    const Snapshot s = take_snapshot(dir_, QDateTime::currentDateTime());
    QStringList problems = s.problems;
    if (!QFileInfo(dir_).isDir()) {
        problems.prepend(
            QStringLiteral("day-log folder '%1' does not exist (yet); no record to publish")
                .arg(dir_));
    }
    // All problems form one notice, so a change in any of them prints the whole list again, and
    // recovery is told only when none is left.
    tell(read_notice_, problems.join(QStringLiteral("; ")),
         QStringLiteral("day logs in '%1' read again").arg(dir_));

    const QByteArray text = exposition(logger_, s);
    if (text_out) {
        *text_out = text;
    }
    if (server_) {
        server_->set_exposition(text);
    }
    bool written = true;
    if (!textfile_.isEmpty() && text != written_) {
        written = write_textfile(text);
    }
    // False does not mean nothing went out: with the folder missing, the text is still published,
    // without a last record.
    return written && problems.isEmpty();
}

bool Publisher::write_textfile(const QByteArray& text) {
    // QSaveFile writes a temporary file beside the target and renames it
    // over the target, so a scrape never reads half a file; the temporary
    // name does not end in .prom, so the collector skips it.
    QSaveFile file(textfile_);
    QString error;
    // The order matters: commit() does the rename, so after a failed open or short write the old
    // textfile stays in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("cannot write '%1': %2").arg(textfile_, file.errorString());
    } else {
        // Set only after a successful commit, so a failed write is tried again at the next
        // publish() even if the text is the same.
        written_ = text;
    }
    tell(write_notice_, error, QStringLiteral("'%1' written again").arg(textfile_));
    return error.isEmpty();
}

void Publisher::tell(QString& last, const QString& notice, const QString& recovered) {
    // Both start empty, so a first run without problems prints nothing. The notices "", "A", "A",
    // "" print "A" once, then `recovered`.
    if (notice == last) {
        return;
    }
    print_error(notice.isEmpty() ? recovered : notice);
    last = notice;
}

// The same set serves for blocking the signals and for signalfd, so the two cannot differ.
sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void handle_signals(QCoreApplication& app, std::function<void()> reload) {
    const sigset_t set = handled_signals();
    // Non-blocking, so that the read loop below ends once no signal is pending instead of stalling
    // the event loop.
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app,
                     [&app, fd, reload = std::move(reload)] {
                         signalfd_siginfo info;
                         bool hang_up = false;
                         bool stop = false;
                         // Everything pending is read before acting, so a SIGHUP that arrives
                         // together with SIGTERM leads to a stop without a reload.
                         while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                             (info.ssi_signo == SIGHUP ? hang_up : stop) = true;
                         }
                         if (stop) {
                             app.quit();
                         } else if (hang_up && reload) {
                             reload();
                         }
                     });
}

}  // namespace kalmo::exporter
