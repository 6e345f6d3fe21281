#pragma once
// kalmo-exporter's run apart from its command line: publishing the newest
// record of a day-log folder to a textfile, to the server and to a caller,
// telling on standard error only what changed; and the stop signals that end
// a run like a normal exit.

#include <signal.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <functional>

namespace kalmo::exporter {

class MetricsServer;

// A line on standard error: "kalmo-exporter: <message>".
void print_error(const QString& message);

// Publishes the folder's newest record wherever it is asked for, telling on
// standard error only what changed, so a long run does not fill the journal.
class Publisher {
public:
    // An empty `textfile` writes none; a null `server` serves nothing.
    Publisher(QString dir, QString logger, QString textfile, MetricsServer* server);

    // False when the folder or a day log could not be read, or the textfile
    // not written. The exposition goes to `text_out` too when it is given.
    bool publish(QByteArray* text_out = nullptr);

private:
    bool write_textfile(const QByteArray& text);
    // Prints `notice` when it differs from the last one, and `recovered`
    // when a notice clears.
    static void tell(QString& last, const QString& notice, const QString& recovered);

    QString dir_;
    QString logger_;
    QString textfile_;
    MetricsServer* server_;
    QByteArray written_;
    QString read_notice_;
    QString write_notice_;
};

// SIGTERM, SIGINT and SIGHUP.
sigset_t handled_signals();

// Stops the event loop on SIGTERM or SIGINT, so a stop from systemd or a
// Ctrl-C ends like a normal exit, never in the middle of writing the
// textfile; SIGHUP calls `reload` (when there is one) and is otherwise
// ignored. The signals must have been blocked (handled_signals()) before any
// thread started, so that they reach it.
void handle_signals(QCoreApplication& app, std::function<void()> reload);

}  // namespace kalmo::exporter
