#include "exporter/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>
#include <variant>

#include "exporter/web_config.h"

namespace kalmo::exporter {

// ---- listening -------------------------------------------------------------

// The listening socket, plain or TLS, handing each accepted descriptor to
// the server, which starts it when there is a place for it.
class MetricsServer::Listener {
public:
    virtual ~Listener() = default;
    virtual QTcpServer* tcp() = 0;
    virtual void start(qintptr handle) = 0;
};

namespace {

template <class Base>
class ListenerOf : public Base, public MetricsServer::Listener {
public:
    ListenerOf(MetricsServer* owner, std::function<void(qintptr)> accepted)
        : Base(owner), accepted_(std::move(accepted)) {}
    QTcpServer* tcp() override { return this; }
    void start(qintptr handle) override { Base::incomingConnection(handle); }

protected:
    void incomingConnection(qintptr handle) override { accepted_(handle); }

private:
    std::function<void(qintptr)> accepted_;
};

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool is_token(QByteArrayView s) {
    if (s.isEmpty()) {
        return false;
    }
    for (const char c : s) {
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

// The comma-separated tokens of a header such as Connection, lower case.
bool has_token(const QByteArray& list, QByteArrayView token) {
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().toLower() == token) {
            return true;
        }
    }
    return false;
}

struct Request {
    QByteArray method;
    QByteArray path;  // the target up to any '?'
    int minor = 1;    // HTTP/1.minor
    QByteArray connection;
    QByteArray expect;
    QByteArray authorization;
    std::optional<qint64> content_length;
    bool chunked = false;  // any Transfer-Encoding
};

struct Refused {
    int status;
    QByteArray why;
};

// One request head, without its blank line, lines ended by CR LF or LF.
std::variant<Request, Refused> parse_head(QByteArrayView head) {
    QList<QByteArrayView> lines;
    qsizetype from = 0;
    while (from <= head.size()) {
        qsizetype lf = head.indexOf('\n', from);
        if (lf < 0) {
            lf = head.size();
        }
        QByteArrayView line = head.sliced(from, lf - from);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines << line;
        from = lf + 1;
    }
    Request r;
    const QList<QByteArray> parts = lines.value(0).toByteArray().split(' ');
    if (parts.size() != 3 || !is_token(parts[0]) || parts[1].isEmpty()) {
        return Refused{400, "The request line is not METHOD TARGET HTTP/1.x."};
    }
    r.method = parts[0];
    const QByteArray& version = parts[2];
    if (version == "HTTP/1.1") {
        r.minor = 1;
    } else if (version == "HTTP/1.0") {
        r.minor = 0;
    } else if (version.startsWith("HTTP/") && version.size() == 8 && version[6] == '.') {
        return Refused{505, "Only HTTP/1.0 and HTTP/1.1 are served here."};
    } else {
        return Refused{400, "The request line is not METHOD TARGET HTTP/1.x."};
    }
    QByteArray target = parts[1];
    if (target.startsWith("http://") || target.startsWith("https://")) {
        // The absolute form a proxy sends: the path is after the host.
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    r.path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A continued (folded) header, a header without a colon or with
        // space before it: a request smuggler's tools, refused.
        if (colon <= 0 || !is_token(line.first(colon))) {
            return Refused{400, "A header line is malformed."};
        }
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name == "connection") {
            r.connection += (r.connection.isEmpty() ? "" : ",") + value;
        } else if (name == "expect") {
            r.expect = value.toLower();
        } else if (name == "authorization") {
            r.authorization = value;
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                (r.content_length && *r.content_length != n)) {
                return Refused{400, "The Content-Length is not one number."};
            }
            r.content_length = n;
        } else if (name == "transfer-encoding") {
            r.chunked = true;
        }
    }
    return r;
}

}  // namespace

// ---- one connection ---------------------------------------------------------

class HttpConnection : public QObject {
public:
    HttpConnection(MetricsServer* server, QTcpSocket* socket)
        : QObject(socket), server_(server), socket_(socket), idle_since_(server->clock_.elapsed()) {
        const ConnectionLimits& limits = server->limits_;
        // Past this many unread bytes the socket stops reading from the
        // kernel, so a request that never ends costs no more than this.
        socket_->setReadBufferSize(limits.head_bytes + 1);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &HttpConnection::timed_out);
        connect(socket_, &QIODevice::readyRead, this, &HttpConnection::work);
        connect(socket_, &QIODevice::bytesWritten, this, &HttpConnection::written);
        connect(socket_, &QAbstractSocket::disconnected, this, &HttpConnection::finish);
        connect(socket_, &QAbstractSocket::errorOccurred, this, &HttpConnection::finish);
        deadline_.start(limits.idle_ms);
        work();
    }

    // When a place is wanted: this one has nothing to send and has waited
    // for a request since `idle_since_`.
    std::optional<qint64> idle_since() const {
        if (state_ != State::reading || socket_->bytesToWrite() > 0) {
            return std::nullopt;
        }
        return idle_since_;
    }

    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        state_ = State::done;
        deadline_.stop();
        // Nothing reads from the socket after this, so the network layer has
        // nothing to warn about.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }

