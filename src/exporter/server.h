#pragma once
// kalmo-exporter's own GET /metrics, on Qt's HTTP server module, with the
// connection limits that module (6.4) lacks, so that clients that misbehave
// cannot take the exporter's memory or its port.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

namespace kalmo::exporter {

// The limits a connection lives by. The defaults fit a metrics endpoint that
// one or two Prometheus servers scrape.
struct ConnectionLimits {
    int max_connections = 64;                // a new one beyond this closes the stalest
    qint64 request_bytes = 16 * 1024;        // unread request bytes held per connection
    qint64 pending_reply_bytes = 64 * 1024;  // unsent reply bytes before a client is dropped
    int idle_ms = 10'000;  // a connection must get a reply this soon after opening or its last one
};

// A TCP server that hands its connections to QHttpServer and keeps them in
// bounds. QHttpServer 6.4 holds a connection's bytes until a request is
// complete, stops listening to a connection whose request it cannot parse
// but leaves it open, and has no timeouts; this server caps what a
// connection may buffer either way, and closes connections that get no reply
// in time, that the parser gave up on, or that stop reading their replies.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit GuardedTcpServer(ConnectionLimits limits, QObject* parent = nullptr);
    int connections() const { return static_cast<int>(connections_.size()); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        qint64 deadline_ms;  // close unless a reply was written by then
    };
    void sweep();
    void close_stalest();

    ConnectionLimits limits_;
    std::vector<Connection> connections_;
    QElapsedTimer clock_;
    QTimer sweep_timer_;
};

// Serves the newest exposition on GET /metrics; any other path is 404, any
// other method on /metrics is 405.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(ConnectionLimits limits = {}, QObject* parent = nullptr);

    // False with the reason in `error` when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;
    void set_exposition(const QByteArray& text) { exposition_ = text; }

private:
    QHttpServer http_;
    QPointer<GuardedTcpServer> tcp_;
    QByteArray exposition_;
};

}  // namespace kalmo::exporter
