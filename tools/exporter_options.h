#pragma once
// kalmo-exporter's command line, read into what the program is to do, with
// no file looked at: what exists and what can be read is checked when the
// program starts, so these rules are tested without a disk.

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

namespace kalmo::exporter {

struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};

// "PORT", ":PORT", "ADDRESS:PORT" or "[IPv6]:PORT"; no address means
// 127.0.0.1, so nothing is served beyond this machine unless asked for.
std::optional<ListenAddress> parse_listen(const QString& text);

struct ExporterOptions {
    QString dir = QStringLiteral(".");  // the day-log folder
    QString logger;                     // the logger label's value
    QString textfile_dir;               // empty: no textfile
    std::optional<ListenAddress> listen;
    QString web_config;  // empty: plain HTTP, no authentication
    bool once = false;
};

struct ParsedOptions {
    // What to print on standard output and exit 0 with (--help, --version),
    // when not empty.
    QString print;
    // Wrong usage, exit 2, when not empty.
    QString error;
    ExporterOptions options;
};

// `arguments` as main gets them, the program first. `host_name` is the
// logger name when --logger is not given.
ParsedOptions parse_exporter_options(const QStringList& arguments, const QString& host_name);

}  // namespace kalmo::exporter
