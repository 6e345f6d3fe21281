#pragma once
// kalmo-exporter's own GET /metrics, over HTTP or HTTPS, with basic
// authentication when asked for.
//
// The HTTP is read here, by hand (request_reader.h), for one path and two
// methods. Qt's HTTP server module as Debian 12 ships it (6.4) answers HEAD
// with 405, ignores "Connection: close" and HTTP/1.0, leaves "Expect:
// 100-continue" and an oversized header without any status, has no limits
// or timeouts, and makes the network layer warn on every connection a
// client leaves early; a metrics endpoint needs so little of HTTP that
// reading it here is simpler and surer than working around each of those.
//
// No one client can stop it: the bcrypt check of a password runs on a worker
// thread, one check at a time, connections whose checks failed waiting
// behind the others; a check that passed is remembered for a minute; each
// request is one turn of the event loop; and connections that send nothing,
// or whose last password was wrong, give their places up to new ones first.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

#include "exporter/basic_auth.h"

class QSslConfiguration;

namespace kalmo::exporter {

class TlsFiles;

// The limits a connection lives by. The defaults fit a metrics endpoint that
// one or two Prometheus servers scrape.
struct ConnectionLimits {
    // Served at once, TLS handshakes included. More are accepted and wait,
    // unanswered but not refused, up to `listen_backlog` of them; beyond
    // that they wait in the kernel's listen queue.
    int max_connections = 64;
    int listen_backlog = 256;
    qint64 head_bytes = 8 * 1024;  // request line (beyond: 414) and headers (431)
    // Unsent reply bytes before the next request of the same connection
    // waits: a client that does not read its replies stops being answered.
    qint64 pending_reply_bytes = 256 * 1024;
    // A TLS handshake must be over this soon after the connection opens.
    int handshake_ms = 3'000;
    // The first request must be whole this soon after opening, and a reply
    // must move this often, or the connection is closed.
    int request_ms = 10'000;
    // Between requests a connection stays open this long: longer than
    // Prometheus's usual 15 s between scrapes, so it keeps its connection.
    int keep_alive_ms = 60'000;
    // After the last reply of a connection closed by the server, what the
    // client still sends is read and dropped for this long, so the reply is
    // not lost to a reset.
    int linger_ms = 2'000;
    // While others wait for a place, a connection this old that has not
    // sent a whole request, or one whose last password check failed, gives
    // its place up, the oldest first; then one idle this long between
    // requests.
    int reclaim_ms = 500;
    // After a failed password check the connection's next request waits
    // this long, twice as long after each further failure, up to eight
    // times.
    int failed_check_pause_ms = 1'000;
    // How long a password check that passed stands for the same header.
    qint64 passed_check_ms = 60'000;
};

class HttpConnection;

class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(ConnectionLimits limits = {}, QObject* parent = nullptr);
    ~MetricsServer() override;

    // With `tls`, HTTPS only, its files looked at again at a new handshake
    // at most once a second. False with the reason in `error` when the
    // address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port, std::shared_ptr<TlsFiles> tls,
                QString& error);
    quint16 port() const;
    // New TLS files for the next handshakes (after the web config was read
    // again); for a server that listens with TLS.
    void set_tls(std::shared_ptr<TlsFiles> tls);
    // True when it listens with TLS.
    bool serves_tls() const { return tls_ != nullptr; }
    // User name to bcrypt hash; empty (the default): no authentication.
    // Checks that passed under the old users are forgotten.
    void set_users(Users users);
    void set_exposition(const QByteArray& text) { exposition_ = text; }
    // Connections being served (in a TLS handshake or after it).
    int connections() const { return static_cast<int>(served_.size()); }
    // Connections accepted that wait for a place.
    int waiting() const { return static_cast<int>(waiting_.size()); }

    class Listener;

private:
    friend class HttpConnection;
    struct Check {
        QPointer<HttpConnection> connection;
        QByteArray authorization;
        int failures;  // of the connection's checks so far: the more, the later
        quint64 order;
    };

    void accept(qintptr handle);
    void admit(qintptr handle);
    void ended(HttpConnection* connection);
    void reclaim();
    void sort_waiting();
    const QSslConfiguration* tls_for_handshake();
    // Queues the check of a connection's header; the connection hears the
    // outcome through HttpConnection::checked, on this thread.
    void check(HttpConnection* connection, const QByteArray& authorization, int failures);
    void next_check();
    const QByteArray& date();

    ConnectionLimits limits_;
    Listener* listener_ = nullptr;
    std::shared_ptr<TlsFiles> tls_;
    qint64 tls_looked_at_ = -1'000'000;
    std::shared_ptr<const Users> users_ = std::make_shared<Users>();
    PassedChecks passed_;
    QByteArray exposition_;
    // Accepted while every place was taken, in order; each is handed on as
    // a place comes free.
    std::deque<qintptr> waiting_;
    std::vector<HttpConnection*> served_;
    QElapsedTimer clock_;
    QTimer reclaim_timer_;
    std::vector<Check> checks_;
    quint64 checks_queued_ = 0;
    bool checking_ = false;
    qint64 date_second_ = -1;
    QByteArray date_;
    // One thread for the password checks: a flood of them costs this
    // process one core at most, never the thread that answers.
    QThreadPool check_thread_;
};

}  // namespace kalmo::exporter
