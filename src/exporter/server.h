#pragma once
// kalmo-exporter's own GET /metrics, over HTTP or HTTPS, with basic
// authentication when asked for.
//
// The HTTP is read here, by hand, for one path and two methods. Qt's HTTP
// server module as Debian 12 ships it (6.4) answers HEAD with 405, ignores
// "Connection: close" and HTTP/1.0, leaves "Expect: 100-continue" and an
// oversized header without any status, has no limits or timeouts, and makes
// the network layer warn on every connection a client leaves early; a
// metrics endpoint needs so little of HTTP that reading it here is simpler
// and surer than working around each of those.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace kalmo::exporter {

// The limits a connection lives by. The defaults fit a metrics endpoint that
// one or two Prometheus servers scrape.
struct ConnectionLimits {
    // Served at once; more wait in the listen queue, unanswered but not
    // refused, until one of these ends.
    int max_connections = 64;
    int listen_backlog = 256;
    qint64 head_bytes = 8 * 1024;  // request line and headers: beyond, 431
    // Unsent reply bytes before the next request of the same connection
    // waits: a client that does not read its replies stops being answered.
    qint64 pending_reply_bytes = 256 * 1024;
    // A connection must send a whole request this soon after opening or its
    // last reply, and a reply must move this often, or it is closed.
    int idle_ms = 10'000;
    // After the last reply of a connection closed by the server, what the
    // client still sends is read and dropped for this long, so the reply is
    // not lost to a reset.
    int linger_ms = 2'000;
    // While others wait for a place, a connection that has had no reply to
    // send for this long (idle between requests, or one slow to send its
    // request) gives its place up, so idle clients cannot hold the
    // endpoint for the whole idle time.
    int reclaim_ms = 500;
};

class HttpConnection;

class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(ConnectionLimits limits = {}, QObject* parent = nullptr);
    ~MetricsServer() override;

    // With `tls`, HTTPS only. False with the reason in `error` when the
    // address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port,
                const std::optional<QSslConfiguration>& tls, QString& error);
    quint16 port() const;
    // User name to bcrypt hash; empty (the default): no authentication.
    void set_users(std::map<QByteArray, QByteArray> users) { users_ = std::move(users); }
    void set_exposition(const QByteArray& text) { exposition_ = text; }
    // Connections being served (in a TLS handshake or after it).
    int connections() const { return live_; }

    class Listener;  // the listening socket, plain or TLS

private:
    friend class HttpConnection;
    void accept(qintptr handle);
    void serve(QTcpSocket* socket);
    void ended();
    void reclaim();
    bool authorized(const QByteArray& authorization) const;

    ConnectionLimits limits_;
    Listener* listener_ = nullptr;
    bool tls_ = false;
    std::map<QByteArray, QByteArray> users_;
    QByteArray exposition_;
    int live_ = 0;
    // Accepted while every place was taken, in order; each is handed on as
    // a place comes free. A few at most: accepting pauses at the bound.
    std::deque<qintptr> waiting_;
    std::vector<QPointer<HttpConnection>> served_;
    QElapsedTimer clock_;
    QTimer reclaim_timer_;
};

}  // namespace kalmo::exporter
