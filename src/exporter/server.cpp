#include "exporter/server.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <optional>
#include <tuple>
#include <variant>

#include "exporter/request_reader.h"
#include "exporter/web_config.h"

namespace kalmo::exporter {

// ---- listening -------------------------------------------------------------

// The listening socket, handing each accepted descriptor to the server.
// TLS is started by the server on a QSslSocket of its own rather than by
// QSslServer: Qt 6.4's QSslServer keeps the sockets in a handshake to
// itself, out of reach of the reclaiming of places, and stops accepting
// while its pending-connection limit (30) of them is reached, which a few
// dozen clients that never start a handshake keep it at.
class MetricsServer::Listener : public QTcpServer {
public:
    explicit Listener(MetricsServer* owner) : QTcpServer(owner), owner_(owner) {}

protected:
    void incomingConnection(qintptr handle) override { owner_->accept(handle); }

private:
    MetricsServer* owner_;
};

// ---- one connection ---------------------------------------------------------

class HttpConnection : public QObject {
public:
    HttpConnection(MetricsServer* server, QTcpSocket* socket, bool tls)
        : QObject(socket),
          server_(server),
          socket_(socket),
          tls_(tls),
          opened_(server->clock_.elapsed()),
          idle_since_(opened_) {
        const ConnectionLimits& limits = server->limits_;
        // Past this many unread bytes the socket stops reading from the
        // kernel, so a request that never ends costs no more than this.
        socket_->setReadBufferSize(limits.head_bytes + 1);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &HttpConnection::finish);
        pause_.setSingleShot(true);
        connect(&pause_, &QTimer::timeout, this, [this] {
            state_ = State::reading;
            later();
        });
        connect(socket_, &QIODevice::readyRead, this, &HttpConnection::work);
        connect(socket_, &QIODevice::bytesWritten, this, &HttpConnection::written);
        connect(socket_, &QAbstractSocket::disconnected, this, &HttpConnection::finish);
        connect(socket_, &QAbstractSocket::errorOccurred, this, &HttpConnection::finish);
        if (tls_) {
            auto* ssl = static_cast<QSslSocket*>(socket_);
            state_ = State::handshaking;
            connect(ssl, &QSslSocket::encrypted, this, [this] {
                state_ = State::reading;
                deadline_.start(server_->limits_.request_ms);
                work();
            });
            deadline_.start(limits.handshake_ms);
            ssl->startServerEncryption();
        } else {
            deadline_.start(limits.request_ms);
            later();
        }
    }

    // Which connection gives its place up first when others wait: those
    // that have sent no whole request yet or failed a password check (rank
    // 0) before those idle between requests (rank 1), each the longest
    // waiting first. No value: this one is busy, or too new to tell.
    std::optional<std::pair<int, qint64>> reclaimable(qint64 now) const {
        const qint64 grace = server_->limits_.reclaim_ms;
        if (sent_nothing_whole()) {
            return now - opened_ >= grace ? std::optional(std::pair{0, opened_}) : std::nullopt;
        }
        if (guessed_wrong()) {
            // It has spoken already, so it needs no grace; whatever it still
            // waits for is another refusal.
            return std::pair{0, opened_};
        }
        if (state_ == State::reading && socket_->bytesToWrite() == 0 &&
            now - idle_since_ >= grace) {
            return std::pair{1, idle_since_};
        }
        return std::nullopt;
    }

    // In a handshake, or open without a whole request yet.
    bool sent_nothing_whole() const {
        return requests_ == 0 && (state_ == State::handshaking || state_ == State::reading);
    }

    // Failed a password check and still open for more: a client guessing
    // over many connections must not hold every place while a scraper with
    // the password waits for one.
    bool guessed_wrong() const {
        return last_check_failed_ &&
               (state_ == State::reading || state_ == State::checking || state_ == State::paused);
    }

    // Gives its place up before any connection kept open between requests.
    bool gives_up_first() const { return sent_nothing_whole() || guessed_wrong(); }

    int failures() const { return failures_; }