private:
    enum class State { reading, closing, lingering, done };

    void work() {
        if (state_ == State::lingering) {
            socket_->skip(socket_->bytesAvailable());
            return;
        }
        const ConnectionLimits& limits = server_->limits_;
        while (state_ == State::reading) {
            // A client that does not read its replies gets no more of them
            // until it does.
            if (socket_->bytesToWrite() > limits.pending_reply_bytes) {
                return;
            }
            const qint64 room = limits.head_bytes + 4 - buffer_.size();
            if (room > 0 && socket_->bytesAvailable() > 0) {
                buffer_ += socket_->read(room);
            }
            // Blank lines before a request are allowed and skipped.
            qsizetype lead = 0;
            while (lead < buffer_.size() && (buffer_[lead] == '\r' || buffer_[lead] == '\n')) {
                ++lead;
            }
            buffer_.remove(0, lead);
            qsizetype end = -1;
            qsizetype after = 0;
            for (qsizetype i = buffer_.indexOf('\n'); i >= 0; i = buffer_.indexOf('\n', i + 1)) {
                if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
                    end = i;
                    after = i + 2;
                    break;
                }
                if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
                    end = i;
                    after = i + 3;
                    break;
                }
            }
            if (end < 0 || end > limits.head_bytes) {
                if (buffer_.size() > limits.head_bytes) {
                    reply(431, "The request line or its headers are too large.\n", false, false);
                }
                return;  // the rest of the request is still to come
            }
            const QByteArray head = buffer_.left(end);
            buffer_.remove(0, after);
            answer(parse_head(head));
        }
    }

    void answer(const std::variant<Request, Refused>& parsed) {
        if (const auto* refused = std::get_if<Refused>(&parsed)) {
            reply(refused->status, refused->why + '\n', false, false);
            return;
        }
        const Request& r = std::get<Request>(parsed);
        bool keep = r.minor == 1 ? !has_token(r.connection, "close")
                                 : has_token(r.connection, "keep-alive");
        // No request here has a body; one announced is not read, so the
        // connection closes after the answer instead of reading it as the
        // next request. With "Expect: 100-continue" the answer comes before
        // the body, as that header allows.
        if (r.chunked || r.content_length.value_or(0) > 0) {
            keep = false;
        }
        if (!r.expect.isEmpty() && r.expect != "100-continue") {
            reply(417, "Only 100-continue is understood.\n", false, false);
            return;
        }
        const bool head = r.method == "HEAD";
        if (!server_->authorized(r.authorization)) {
            reply(401, "Unauthorized.\n", keep, head, r.minor,
                  "WWW-Authenticate: Basic realm=\"kalmo-exporter\", charset=\"UTF-8\"\r\n");
        } else if (r.path != "/metrics") {
            reply(404, "Not found: metrics are at /metrics.\n", keep, head, r.minor);
        } else if (r.method == "GET" || head) {
            reply(200, server_->exposition_, keep, head, r.minor, {},
                  "text/plain; version=0.0.4; charset=utf-8");
        } else {
            reply(405, "Only GET and HEAD are served here.\n", keep, head, r.minor,
                  "Allow: GET, HEAD\r\n");
        }
    }

    void reply(int status, const QByteArray& body, bool keep, bool head, int minor = 1,
               const QByteArray& extra = {}, const QByteArray& type = "text/plain; charset=utf-8") {
        QByteArray out = "HTTP/1." + QByteArray::number(minor) + ' ' + QByteArray::number(status) +
                         ' ' + reason(status) + "\r\n";
        out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += extra;
        if (!keep) {
            out += "Connection: close\r\n";
        } else if (minor == 0) {
            out += "Connection: keep-alive\r\n";
        }
        out += "\r\n";
        if (!head) {
            out += body;
        }
        socket_->write(out);
        deadline_.start(server_->limits_.idle_ms);
        if (!keep) {
            state_ = State::closing;
            buffer_.clear();
            written();
        }
    }

    void written() {
        deadline_.start(server_->limits_.idle_ms);
        idle_since_ = server_->clock_.elapsed();
        if (state_ == State::closing && socket_->bytesToWrite() == 0) {
            if (server_->tls_) {
                // TLS ends with its own close message, then the socket.
                state_ = State::done;
                socket_->disconnectFromHost();
                return;
            }
            // No more from this side; what the client still sends is read
            // and dropped for a while, so the kernel does not answer it with
            // a reset that could destroy the reply before the client reads it.
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
            state_ = State::lingering;
            deadline_.start(server_->limits_.linger_ms);
            work();
        } else if (state_ == State::reading) {
            work();  // requests that waited for the replies to drain
        }
    }

    void timed_out() { finish(); }

    MetricsServer* server_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    QTimer deadline_;
    qint64 idle_since_;
    State state_ = State::reading;
    bool finished_ = false;
};

