// kalmo-exporter: the newest day-log record of a logger in the Prometheus
// text format, as a textfile for the node exporter or on its own /metrics.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>

#include "exporter/metrics.h"
#include "exporter/server.h"

namespace {

using namespace kalmo::exporter;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// How often the folder is looked at: a new record shows within this, well
// inside the five seconds a scrape may expect.
constexpr int kPollMs = 1000;

const char* const kDescription = R"(
Publishes the newest record of a kalmo temperature logger's day logs in the
Prometheus text exposition format, for the node exporter's textfile collector
(--textfile) or on its own HTTP endpoint GET /metrics (--listen), so one
Prometheus server can watch the readings of many loggers and alert on them.

It reads today's day log in the folder (named like 20040908.log from the local
date) and, until today's first record, yesterday's. It follows the folder and
updates within seconds of each new record; a missing folder or day log, a torn
last line and the day change are no reason to stop. With --once it publishes
once and exits (for a timer). With neither --textfile nor --listen it prints
the exposition once on standard output.

Metrics, each with the label logger:
  kalmo_temperature_celsius{channel}    reading of each channel T1..T9 that
                                        has a valid one ("__._" has none)
  kalmo_reading_valid{channel}          1 or 0
  kalmo_last_record_timestamp_seconds   Unix time of the record's minute
  kalmo_records_today                   record lines in today's day log
  kalmo_missing_minutes_today           minutes of today up to now without
                                        a record

Exit status: 0 done (or stopped by SIGTERM or SIGINT), 1 a day log, the
folder or the textfile could not be read or written, or the address could not
be bound, 2 wrong usage.)";

void print_error(const QString& message) {
    std::fprintf(stderr, "kalmo-exporter: %s\n", message.toLocal8Bit().constData());
}

[[noreturn]] void usage_error(const QString& message) {
    print_error(message);
    std::fputs("Try 'kalmo-exporter --help' for more information.\n", stderr);
    std::exit(kExitUsage);
}

struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};

// "PORT", ":PORT", "ADDRESS:PORT" or "[IPv6]:PORT"; no address means
// 127.0.0.1, so nothing is served beyond this machine unless asked for.
std::optional<ListenAddress> parse_listen(const QString& text) {
    QString host;
    QString port = text;
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(QStringLiteral("]:"));
        if (end < 0) {
            return std::nullopt;
        }
        host = text.mid(1, end - 1);
        port = text.mid(end + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.contains(u':')) {
            return std::nullopt;  // an IPv6 address needs its brackets
        }
    }
    ListenAddress a;
    bool ok = false;
    const uint n = port.toUInt(&ok);
    if (!ok || n > 65535 || port.isEmpty() || !port[0].isDigit()) {
        return std::nullopt;
    }
    a.port = static_cast<quint16>(n);
    if (host.isEmpty() || host == u"localhost") {
        a.address = QHostAddress(QHostAddress::LocalHost);
    } else if (!a.address.setAddress(host)) {
        return std::nullopt;
    }
    return a;
}

QString url_host(const QHostAddress& a) {
    return a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']'
                                                         : a.toString();
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Stops the event loop on SIGTERM or SIGINT, so a stop from systemd or a
// Ctrl-C ends like a normal exit, never in the middle of writing the textfile.
void quit_on_signals(QCoreApplication& app) {
    const sigset_t set = stop_signals();
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, fd] {
        signalfd_siginfo info;
        while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        app.quit();
    });
}

// Publishes the folder's newest record wherever it is asked for, telling on
// standard error only what changed, so a long run does not fill the journal.
class Publisher {
public:
    Publisher(QString dir, QString logger, QString textfile, MetricsServer* server)
        : dir_(std::move(dir)),
          logger_(std::move(logger)),
          textfile_(std::move(textfile)),
          server_(server) {}

    // False when the folder or a day log could not be read, or the textfile
    // not written.
    bool publish(QByteArray* text_out = nullptr) {
        const Snapshot s = take_snapshot(dir_, QDateTime::currentDateTime());
        QStringList problems = s.problems;
        if (!QFileInfo(dir_).isDir()) {
            problems.prepend(
                QStringLiteral("day-log folder '%1' does not exist (yet); no record to publish")
                    .arg(dir_));
        }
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
        return written && problems.isEmpty();
    }

private:
    bool write_textfile(const QByteArray& text) {
        // QSaveFile writes a temporary file beside the target and renames it
        // over the target, so a scrape never reads half a file; the
        // temporary name does not end in .prom, so the collector skips it.
        QSaveFile file(textfile_);
        QString error;
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            error = QStringLiteral("cannot write '%1': %2").arg(textfile_, file.errorString());
        } else {
            written_ = text;
        }
        tell(write_notice_, error, QStringLiteral("'%1' written again").arg(textfile_));
        return error.isEmpty();
    }

    // Prints `notice` when it differs from the last one, and `recovered`
    // when a notice clears.
    static void tell(QString& last, const QString& notice, const QString& recovered) {
        if (notice == last) {
            return;
        }
        print_error(notice.isEmpty() ? recovered : notice);
        last = notice;
    }

    QString dir_;
    QString logger_;
    QString textfile_;
    MetricsServer* server_;
    QByteArray written_;
    QString read_notice_;
    QString write_notice_;
};

}  // namespace