    // The outcome of this connection's password check; `current`: it was
    // made against the users still in force, not ones read again since.
    void checked(bool passed, bool current) {
        if (state_ != State::checking || !request_) {
            return;
        }
        if (passed && current) {
            server_->passed_.remember(request_->authorization, server_->clock_.elapsed());
        } else {
            ++failures_;
        }
        last_check_failed_ = !passed;
        state_ = State::reading;
        const Request r = *std::exchange(request_, std::nullopt);
        send(respond(r, passed));
        if (!passed && state_ == State::reading) {
            // A client that keeps guessing is answered more and more slowly:
            // the pause doubles with each failure, up to eight times.
            state_ = State::paused;
            pause_.start(server_->limits_.failed_check_pause_ms << std::min(failures_ - 1, 3));
        }
    }

    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        state_ = State::done;
        deadline_.stop();
        pause_.stop();
        // Nothing reads from the socket after this, so the network layer has
        // nothing to warn about.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }

private:
    enum class State { handshaking, reading, checking, paused, closing, lingering, done };

    // Once more round the event loop, so that one connection's requests
    // never keep the others waiting.
    void later() { QMetaObject::invokeMethod(this, &HttpConnection::work, Qt::QueuedConnection); }

    void work() {
        if (state_ == State::lingering) {
            socket_->skip(socket_->bytesAvailable());
            return;
        }
        const ConnectionLimits& limits = server_->limits_;
        if (state_ != State::reading || socket_->bytesToWrite() > limits.pending_reply_bytes) {
            // A client that does not read its replies gets no more of them
            // until it does.
            return;
        }
        const qint64 room = limits.head_bytes + 4 - buffer_.size();
        if (room > 0 && socket_->bytesAvailable() > 0) {
            buffer_ += socket_->read(room);
        }
        const Framed f = frame_head(buffer_, limits.head_bytes);
        if (f.kind == Framed::Kind::refused) {
            send(respond(f.refused));
            return;
        }
        if (f.kind == Framed::Kind::incomplete) {
            buffer_.remove(0, f.consumed);
            return;  // the rest of the request is still to come
        }
        const auto parsed = parse_head(f.head);
        buffer_.remove(0, f.consumed);
        ++requests_;
        handle(parsed);
        if (state_ == State::reading && (!buffer_.isEmpty() || socket_->bytesAvailable() > 0)) {
            later();
        }
    }

    void handle(const std::variant<Request, Refused>& parsed) {
        if (const auto* refused = std::get_if<Refused>(&parsed)) {
            send(respond(*refused));
            return;
        }
        const Request& r = std::get<Request>(parsed);
        minor_ = r.minor;
        if (server_->users_->empty() || !needs_password_check(r)) {
            send(respond(r, true));
            return;
        }
        if (server_->passed_.passed(r.authorization, server_->clock_.elapsed())) {
            send(respond(r, true));
            return;
        }
        if (!basic_credentials(r.authorization)) {
            // Nothing a password check could pass: no need to wait for one.
            send(respond(r, false));
            return;
        }
        request_ = r;
        state_ = State::checking;
        deadline_.start(server_->limits_.keep_alive_ms);
        server_->check(this, r.authorization, failures_);
    }

    void send(const Reply& a) {
        const QByteArray& body = a.metrics ? server_->exposition_ : a.why;
        const int minor = request_minor();
        QByteArray out = "HTTP/1." + QByteArray::number(minor) + ' ' +
                         QByteArray::number(a.status) + ' ' + reason_phrase(a.status) + "\r\n";
        out += server_->date();
        out += a.metrics ? "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                         : "Content-Type: text/plain; charset=utf-8\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += a.extra;
        if (!a.keep) {
            out += "Connection: close\r\n";
        } else if (minor == 0) {
            out += "Connection: keep-alive\r\n";
        }
        out += "\r\n";
        if (!a.head_only) {
            out += body;
        }
        socket_->write(out);
        deadline_.start(server_->limits_.request_ms);
        if (!a.keep) {
            state_ = State::closing;
            buffer_.clear();
            written();
        }
    }

    // The reply's HTTP version: the request's, or 1.1 when the request line
    // could not be read.
    int request_minor() const { return minor_; }

