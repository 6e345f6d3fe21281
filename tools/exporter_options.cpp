/*
 * Turns kalmo-exporter's arguments into a ParsedOptions that holds a text to print, an error or
 * the options to run with. parse_exporter_options lets Qt split the command line, answers --help
 * and --version, and hands the rest to read_options, which fills an ExporterOptions and stops at
 * the first wrong value. The address of --listen goes through parse_listen, which works on the
 * text alone and looks up no names. Table ties the steps together: its option objects are
 * registered with the parser and then serve as the keys for reading the values back. Nothing here
 * prints or exits, so the caller has to look at error and print before it uses options.
 */
#include "exporter_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace kalmo::exporter {
namespace {

// The raw string begins with a line break so that the text can start at the left margin; trimmed()
// takes it off again before the text goes into the help.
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

With --web-config FILE the endpoint serves HTTPS, asks for a password, or
both, as the Prometheus project's exporters do with the same file:

  tls_server_config:
    cert_file: exporter.crt    # PEM, the certificate then any chain
    key_file: exporter.key     # PEM, RSA or EC, not encrypted
  basic_auth_users:
    prometheus: $2y$10$...     # bcrypt, from: htpasswd -nBC 10 prometheus

Either part may be left out. Relative paths are from the file's folder. TLS
1.2 offers ECDHE key exchange with AES-GCM or ChaCha20-Poly1305 only, and
TLS 1.3 its own suites; min_version and max_version (TLS12 or TLS13) and
cipher_suites (TLS 1.2 suites by their IANA names) in tls_server_config
choose otherwise. A file that is wrong is refused at start, with its line.
The certificate and key are read again when they change (looked at on a new
connection, at most once a second), so a renewed certificate is served
without a restart; SIGHUP reads the whole file again. A file that became
wrong is told on standard error and the last good one stays in use.

The endpoint serves 64 connections at once, TLS handshakes included; a
handshake must end within 3 s, a first request come within 10 s, and a
connection stays open a minute between requests. While others wait, the
connections that have sent no request yet, or a wrong password, give their
places up first.
Passwords are checked off the thread that answers, one at a time; a check
that passed stands for a minute for the same header, and a connection that
keeps sending wrong ones is answered more and more slowly.

The packaged systemd unit, kalmo-exporter@.service, lets only this machine
reach the endpoint; a Prometheus server elsewhere is let in by a drop-in
(systemctl edit) with IPAddressAllow=ITS-ADDRESS under [Service].

Metrics, each with the label logger:
  kalmo_temperature_celsius{channel}    reading of each channel T1..T9 that
                                        has a valid one ("__._" has none)
  kalmo_reading_valid{channel}          1 or 0
  kalmo_last_record_timestamp_seconds   Unix time of the record's minute
  kalmo_records_today                   record lines in today's day log
  kalmo_missing_records_today           minutes of today up to now without
                                        a record

Exit status: 0 done (or stopped by SIGTERM or SIGINT), 1 a day log, the
folder, the textfile or the web config could not be read or written, or the
address could not be bound, 2 wrong usage.)";

// The option table, after Qt's own --help and --version.
struct Table {
    // The last argument is a real default, so value() gives "." when the option is absent. An
    // empty folder name can therefore only come from an explicitly empty --dir.
    QCommandLineOption dir{{QStringLiteral("d"), QStringLiteral("dir")},
                           QStringLiteral("The logger's working folder, where its day logs are "
                                          "(default: the current folder)."),
                           QStringLiteral("DIR"),
                           QStringLiteral(".")};
    // There is no default value here, because the host name is known only to the caller;
    // read_options fills it in.
    QCommandLineOption logger{
        {QStringLiteral("l"), QStringLiteral("logger")},
        QStringLiteral("The logger label's value (default: this machine's host name)."),
        QStringLiteral("NAME")};
    QCommandLineOption textfile{
        QStringLiteral("textfile"),
        QStringLiteral("Write kalmo_<logger>.prom into DIR, the node exporter's textfile "
                       "collector folder (Debian: /var/lib/prometheus/node-exporter), "
                       "replacing it atomically on each change."),
        QStringLiteral("DIR")};
    QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("Serve GET /metrics on ADDRESS:PORT ([ADDRESS]:PORT for IPv6); PORT "
                       "alone binds 127.0.0.1; port 0 picks a free one. The address served is "
                       "printed on standard error."),
        QStringLiteral("ADDRESS:PORT")};
    QCommandLineOption web_config{
        QStringLiteral("web-config"),
        QStringLiteral("TLS and basic authentication for --listen, from FILE in the web "
                       "configuration format of the Prometheus project's exporters."),
        QStringLiteral("FILE")};
    QCommandLineOption once{
        QStringLiteral("once"),
        QStringLiteral("Publish once and exit, instead of following the folder.")};

    // The parser keeps copies and finds them again by name, so the same Table must be passed on to
    // read_options for its lookups to match.
    void add_to(QCommandLineParser& p) const {
        p.addOptions({dir, logger, textfile, listen, web_config, once});
    }
};