int main(int argc, char** argv) {
    // Blocked before anything starts a thread, so they reach the signalfd;
    // a run that publishes once lets them end it as usual.
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const auto default_signals = [&stops] { pthread_sigmask(SIG_UNBLOCK, &stops, nullptr); };
    // A closed standard output or a peer gone mid-reply is an error to
    // report, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    // The HTTP server module warns on stderr about some requests it refuses;
    // any client could fill the journal with those.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*=false"));
    QCoreApplication::setApplicationName(QStringLiteral("kalmo-exporter"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALMO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dir_option(
        {QStringLiteral("d"), QStringLiteral("dir")},
        QStringLiteral("The logger's working folder, where its day logs are (default: the "
                       "current folder)."),
        QStringLiteral("DIR"), QStringLiteral("."));
    const QCommandLineOption logger_option(
        {QStringLiteral("l"), QStringLiteral("logger")},
        QStringLiteral("The logger label's value (default: this machine's host name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption textfile_option(
        QStringLiteral("textfile"),
        QStringLiteral("Write kalmo_<logger>.prom into DIR, the node exporter's textfile "
                       "collector folder (Debian: /var/lib/prometheus/node-exporter), "
                       "replacing it atomically on each change."),
        QStringLiteral("DIR"));
    const QCommandLineOption listen_option(
        QStringLiteral("listen"),
        QStringLiteral("Serve GET /metrics on ADDRESS:PORT ([ADDRESS]:PORT for IPv6); PORT "
                       "alone binds 127.0.0.1; port 0 picks a free one. The address served is "
                       "printed on standard error."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption once_option(
        QStringLiteral("once"),
        QStringLiteral("Publish once and exit, instead of following the folder."));
    parser.addOptions({dir_option, logger_option, textfile_option, listen_option, once_option});

    if (!parser.parse(QCoreApplication::arguments())) {
        usage_error(parser.errorText());
    }
    if (parser.isSet(help)) {
        // The program's name, not the path it was started by: the manual
        // page is made from this text.
        QString text = parser.helpText();
        text.replace(QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst(),
                     QStringLiteral("Usage: kalmo-exporter"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        usage_error(QStringLiteral("unexpected argument '%1'; the folder is given with --dir")
                        .arg(parser.positionalArguments().constFirst()));
    }

    const QString dir = parser.value(dir_option);
    if (dir.isEmpty()) {
        usage_error(QStringLiteral("the day-log folder name is empty"));
    }
    QString logger =
        parser.isSet(logger_option) ? parser.value(logger_option) : QSysInfo::machineHostName();
    if (logger.isEmpty()) {
        usage_error(parser.isSet(logger_option)
                        ? QStringLiteral("the logger name is empty")
                        : QStringLiteral("this machine has no host name; give --logger NAME"));
    }
    const bool once = parser.isSet(once_option);

    QString textfile;
    if (parser.isSet(textfile_option)) {
        const QString textfile_dir = parser.value(textfile_option);
        if (textfile_dir.isEmpty()) {
            usage_error(QStringLiteral("the textfile folder name is empty"));
        }
        if (!QFileInfo(textfile_dir).isDir()) {
            print_error(QStringLiteral("textfile folder '%1' is no folder").arg(textfile_dir));
            return kExitFailure;
        }
        textfile = QDir(textfile_dir).filePath(textfile_name(logger));
    }

    std::optional<ListenAddress> listen;
    if (parser.isSet(listen_option)) {
        if (once) {
            usage_error(
                QStringLiteral("--once and --listen do not go together: a server "
                               "follows the folder"));
        }
        listen = parse_listen(parser.value(listen_option));
        if (!listen) {
            usage_error(QStringLiteral("'%1' is no ADDRESS:PORT (e.g. 127.0.0.1:9417, "
                                       "[::1]:9417, 0.0.0.0:9417 or 9417)")
                            .arg(parser.value(listen_option)));
        }
    }

    if (textfile.isEmpty() && !listen) {
        default_signals();
        QByteArray text;
        const bool ok = Publisher(dir, logger, {}, nullptr).publish(&text);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        if (std::fflush(stdout) != 0) {
            print_error(QStringLiteral("cannot write the exposition to standard output"));
            return kExitFailure;
        }
        return ok ? 0 : kExitFailure;
    }

    std::unique_ptr<MetricsServer> server;
    if (listen) {
        server = std::make_unique<MetricsServer>();
        QString error;
        if (!server->listen(listen->address, listen->port, error)) {
            print_error(QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(url_host(listen->address))
                            .arg(listen->port)
                            .arg(error));
            return kExitFailure;
        }
        print_error(QStringLiteral("serving http://%1:%2/metrics")
                        .arg(url_host(listen->address))
                        .arg(server->port()));
    }

    Publisher publisher(dir, logger, textfile, server.get());
    if (once) {
        default_signals();
        return publisher.publish() ? 0 : kExitFailure;
    }
    quit_on_signals(app);
    publisher.publish();
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &app, [&publisher] { publisher.publish(); });
    poll.start();
    return QCoreApplication::exec();
}