    void written() {
        if (state_ == State::done) {
            return;
        }
        const ConnectionLimits& limits = server_->limits_;
        idle_since_ = server_->clock_.elapsed();
        if (state_ == State::closing && socket_->bytesToWrite() == 0) {
            if (tls_) {
                // TLS ends with its own close message, then the socket.
                state_ = State::done;
                static_cast<QSslSocket*>(socket_)->disconnectFromHost();
                return;
            }
            // No more from this side; what the client still sends is read
            // and dropped for a while, so the kernel does not answer it with
            // a reset that could destroy the reply before the client reads it.
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
            state_ = State::lingering;
            deadline_.start(limits.linger_ms);
            work();
        } else if (state_ == State::reading || state_ == State::paused) {
            deadline_.start(socket_->bytesToWrite() > 0 ? limits.request_ms : limits.keep_alive_ms);
            if (state_ == State::reading) {
                later();  // requests that waited for the replies to drain
            }
        }
    }

    MetricsServer* server_;
    QTcpSocket* socket_;
    bool tls_;
    QByteArray buffer_;
    QTimer deadline_;
    QTimer pause_;
    qint64 opened_;
    qint64 idle_since_;
    std::optional<Request> request_;  // while its password is checked
    int requests_ = 0;
    int failures_ = 0;
    bool last_check_failed_ = false;
    int minor_ = 1;
    State state_ = State::reading;
    bool finished_ = false;
};

// ---- the server ---------------------------------------------------------------

MetricsServer::MetricsServer(ConnectionLimits limits, QObject* parent)
    : QObject(parent), limits_(limits), passed_(limits.passed_check_ms) {
    clock_.start();
    reclaim_timer_.setInterval(std::max(50, limits_.reclaim_ms / 4));
    connect(&reclaim_timer_, &QTimer::timeout, this, &MetricsServer::reclaim);
    check_thread_.setMaxThreadCount(1);
}

MetricsServer::~MetricsServer() {
    // A check still running reports to this object: it must end first; and
    // the connections go while what they report their end to is still here.
    check_thread_.waitForDone();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        delete socket;
    }
    for (const qintptr handle : waiting_) {
        ::close(static_cast<int>(handle));
    }
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port, std::shared_ptr<TlsFiles> tls,
                           QString& error) {
    tls_ = std::move(tls);
    listener_ = new Listener(this);
    listener_->setListenBacklogSize(limits_.listen_backlog);
    if (!listener_->listen(address, port)) {
        error = listener_->errorString();
        return false;
    }
    return true;
}

quint16 MetricsServer::port() const {
    return listener_ ? listener_->serverPort() : 0;
}

void MetricsServer::set_tls(std::shared_ptr<TlsFiles> tls) {
    tls_ = std::move(tls);
    tls_looked_at_ = clock_.elapsed();
}

void MetricsServer::set_users(Users users) {
    users_ = std::make_shared<const Users>(std::move(users));
    passed_.clear();
}

void MetricsServer::accept(qintptr handle) {
    if (static_cast<int>(served_.size()) < limits_.max_connections && waiting_.empty()) {
        admit(handle);
        return;
    }
    // Every place is taken: this one waits (a descriptor, no more), and past
    // the bound the next ones wait in the kernel's listen queue.
    waiting_.push_back(handle);
    if (static_cast<int>(waiting_.size()) >= limits_.listen_backlog) {
        listener_->pauseAccepting();
    }
    if (!reclaim_timer_.isActive()) {
        reclaim_timer_.start();
    }
}

const QSslConfiguration* MetricsServer::tls_for_handshake() {
    // Renewed files are looked for at a handshake, at most once a second,
    // so a renewal is served within a second of the first scrape after it.
    const qint64 now = clock_.elapsed();
    if (now - tls_looked_at_ >= 1000) {
        tls_looked_at_ = now;
        QString error;
        if (tls_->reload_if_changed(error)) {
            qInfo("certificate and key read again; new handshakes use them");
        } else if (!error.isEmpty()) {
            qWarning("%s; the certificate in use is kept", qPrintable(error));
        }
    }
    return &tls_->configuration();
}

void MetricsServer::admit(qintptr handle) {
    QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        ::close(static_cast<int>(handle));
        delete socket;
        return;
    }
    if (tls_) {
        static_cast<QSslSocket*>(socket)->setSslConfiguration(*tls_for_handshake());
    }
    auto* connection = new HttpConnection(this, socket, tls_ != nullptr);
    served_.push_back(connection);
    connect(connection, &QObject::destroyed, this, [this, connection] { ended(connection); });
}