// ---- the server ---------------------------------------------------------------

MetricsServer::MetricsServer(ConnectionLimits limits, QObject* parent)
    : QObject(parent), limits_(limits) {
    clock_.start();
    reclaim_timer_.setInterval(std::max(50, limits_.reclaim_ms / 4));
    connect(&reclaim_timer_, &QTimer::timeout, this, &MetricsServer::reclaim);
}

MetricsServer::~MetricsServer() {
    for (const qintptr handle : waiting_) {
        ::close(static_cast<int>(handle));
    }
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port,
                           const std::optional<QSslConfiguration>& tls, QString& error) {
    const auto accepted = [this](qintptr handle) { accept(handle); };
    QTcpServer* tcp = nullptr;
    if (tls) {
        auto* l = new ListenerOf<QSslServer>(this, accepted);
        l->setSslConfiguration(*tls);
        l->setHandshakeTimeout(limits_.idle_ms);
        connect(l, &QTcpServer::pendingConnectionAvailable, this, [this, l] {
            while (l->hasPendingConnections()) {
                serve(l->nextPendingConnection());
            }
        });
        listener_ = l;
        tcp = l;
        tls_ = true;
    } else {
        auto* l = new ListenerOf<QTcpServer>(this, accepted);
        listener_ = l;
        tcp = l;
    }
    tcp->setListenBacklogSize(limits_.listen_backlog);
    if (!tcp->listen(address, port)) {
        error = tcp->errorString();
        return false;
    }
    return true;
}

quint16 MetricsServer::port() const {
    return listener_ ? const_cast<Listener*>(listener_)->tcp()->serverPort() : 0;
}

void MetricsServer::accept(qintptr handle) {
    if (live_ >= limits_.max_connections) {
        // Every place is taken: this one waits, and so do the next ones, in
        // the kernel's listen queue, where they cost this program nothing.
        waiting_.push_back(handle);
        listener_->tcp()->pauseAccepting();
        if (!reclaim_timer_.isActive()) {
            reclaim_timer_.start();
        }
        return;
    }
    ++live_;
    if (!tls_) {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            ::close(static_cast<int>(handle));
            delete socket;
            --live_;
            return;
        }
        connect(socket, &QObject::destroyed, this, &MetricsServer::ended);
        serve(socket);
        return;
    }
    // The TLS server makes the socket and shakes hands; the place is taken
    // until that socket is gone, whether the handshake works or not.
    QTcpServer* tcp = listener_->tcp();
    listener_->start(handle);
    for (QSslSocket* socket : tcp->findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->socketDescriptor() == handle && !socket->property("kalmo_counted").toBool()) {
            socket->setProperty("kalmo_counted", true);
            connect(socket, &QObject::destroyed, this, &MetricsServer::ended);
            return;
        }
    }
    --live_;  // refused at once
}

void MetricsServer::serve(QTcpSocket* socket) {
    std::erase_if(served_, [](const QPointer<HttpConnection>& c) { return !c; });
    served_.emplace_back(new HttpConnection(this, socket));
}

void MetricsServer::reclaim() {
    if (waiting_.empty() && live_ < limits_.max_connections) {
        reclaim_timer_.stop();
        return;
    }
    const qint64 now = clock_.elapsed();
    std::vector<std::pair<qint64, HttpConnection*>> idle;
    for (const QPointer<HttpConnection>& c : served_) {
        if (c) {
            if (const std::optional<qint64> since = c->idle_since();
                since && now - *since >= limits_.reclaim_ms) {
                idle.emplace_back(*since, c.data());
            }
        }
    }
    std::sort(idle.begin(), idle.end());
    const std::size_t wanted = std::max<std::size_t>(1, waiting_.size());
    for (std::size_t i = 0; i < idle.size() && i < wanted; ++i) {
        idle[i].second->finish();
    }
}

void MetricsServer::ended() {
    --live_;
    // Queued, so the next one starts outside the ending socket's signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            while (!waiting_.empty() && live_ < limits_.max_connections) {
                const qintptr handle = waiting_.front();
                waiting_.pop_front();
                accept(handle);
            }
            if (waiting_.empty() && live_ < limits_.max_connections && listener_) {
                listener_->tcp()->resumeAccepting();
                reclaim_timer_.stop();
            }
        },
        Qt::QueuedConnection);
}

bool MetricsServer::authorized(const QByteArray& authorization) const {
    if (users_.empty()) {
        return true;
    }
    if (!authorization.startsWith("Basic ") && !authorization.startsWith("basic ")) {
        return false;
    }
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0) {
        return false;
    }
    const auto user = users_.find(pair.left(colon));
    if (user == users_.end()) {
        // The same work as for a known user, so the time taken does not
        // tell which names exist.
        password_matches(pair.mid(colon + 1), users_.begin()->second);
        return false;
    }
    return password_matches(pair.mid(colon + 1), user->second);
}

}  // namespace kalmo::exporter
