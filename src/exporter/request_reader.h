#pragma once
// The exporter's HTTP/1.1 request reader, apart from any socket: where a
// request head ends in the bytes received, what the head says, and which
// answer a request gets. The server feeds it bytes and sends what it
// decides; tests and the fuzz target call it directly.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <variant>

namespace kalmo::exporter {

struct Request {
    QByteArray method;
    QByteArray path;  // the target up to any '?'
    int minor = 1;    // HTTP/1.minor
    QByteArray connection;
    QByteArray expect;
    QByteArray authorization;  // as sent, blanks around it trimmed
    std::optional<qint64> content_length;
    bool chunked = false;  // any Transfer-Encoding
};

// A request that gets an error status without being looked at further.
struct Refused {
    int status;
    QByteArray why;
};

// One request head, without its blank line, lines ended by CR LF or LF.
std::variant<Request, Refused> parse_head(QByteArrayView head);

// Where the next request head is in `buffer`. Blank lines before a request
// are skipped (`consumed` counts them too).
struct Framed {
    enum class Kind { incomplete, head, refused };
    Kind kind = Kind::incomplete;
    QByteArrayView head;     // with Kind::head, without its blank line
    qsizetype consumed = 0;  // bytes of `buffer` the head and its blank line took
    Refused refused{0, {}};  // with Kind::refused: 414 or 431
};

// `limit` bounds the request line and the whole head alike: a request line
// beyond it is 414, headers beyond it 431. Once `buffer` holds more than
// `limit` bytes without a head's end, the answer is known.
Framed frame_head(QByteArrayView buffer, qsizetype limit);

// What to answer. `keep`: the connection stays open after it.
struct Reply {
    int status = 200;
    bool keep = true;
    bool head_only = false;  // the headers of the body, not the body
    bool metrics = false;    // the body is the exposition
    QByteArray why;          // the body otherwise
    QByteArray extra;        // more header lines, each ended by CR LF
};

// Whether the request's answer depends on its Authorization header; when
// it does not (a refusal that needs no password check), the answer is
// respond(r, false).
bool needs_password_check(const Request& r);

// The answer to a parsed request, given whether its password check passed
// (ignored when no check is needed).
Reply respond(const Request& r, bool authorized);

// The answer to a refused request: the connection closes after it, since
// what follows the refused head cannot be trusted to be the next request.
Reply respond(const Refused& refused);

const char* reason_phrase(int status);

}  // namespace kalmo::exporter