void MetricsServer::reclaim() {
    if (waiting_.empty()) {
        reclaim_timer_.stop();
        return;
    }
    const qint64 now = clock_.elapsed();
    std::vector<std::tuple<int, qint64, HttpConnection*>> idle;
    // While any connection holds a place without having sent a request, or
    // after a wrong password, the ones kept open between requests (a
    // scraper's) keep theirs.
    const bool silent = std::any_of(served_.begin(), served_.end(),
                                    [](HttpConnection* c) { return c->gives_up_first(); });
    for (HttpConnection* c : served_) {
        if (const auto rank = c->reclaimable(now); rank && (rank->first == 0 || !silent)) {
            idle.emplace_back(rank->first, rank->second, c);
        }
    }
    std::sort(idle.begin(), idle.end());
    for (std::size_t i = 0; i < idle.size() && i < waiting_.size(); ++i) {
        std::get<2>(idle[i])->finish();
    }
}

void MetricsServer::ended(HttpConnection* connection) {
    std::erase(served_, connection);
    // Queued, so the next one starts outside the ending socket's signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!waiting_.empty() && static_cast<int>(served_.size()) < limits_.max_connections) {
                sort_waiting();
            }
            while (!waiting_.empty() &&
                   static_cast<int>(served_.size()) < limits_.max_connections) {
                const qintptr handle = waiting_.front();
                waiting_.pop_front();
                admit(handle);
            }
            if (static_cast<int>(waiting_.size()) < limits_.listen_backlog && listener_) {
                listener_->resumeAccepting();
            }
        },
        Qt::QueuedConnection);
}

void MetricsServer::sort_waiting() {
    // One look at all of them: those whose client has gone are closed, and
    // those whose client has already sent something (a scraper's TLS hello
    // or request) go before the silent ones, each group in its order.
    std::vector<pollfd> fds;
    fds.reserve(waiting_.size());
    for (const qintptr handle : waiting_) {
        fds.push_back(pollfd{static_cast<int>(handle), POLLIN | POLLRDHUP, 0});
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) {
        return;
    }
    std::deque<qintptr> ready;
    std::deque<qintptr> silent;
    for (const pollfd& p : fds) {
        // Gone: reset, or closed without a byte sent. One that sent its
        // request and then closed its side still gets its answer.
        int unread = 0;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            ((p.revents & POLLRDHUP) && ::ioctl(p.fd, FIONREAD, &unread) == 0 && unread == 0)) {
            ::close(p.fd);
        } else {
            ((p.revents & POLLIN) ? ready : silent).push_back(p.fd);
        }
    }
    waiting_ = std::move(ready);
    waiting_.insert(waiting_.end(), silent.begin(), silent.end());
}

void MetricsServer::check(HttpConnection* connection, const QByteArray& authorization,
                          int failures) {
    checks_.push_back(Check{connection, authorization, failures, checks_queued_++});
    next_check();
}

void MetricsServer::next_check() {
    std::erase_if(checks_, [](const Check& c) { return !c.connection; });
    if (checking_ || checks_.empty()) {
        return;
    }
    // Connections that have failed fewer checks go first, in order of
    // asking: a client guessing passwords waits behind everyone else.
    const auto first = std::min_element(checks_.begin(), checks_.end(), [](auto& a, auto& b) {
        return std::pair(a.failures, a.order) < std::pair(b.failures, b.order);
    });
    Check c = std::move(*first);
    checks_.erase(first);
    checking_ = true;
    check_thread_.start([this, c, users = users_] {
        const bool passed = check_password(*users, c.authorization);
        QMetaObject::invokeMethod(
            this,
            [this, c, passed, users] {
                checking_ = false;
                if (c.connection) {
                    // A password taken away while its check ran is not
                    // remembered as passing.
                    c.connection->checked(passed, users == users_);
                }
                next_check();
            },
            Qt::QueuedConnection);
    });
}

const QByteArray& MetricsServer::date() {
    // The Date header, made again only when the second changes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 second = now.toSecsSinceEpoch();
    if (second != date_second_) {
        date_second_ = second;
        date_ = "Date: " +
                QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
                " GMT\r\n";
    }
    return date_;
}

}  // namespace kalmo::exporter
