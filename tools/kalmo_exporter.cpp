// kalmo-exporter: the newest day-log record of a logger in the Prometheus
// text format, as a textfile for the node exporter or on its own /metrics.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "exporter/metrics.h"
#include "exporter/quiet_log.h"
#include "exporter/server.h"
#include "exporter/web_config.h"
#include "exporter_options.h"

namespace {

using namespace kalmo::exporter;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// How often the folder is looked at: a new record shows within this, well
// inside the five seconds a scrape may expect.
constexpr int kPollMs = 1000;

void print_error(const QString& message) {
    std::fprintf(stderr, "kalmo-exporter: %s\n", message.toLocal8Bit().constData());
}

[[noreturn]] void usage_error(const QString& message) {
    print_error(message);
    std::fputs("Try 'kalmo-exporter --help' for more information.\n", stderr);
    std::exit(kExitUsage);
}

QString url_host(const QHostAddress& a) {
    return a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']'
                                                         : a.toString();
}

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Stops the event loop on SIGTERM or SIGINT, so a stop from systemd or a
// Ctrl-C ends like a normal exit, never in the middle of writing the textfile;
// SIGHUP calls `reload` (when there is one) and is otherwise ignored.
void handle_signals(QCoreApplication& app, std::function<void()> reload) {
    const sigset_t set = handled_signals();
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

// The web config of --listen: users, and TLS whose files are followed.
struct WebSettings {
    std::shared_ptr<TlsFiles> tls;  // none: plain HTTP
    Users users;
};

// Reads the web config and loads its TLS files; no value, with the reason
// in `error`, when either cannot be used.
std::optional<WebSettings> read_web_settings(const QString& path, QString& error) {
    const WebConfigResult web = read_web_config(path);
    if (!web.config) {
        error = web.error;
        return std::nullopt;
    }
    WebSettings s;
    if (!web.config->cert_file.isEmpty()) {
        s.tls = std::make_shared<TlsFiles>(path, *web.config);
        if (!s.tls->load(error)) {
            return std::nullopt;
        }
    }
    s.users = web.config->users;
    return s;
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
    const sigset_t stops = handled_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const auto default_signals = [&stops] { pthread_sigmask(SIG_UNBLOCK, &stops, nullptr); };
    // A closed standard output or a peer gone mid-reply is an error to
    // report, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kalmo-exporter"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALMO_VERSION));
    // Whatever Qt has to say about the network goes through a throttle: any
    // client can make it speak.
    install_quiet_message_handler();

    const ParsedOptions parsed =
        parse_exporter_options(QCoreApplication::arguments(), QSysInfo::machineHostName());
    if (!parsed.error.isEmpty()) {
        usage_error(parsed.error);
    }
    if (!parsed.print.isEmpty()) {
        std::fputs(parsed.print.toLocal8Bit().constData(), stdout);
        return 0;
    }
    const ExporterOptions& o = parsed.options;

    QString textfile;
    if (!o.textfile_dir.isEmpty()) {
        if (!QFileInfo(o.textfile_dir).isDir()) {
            print_error(QStringLiteral("textfile folder '%1' is no folder").arg(o.textfile_dir));
            return kExitFailure;
        }
        textfile = QDir(o.textfile_dir).filePath(textfile_name(o.logger));
    }

    if (textfile.isEmpty() && !o.listen) {
        default_signals();
        QByteArray text;
        const bool ok = Publisher(o.dir, o.logger, {}, nullptr).publish(&text);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        if (std::fflush(stdout) != 0) {
            print_error(QStringLiteral("cannot write the exposition to standard output"));
            return kExitFailure;
        }
        return ok ? 0 : kExitFailure;
    }

    std::unique_ptr<MetricsServer> server;
    bool tls = false;
    if (o.listen) {
        WebSettings web;
        if (!o.web_config.isEmpty()) {
            QString error;
            std::optional<WebSettings> read = read_web_settings(o.web_config, error);
            if (!read) {
                print_error(error);
                return kExitFailure;
            }
            web = std::move(*read);
        }
        tls = web.tls != nullptr;
        server = std::make_unique<MetricsServer>();
        server->set_users(std::move(web.users));
        QString error;
        if (!server->listen(o.listen->address, o.listen->port, web.tls, error)) {
            print_error(QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(url_host(o.listen->address))
                            .arg(o.listen->port)
                            .arg(error));
            return kExitFailure;
        }
        print_error(QStringLiteral("serving %1://%2:%3/metrics")
                        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(url_host(o.listen->address))
                        .arg(server->port()));
    }

    Publisher publisher(o.dir, o.logger, textfile, server.get());
    if (o.once) {
        default_signals();
        return publisher.publish() ? 0 : kExitFailure;
    }
    // SIGHUP reads the web config again; a file that became wrong is told
    // and the one in use kept.
    std::function<void()> reload;
    if (server && !o.web_config.isEmpty()) {
        reload = [&o, &server, tls] {
            QString error;
            std::optional<WebSettings> read = read_web_settings(o.web_config, error);
            if (read && (read->tls != nullptr) != tls) {
                read.reset();
                error = QStringLiteral("%1: switching between HTTP and HTTPS needs a restart")
                            .arg(o.web_config);
            }
            if (!read) {
                print_error(error + QStringLiteral("; the web config in use is kept"));
                return;
            }
            if (read->tls) {
                server->set_tls(read->tls);
            }
            server->set_users(std::move(read->users));
            print_error(QStringLiteral("web config '%1' read again").arg(o.web_config));
        };
    }
    handle_signals(app, std::move(reload));
    publisher.publish();
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &app, [&publisher] { publisher.publish(); });
    poll.start();
    return QCoreApplication::exec();
}