// The options of a command line that parsed, each checked and against the
// others; the message when they are wrong usage.
std::optional<QString> read_options(const QCommandLineParser& parser, const Table& t,
                                    const QString& host_name, ExporterOptions& o) {
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument '%1'; the folder is given with --dir")
            .arg(parser.positionalArguments().constFirst());
    }
    o.dir = parser.value(t.dir);
    if (o.dir.isEmpty()) {
        return QStringLiteral("the day-log folder name is empty");
    }
    // isSet() and not an empty value decides here: --logger "" is a mistake to report and must not
    // quietly fall back to the host name. The two ways to end up with an empty name get different
    // messages for the same reason.
    o.logger = parser.isSet(t.logger) ? parser.value(t.logger) : host_name;
    if (o.logger.isEmpty()) {
        return parser.isSet(t.logger)
                   ? QStringLiteral("the logger name is empty")
                   : QStringLiteral("this machine has no host name; give --logger NAME");
    }
    // Read before --listen, whose check below needs it.
    o.once = parser.isSet(t.once);
    if (parser.isSet(t.textfile)) {
        o.textfile_dir = parser.value(t.textfile);
        if (o.textfile_dir.isEmpty()) {
            return QStringLiteral("the textfile folder name is empty");
        }
    }
    if (parser.isSet(t.listen)) {
        if (o.once) {
            return QStringLiteral(
                "--once and --listen do not go together: a server "
                "follows the folder");
        }
        // Without --listen the optional stays empty, which is how the caller knows that no server
        // is wanted.
        o.listen = parse_listen(parser.value(t.listen));
        if (!o.listen) {
            return QStringLiteral(
                       "'%1' is no ADDRESS:PORT (e.g. 127.0.0.1:9417, "
                       "[::1]:9417, 0.0.0.0:9417 or 9417)")
                .arg(parser.value(t.listen));
        }
    }
    if (parser.isSet(t.web_config)) {
        o.web_config = parser.value(t.web_config);
        if (o.web_config.isEmpty()) {
            return QStringLiteral("the web config file name is empty");
        }
        // Relies on o.listen having been filled above, so this block has to stay after the one for
        // --listen.
        if (!o.listen) {
            return QStringLiteral("--web-config is for the endpoint of --listen");
        }
    }
    return std::nullopt;
}

}  // namespace

// Splits the text into host and port, then checks both; any doubt gives no value, and the caller
// words the message. "9417" and ":9417" both leave the host empty and so mean 127.0.0.1.
std::optional<ListenAddress> parse_listen(const QString& text) {
    QString host;
    QString port = text;
    if (text.startsWith(u'[')) {
        // For "[::1]:9417" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and
        // the port starts at 6. An address in brackets without a port has no "]:" and is refused.
        const qsizetype end = text.indexOf(QStringLiteral("]:"));
        if (end < 0) {
            return std::nullopt;
        }
        host = text.mid(1, end - 1);
        port = text.mid(end + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
        // The split is at the last colon, so "::1:9417" would give the host "::1" although the
        // whole text can be read as one address.
        if (host.contains(u':')) {
            return std::nullopt;  // an IPv6 address needs its brackets
        }
    }
    ListenAddress a;
    bool ok = false;
    const uint n = port.toUInt(&ok);
    // The digit test refuses a leading sign or space, which the number conversion may let through,
    // and isEmpty() has to come before port[0]. The upper bound keeps the cast below exact: 70000
    // would otherwise wrap to 4464.
    if (!ok || n > 65535 || port.isEmpty() || !port[0].isDigit()) {
        return std::nullopt;
    }
    a.port = static_cast<quint16>(n);
    // "localhost" is matched as a word and stands for the IPv4 loopback address. Other host names
    // fail in setAddress(), which takes only numeric addresses.
    if (host.isEmpty() || host == u"localhost") {
        a.address = QHostAddress(QHostAddress::LocalHost);
    } else if (!a.address.setAddress(host)) {
        return std::nullopt;
    }
    return a;
}

ParsedOptions parse_exporter_options(const QStringList& arguments, const QString& host_name) {
    ParsedOptions r;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Table table;
    table.add_to(parser);
    // parse() only reports, where process() would print and end the program itself; that keeps the
    // outcome in the caller's hands and lets a test see it.
    if (!parser.parse(arguments)) {
        r.error = parser.errorText();
        return r;
    }
    // Asked before read_options, so --help answers even beside options that contradict each other.
    // An unknown option has already returned an error above.
    if (parser.isSet(help)) {
        // The program's name, not the path it was started by: the manual
        // page is made from this text.
        r.print = parser.helpText();
        const QString shown = QCoreApplication::instance() ? QCoreApplication::arguments().value(0)
                                                           : arguments.value(0);
        // Started as ./build/kalmo-exporter, the line "Usage: ./build/kalmo-exporter" becomes
        // "Usage: kalmo-exporter". Matching the label too leaves the same path alone elsewhere in
        // the text.
        r.print.replace(QStringLiteral("Usage: ") + shown, QStringLiteral("Usage: kalmo-exporter"));
        return r;
    }
    if (parser.isSet(version)) {
        r.print = QStringLiteral("kalmo-exporter %1\n").arg(QStringLiteral(KALMO_VERSION));
        return r;
    }
    // On an error r.options may be half filled, with the values read before the wrong one; it is
    // of use only while error is empty.
    if (const auto wrong = read_options(parser, table, host_name, r.options)) {
        r.error = *wrong;
    }
    return r;
}

}  // namespace kalmo::exporter
