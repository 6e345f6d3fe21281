// kalmo-exporter: the newest day-log record of a logger in the Prometheus
// text format, as a textfile for the node exporter or on its own /metrics.

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "exporter/metrics.h"
#include "exporter/publisher.h"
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

[[noreturn]] void usage_error(const QString& message) {
    print_error(message);
    std::fputs("Try 'kalmo-exporter --help' for more information.\n", stderr);
    std::exit(kExitUsage);
}

QString url_host(const QHostAddress& a) {
    return a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']'
                                                         : a.toString();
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

// The server of --listen, with the web configuration's TLS and users; null,
// with the reason on standard error, when it cannot serve.
std::unique_ptr<MetricsServer> start_server(const ExporterOptions& o) {
    WebSettings web;
    if (!o.web_config.isEmpty()) {
        QString error;
        std::optional<WebSettings> read = read_web_settings(o.web_config, error);
        if (!read) {
            print_error(error);
            return nullptr;
        }
        web = std::move(*read);
    }
    const bool tls = web.tls != nullptr;
    auto server = std::make_unique<MetricsServer>();
    server->set_users(std::move(web.users));
    QString error;
    if (!server->listen(o.listen->address, o.listen->port, web.tls, error)) {
        print_error(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(url_host(o.listen->address))
                        .arg(o.listen->port)
                        .arg(error));
        return nullptr;
    }
    print_error(QStringLiteral("serving %1://%2:%3/metrics")
                    .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(url_host(o.listen->address))
                    .arg(server->port()));
    return server;
}

// What SIGHUP does with a server of --listen that has a web config: reads
// it again; a file that became wrong is told and the one in use kept.
std::function<void()> web_config_reload(const ExporterOptions& o, MetricsServer* server) {
    if (!server || o.web_config.isEmpty()) {
        return {};
    }
    return [path = o.web_config, server, tls = server->serves_tls()] {
        QString error;
        std::optional<WebSettings> read = read_web_settings(path, error);
        if (read && (read->tls != nullptr) != tls) {
            read.reset();
            error =
                QStringLiteral("%1: switching between HTTP and HTTPS needs a restart").arg(path);
        }
        if (!read) {
            print_error(error + QStringLiteral("; the web config in use is kept"));
            return;
        }
        if (read->tls) {
            server->set_tls(read->tls);
        }
        server->set_users(std::move(read->users));
        print_error(QStringLiteral("web config '%1' read again").arg(path));
    };
}

// Neither a textfile nor a server: the exposition once, on standard output.
int print_exposition(const ExporterOptions& o) {
    QByteArray text;
    const bool ok = Publisher(o.dir, o.logger, {}, nullptr).publish(&text);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    if (std::fflush(stdout) != 0) {
        print_error(QStringLiteral("cannot write the exposition to standard output"));
        return kExitFailure;
    }
    return ok ? 0 : kExitFailure;
}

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
        return print_exposition(o);
    }
    std::unique_ptr<MetricsServer> server;
    if (o.listen && !(server = start_server(o))) {
        return kExitFailure;
    }

    Publisher publisher(o.dir, o.logger, textfile, server.get());
    if (o.once) {
        default_signals();
        return publisher.publish() ? 0 : kExitFailure;
    }
    handle_signals(app, web_config_reload(o, server.get()));
    publisher.publish();
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &app, [&publisher] { publisher.publish(); });
    poll.start();
    return QCoreApplication::exec();
}
