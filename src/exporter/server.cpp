#include "exporter/server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QMetaMethod>
#include <algorithm>

namespace kalmo::exporter {
namespace {

// A socket that can tell whether anyone still listens to its data: when
// QHttpServer fails to parse a request it cuts every connection of the
// socket's signals and leaves the socket open, so that is how its giving up
// shows.
class WatchedSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;
    bool has_reader() const {
        return isSignalConnected(QMetaMethod::fromSignal(&QTcpSocket::readyRead));
    }
};

void drop(QTcpSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

}  // namespace

GuardedTcpServer::GuardedTcpServer(ConnectionLimits limits, QObject* parent)
    : QTcpServer(parent), limits_(limits) {
    clock_.start();
    sweep_timer_.setInterval(500);
    connect(&sweep_timer_, &QTimer::timeout, this, &GuardedTcpServer::sweep);
    sweep_timer_.start();
}

void GuardedTcpServer::incomingConnection(qintptr handle) {
    auto* socket = new WatchedSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    sweep();
    while (connections() >= limits_.max_connections) {
        close_stalest();
    }
    // Past this many unread bytes the socket stops reading from the kernel,
    // so a request that never ends, or junk after one the parser refused,
    // costs no more than this until the connection times out.
    socket->setReadBufferSize(limits_.request_bytes);
    connections_.push_back({socket, clock_.elapsed() + limits_.idle_ms});

    const QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, guard] {
        for (Connection& c : connections_) {
            if (c.socket == guard) {
                c.deadline_ms = clock_.elapsed() + limits_.idle_ms;
            }
        }
    });
    // Connected before QHttpServer's own reader, so it runs first on each
    // request: a client that sends requests but does not read the replies
    // is dropped before its replies pile up here.
    connect(socket, &QTcpSocket::readyRead, this, [this, guard] {
        if (guard && guard->bytesToWrite() > limits_.pending_reply_bytes) {
            QMetaObject::invokeMethod(
                this,
                [guard] {
                    if (guard)
                        drop(guard);
                },
                Qt::QueuedConnection);
        }
    });
    addPendingConnection(socket);
}

void GuardedTcpServer::sweep() {
    const qint64 now = clock_.elapsed();
    std::erase_if(connections_, [now](const Connection& c) {
        if (!c.socket) {
            return true;
        }
        const auto* watched = static_cast<const WatchedSocket*>(c.socket.data());
        if (c.socket->state() == QAbstractSocket::UnconnectedState || !watched->has_reader() ||
            now > c.deadline_ms) {
            drop(c.socket);
            return true;
        }
        return false;
    });
}

void GuardedTcpServer::close_stalest() {
    const auto it = std::min_element(
        connections_.begin(), connections_.end(),
        [](const Connection& a, const Connection& b) { return a.deadline_ms < b.deadline_ms; });
    if (it->socket) {
        drop(it->socket);
    }
    connections_.erase(it);
}

MetricsServer::MetricsServer(ConnectionLimits limits, QObject* parent)
    : QObject(parent), tcp_(new GuardedTcpServer(limits, this)) {
    using Method = QHttpServerRequest::Method;
    using Status = QHttpServerResponder::StatusCode;
    // Rules are tried in order: GET first, then everything else on the path.
    http_.route(QStringLiteral("/metrics"), Method::Get, [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   exposition_);
    });
    http_.route(QStringLiteral("/metrics"), [] {
        QHttpServerResponse r(QByteArrayLiteral("text/plain; charset=utf-8"),
                              QByteArrayLiteral("Only GET is served here.\n"),
                              Status::MethodNotAllowed);
        r.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
        return r;
    });
    http_.setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        responder.write(QByteArrayLiteral("Not found: metrics are at /metrics.\n"),
                        QByteArrayLiteral("text/plain; charset=utf-8"), Status::NotFound);
    });
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port, QString& error) {
    if (!tcp_->listen(address, port)) {
        error = tcp_->errorString();
        return false;
    }
    http_.bind(tcp_);  // takes the server as its child
    return true;
}

quint16 MetricsServer::port() const {
    return tcp_ ? tcp_->serverPort() : 0;
}

}  // namespace kalmo::exporter
