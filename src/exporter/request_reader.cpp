#include "exporter/request_reader.h"

#include <QList>
#include <algorithm>

namespace kalmo::exporter {
namespace {

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool is_token(QByteArrayView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), is_token_char);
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

// A Host value: a name, an IPv4 or a bracketed IPv6 address, and a port;
// empty is allowed. Anything else (blanks, a path, a user) is a forged or
// broken request.
bool is_host_value(QByteArrayView v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("-._~%!$&'()*+,;=:[]").contains(c);
    });
}

// Methods of HTTP that this endpoint knows and does not allow (405); any
// other method is one it does not implement (501).
bool is_known_method(QByteArrayView m) {
    for (const char* known : {"POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
        if (m == known) {
            return true;
        }
    }
    return false;
}

const Refused kBadLine{400, "The request line is not METHOD TARGET HTTP/1.x."};
const Refused kNoHost{400, "The request needs one Host header with a host in it."};

// The head's lines, without their ends. A NUL or a CR that does not end a
// line is refused anywhere in the head: parsers that differ on them are how
// requests are smuggled.
std::optional<Refused> split_lines(QByteArrayView head, QList<QByteArrayView>& lines) {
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
        if (line.contains('\r') || line.contains('\0')) {
            return Refused{400, "A NUL or a bare CR is in the request."};
        }
        lines << line;
        from = lf + 1;
    }
    return std::nullopt;
}

// METHOD TARGET HTTP/1.x: the method, the version and the target's path.
std::optional<Refused> read_request_line(QByteArrayView line, Request& r) {
    const QList<QByteArray> parts = line.toByteArray().split(' ');
    if (parts.size() != 3 || !is_token(parts[0]) || parts[1].isEmpty()) {
        return kBadLine;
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
        return kBadLine;
    }
    QByteArray target = parts[1];
    if (target.startsWith("http://") || target.startsWith("https://")) {
        // The absolute form a proxy sends: the path is after the host.
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    r.path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    return std::nullopt;
}

// One header line that has a colon; `hosts` counts the Host headers so far.
std::optional<Refused> read_header(const QByteArray& name, const QByteArray& value, Request& r,
                                   int& hosts) {
    if (name == "host") {
        if (++hosts > 1 || !is_host_value(value)) {
            return kNoHost;
        }
    } else if (name == "connection") {
        r.connection += (r.connection.isEmpty() ? "" : ",") + value;
    } else if (name == "expect") {
        r.expect = value.toLower();
    } else if (name == "authorization") {
        if (!r.authorization.isNull()) {
            return Refused{400, "The request has two Authorization headers."};
        }
        r.authorization = value.isNull() ? QByteArray("") : value;
    } else if (name == "content-length") {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (!ok || n < 0 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (r.content_length && *r.content_length != n)) {
            return Refused{400, "The Content-Length is not one number."};
        }
        r.content_length = n;
    } else if (name == "transfer-encoding") {
        r.chunked = true;
    }
    return std::nullopt;
}

}  // namespace

std::variant<Request, Refused> parse_head(QByteArrayView head) {
    QList<QByteArrayView> lines;
    if (auto refused = split_lines(head, lines)) {
        return *std::move(refused);
    }
    Request r;
    if (auto refused = read_request_line(lines.value(0), r)) {
        return *std::move(refused);
    }
    int hosts = 0;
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
        if (auto refused = read_header(name, value, r, hosts)) {
            return *std::move(refused);
        }
    }
    // An HTTP/1.0 client may leave Host out; an HTTP/1.1 one must not.
    if (hosts == 0 && r.minor == 1) {
        return kNoHost;
    }
    return r;
}

Framed frame_head(QByteArrayView buffer, qsizetype limit) {
    Framed f;
    qsizetype lead = 0;
    while (lead < buffer.size() && (buffer[lead] == '\r' || buffer[lead] == '\n')) {
        ++lead;
    }
    const QByteArrayView rest = buffer.sliced(lead);
    const qsizetype first_lf = rest.indexOf('\n');
    const auto refuse = [&f](int status, const char* why) {
        f.kind = Framed::Kind::refused;
        f.refused = Refused{status, why};
        return f;
    };
    if ((first_lf < 0 && rest.size() > limit) || first_lf > limit) {
        return refuse(414, "The request target is too long.");
    }
    for (qsizetype i = first_lf; i >= 0 && i < rest.size(); i = rest.indexOf('\n', i + 1)) {
        qsizetype after = -1;
        if (i + 1 < rest.size() && rest[i + 1] == '\n') {
            after = i + 2;
        } else if (i + 2 < rest.size() && rest[i + 1] == '\r' && rest[i + 2] == '\n') {
            after = i + 3;
        }
        if (after >= 0) {
            if (i > limit) {
                break;
            }
            f.kind = Framed::Kind::head;
            f.head = rest.first(i);
            f.consumed = lead + after;
            return f;
        }
    }
    if (rest.size() > limit) {
        return refuse(431, "The request headers are too large.");
    }
    f.consumed = lead;  // the blank lines before it can go
    return f;
}

bool needs_password_check(const Request& r) {
    const bool known = r.method == "GET" || r.method == "HEAD" || is_known_method(r.method);
    return known && (r.expect.isEmpty() || r.expect == "100-continue");
}

Reply respond(const Request& r, bool authorized) {
    Reply a;
    a.keep =
        r.minor == 1 ? !has_token(r.connection, "close") : has_token(r.connection, "keep-alive");
    // No request here has a body; one announced is not read, so the
    // connection closes after the answer instead of reading it as the next
    // request. With "Expect: 100-continue" the answer comes before the
    // body, as that header allows.
    if (r.chunked || r.content_length.value_or(0) > 0) {
        a.keep = false;
    }
    a.head_only = r.method == "HEAD";
    const auto answer = [&a](int status, const char* why, const char* extra = "") {
        a.status = status;
        a.why = why;
        a.extra = extra;
        return a;
    };
    if (!r.expect.isEmpty() && r.expect != "100-continue") {
        a.keep = false;
        return answer(417, "Only 100-continue is understood.\n");
    }
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (!get && !is_known_method(r.method)) {
        a.keep = false;
        return answer(501, "Only GET and HEAD are served here.\n", "Allow: GET, HEAD\r\n");
    }
    // The password before anything else, so that without it nothing is
    // told, not even which paths exist.
    if (!authorized) {
        return answer(401, "Unauthorized.\n",
                      "WWW-Authenticate: Basic realm=\"kalmo-exporter\", charset=\"UTF-8\"\r\n");
    }
    if (r.path != "/metrics") {
        return answer(404, "Not found: metrics are at /metrics.\n");
    }
    if (!get) {
        return answer(405, "Only GET and HEAD are served here.\n", "Allow: GET, HEAD\r\n");
    }
    a.status = 200;
    a.metrics = true;
    return a;
}

Reply respond(const Refused& refused) {
    Reply a;
    a.status = refused.status;
    a.keep = false;
    a.why = refused.why + '\n';
    return a;
}

const char* reason_phrase(int status) {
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
        case 414:
            return "URI Too Long";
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

}  // namespace kalmo::exporter
