// The request reader and the password check in process: one table of
// requests with the answer each gets, the Authorization header's rules, the
// memory of passed checks, and the server answering a connection's
// requests in order while a client without the password waits behind.

#include <crypt.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <variant>

#include "exporter/basic_auth.h"
#include "exporter/request_reader.h"
#include "exporter/server.h"

namespace kalmo::testing {
namespace {

using namespace exporter;

// Hashes the password with a fresh salt, so two calls with the same password give different hashes
// and a test can't compare them as text. The cost is the base-2 logarithm of the rounds: 4 means
// 16 rounds, 12 means 4096.
QByteArray bcrypt_at(const QByteArray& password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With a null pointer for the random bytes, the library takes the salt's randomness from the
    // system.
    EXPECT_TRUE(crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting));
    crypt_data data{};
    const char* out = crypt_rn(password.constData(), setting, &data, sizeof data);
    // The result points into the local crypt_data, so it is copied before that goes out of scope.
    // A failed hash gives an empty array.
    return out ? QByteArray(out) : QByteArray();
}

QByteArray bcrypt(const QByteArray& password) {
    return bcrypt_at(password, 4);  // the least cost, so the tests stay fast
}

// Builds the value of an Authorization header: "a:b" becomes "Basic YTpi". The pair is encoded as
// it stands, so a caller can leave out the ':' or put a NUL in it.
QByteArray basic(const QByteArray& pair, const QByteArray& scheme = "Basic") {
    return scheme + ' ' + pair.toBase64();
}

// A scrape with the user and password `pair`.
QByteArray get(const QByteArray& pair) {
    // HTTP/1.1 without a Connection header keeps the connection open, so several of these can be
    // sent one after the other on one socket.
    return "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic(pair) + "\r\n\r\n";
}

// What the reader answers to `bytes` as the first request of a connection:
// the status (0 while the head is incomplete) and whether the connection
// stays open.
struct Answer {
    int status = 0;
    bool keep = false;
    // The whole reply, for the checks that go beyond status and keep, such as the extra headers.
    Reply reply;
};

// Takes the bytes through the reader's steps without a socket: frame_head cuts the head out,
// parse_head reads it, respond picks the reply. A refusal in either of the first two goes straight
// to respond, so it gets its status whatever `authorized` says.
Answer answer_to(const QByteArray& bytes, bool authorized, qsizetype limit = 8 * 1024) {
    const Framed f = frame_head(bytes, limit);
    if (f.kind == Framed::Kind::incomplete) {
        // The default Answer has status 0, which no real reply has, so the table can tell "wait
        // for more bytes" from an answer.
        return {};
    }
    const Reply a = f.kind == Framed::Kind::refused ? respond(f.refused) : [&] {
        const auto parsed = parse_head(f.head);
        if (const auto* r = std::get_if<Request>(&parsed)) {
            // A request that needs no password check counts as authorized. With `authorized`
            // false, the unknown method BREW must therefore still get its 501 and the odd Expect
            // its 417, while POST to /metrics gets 401.
            return respond(*r, authorized || !needs_password_check(*r));
        }
        return respond(std::get<Refused>(parsed));
    }();
    return {a.status, a.keep, a};
}

// A row's `authorized` stands for the outcome of the password check, which isn't run here. Rows
// with false show which answer comes first: an unknown path without a password gives 401 and not
// 404, so the reply doesn't tell which paths exist.
TEST(RequestReader, EachRequestGetsTheAnswerHttpAsks) {
    // Longer than the default limit of 8 * 1024 = 8192 bytes, so one such target or header is
    // enough to pass it, even before the head is complete.
    const QByteArray big(9000, 'a');
    const struct {
        const char* name;
        QByteArray bytes;
        bool authorized;
        int status;
        // Whether the connection may serve another request. A request that announces a body gets
        // its 200 but then false, as with Content-Length: 5, while a length of 0 leaves it true.
        bool keep;
    } cases[] = {
        {"GET", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, 200, true},
        {"LF line ends, blank lines before", "\r\n\nGET /metrics HTTP/1.1\nHost: x\n\n", true, 200,
         true},
        {"query and absolute form", "GET http://x:9417/metrics?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         true, 200, true},
        {"IPv6 host with port", "GET /metrics HTTP/1.1\r\nHost: [::1]:9417\r\n\r\n", true, 200,
         true},
        {"empty Host", "GET /metrics HTTP/1.1\r\nHost:\r\n\r\n", true, 200, true},
        {"Connection: close", "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true,
         200, false},
        {"HTTP/1.0 without Host", "GET /metrics HTTP/1.0\r\n\r\n", true, 200, false},
        {"HTTP/1.0 keep-alive", "GET /metrics HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true,
         200, true},
        {"HTTP/1.1 without Host", "GET /metrics HTTP/1.1\r\n\r\n", true, 400, false},
        {"two Hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", true, 400, false},
        {"two Hosts in HTTP/1.0", "GET /metrics HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", true, 400,
         false},
        {"Host with a blank", "GET /metrics HTTP/1.1\r\nHost: a b\r\n\r\n", true, 400, false},
        {"Host with a path", "GET /metrics HTTP/1.1\r\nHost: a/b\r\n\r\n", true, 400, false},
        {"NUL in a header",
         QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nX: a") + '\0' + "b\r\n\r\n", true, 400,
         false},
        {"NUL in the target", QByteArray("GET /metrics") + '\0' + " HTTP/1.1\r\nHost: x\r\n\r\n",
         true, 400, false},
        {"bare CR in a header", "GET /metrics HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", true, 400,
         false},
        {"bare CR in the request line", "GET /metrics\rX HTTP/1.1\r\nHost: x\r\n\r\n", true, 400,
         false},
        {"folded header", "GET /metrics HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", true, 400, false},
        {"space before colon", "GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n", true, 400, false},
        {"junk", "hello\r\n\r\n", true, 400, false},
        {"HTTP/2.0", "GET /metrics HTTP/2.0\r\n\r\n", true, 505, false},
        {"differing lengths",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", true,
         400, false},
        {"same length twice",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", true,
         200, true},
        {"a body announced", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", true,
         200, false},
        {"chunked", "GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         200, false},
        {"Expect: 100-continue", "GET /metrics HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n",
         true, 200, true},
        {"Expect: other", "GET /metrics HTTP/1.1\r\nHost: x\r\nExpect: tea\r\n\r\n", false, 417,
         false},
        {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 501, false},
        {"known method", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, 405, true},
        {"other path", "GET /metricsx HTTP/1.1\r\nHost: x\r\n\r\n", true, 404, true},
        {"no password", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 401, true},
        {"no password, other path", "GET /secret HTTP/1.1\r\nHost: x\r\n\r\n", false, 401, true},
        {"no password, POST", "POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, 401, true},
        {"two Authorization headers",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n", true,
         400, false},
        {"target over the limit", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", true, 414, false},
        {"target over the limit, unfinished", "GET /" + big, true, 414, false},
        {"headers over the limit", "GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + big + "\r\n\r\n",
         true, 431, false},
        {"headers over the limit, unfinished", "GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + big,
         true, 431, false},
        {"unfinished", "GET /metrics HTTP/1.1\r\nHost: x\r\n", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer got = answer_to(c.bytes, c.authorized);
        EXPECT_EQ(got.status, c.status);
        // With status 0 there is no reply yet, so there is no decision about the connection to
        // check.
        if (c.status) {
            EXPECT_EQ(got.keep, c.keep);
        }
        // HTTP requires a challenge with each 401, without which a client can't tell which scheme
        // to use.
        if (c.status == 401) {
            EXPECT_TRUE(got.reply.extra.startsWith("WWW-Authenticate: Basic realm="));
        }
        if (c.status == 405 || c.status == 501) {
            EXPECT_EQ(got.reply.extra, "Allow: GET, HEAD\r\n");
        }
        // Checked in both directions: a 200 must carry the metrics, and a refusal must not.
        EXPECT_EQ(got.reply.metrics, c.status == 200);
    }
    // HEAD gets the headers of the metrics, without them.
    const Answer head = answer_to("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true);
    // Both flags are needed: `metrics` makes the reply describe the metrics, and `head_only` holds
    // the body back.
    EXPECT_TRUE(head.reply.metrics && head.reply.head_only);
}

// The buffer holds a head with CRLF line ends, a blank line too many, a head with bare LF, and the
// first three bytes of a third request. Each call must take its own head and leave the rest
// untouched.
TEST(RequestReader, PipelinedHeadsAreFramedOneByOne) {
    const QByteArray two =
        "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n\r\nHEAD /a HTTP/1.1\nHost: y\n\nGET";
    const Framed first = frame_head(two, 8192);
    ASSERT_EQ(first.kind, Framed::Kind::head);
    // The head ends before the LF of its last header line, so with CRLF line ends that line's CR
    // is still in it. The second head, with bare LF, has nothing left over.
    EXPECT_EQ(first.head, "GET /metrics HTTP/1.1\r\nHost: x\r");
    // `consumed` covers the blank line that ends the head as well, which is why it and not the
    // size of `head` gives the start of the next request.
    const Framed second = frame_head(QByteArrayView(two).sliced(first.consumed), 8192);
    ASSERT_EQ(second.kind, Framed::Kind::head);
    EXPECT_EQ(second.head, "HEAD /a HTTP/1.1\nHost: y");
    // Each `consumed` counts from the start of the bytes given to that call, so the two are added
    // to get a place in the whole buffer. The extra blank line between the heads has to be counted
    // in one of them, or "GET" would not be what is left.
    const QByteArrayView rest = QByteArrayView(two).sliced(first.consumed + second.consumed);
    EXPECT_EQ(rest, "GET");
    // A beginning that may still become a good request is not refused; the caller has to wait for
    // more.
    EXPECT_EQ(frame_head(rest, 8192).kind, Framed::Kind::incomplete);
}

TEST(BasicAuth, TheHeaderGivesUserAndPasswordOrNothing) {
    const struct {
        const char* name;
        QByteArray header;
        // nullopt means that the header gives no credentials at all. That differs from an empty
        // password, which "a:" gives and which is a valid pair.
        std::optional<std::pair<QByteArray, QByteArray>> want;
    } cases[] = {
        {"Basic", basic("prometheus:secret"), std::pair{"prometheus", "secret"}},
        {"BASIC", basic("prometheus:secret", "BASIC"), std::pair{"prometheus", "secret"}},
        {"bAsIc", basic("prometheus:secret", "bAsIc"), std::pair{"prometheus", "secret"}},
        {"blanks after the scheme", "Basic   " + QByteArray("a:b").toBase64(), std::pair{"a", "b"}},
        {"a ':' in the password", basic("a:b:c"), std::pair{"a", "b:c"}},
        {"empty password", basic("a:"), std::pair{"a", ""}},
        {"another scheme", "Bearer " + QByteArray("a:b").toBase64(), std::nullopt},
        {"scheme alone", "Basic", std::nullopt},
        {"scheme and a blank", "Basic ", std::nullopt},
        {"no blank after the scheme", "Basic" + QByteArray("a:b").toBase64(), std::nullopt},
        {"not base64", "Basic !!!!", std::nullopt},
        {"no ':'", basic("prometheus"), std::nullopt},
        {"NUL in the password", basic(QByteArray("a:right\0more", 12)), std::nullopt},
        {"NUL in the user", basic(QByteArray("a\0b:right", 9)), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = basic_credentials(c.header);
        // Must stop the test on a difference, because `want` is dereferenced below on the strength
        // of `got` alone.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->user, c.want->first);
            EXPECT_EQ(got->password, c.want->second);
        }
    }
}

// Each user has a password of their own, so the test also catches a check that accepts any known
// password for any known user.
TEST(BasicAuth, OnlyTheRightPasswordOfAKnownUserPasses) {
    const Users users{{"prometheus", bcrypt("right")}, {"other", bcrypt("else")}};
    EXPECT_TRUE(check_password(users, basic("prometheus:right")));
    EXPECT_TRUE(check_password(users, basic("prometheus:right", "BASIC")));
    EXPECT_TRUE(check_password(users, basic("other:else")));
    // A password that is right for someone else.
    EXPECT_FALSE(check_password(users, basic("other:right")));
    EXPECT_FALSE(check_password(users, basic("prometheus:righ")));
    // One character short and one blank too many: the password is compared whole, and the blank
    // isn't trimmed.
    EXPECT_FALSE(check_password(users, basic("prometheus:right ")));
    // The length is given because the constructor would otherwise stop at the NUL: 16 bytes for
    // "prometheus:right", one for the NUL, four for "more". crypt reads its password as a C string
    // and would see only "right", so a pair with a NUL has to be refused before it gets there.
    EXPECT_FALSE(check_password(users, basic(QByteArray("prometheus:right\0more", 21))));
    EXPECT_FALSE(check_password(users, basic("nobody:right")));
    EXPECT_FALSE(check_password(users, "Bearer right"));
    EXPECT_TRUE(check_password({}, ""));  // no users: no authentication
}

TEST(BasicAuth, PassedChecksAreKeptForTheirTimeAndBounded) {
    // Keeps a passed check for 60 s and at most two of them. The time is passed in with each call,
    // so the test needs no waiting.
    PassedChecks passed(60'000, 2);
    passed.remember("a", 0);
    EXPECT_TRUE(passed.passed("a", 59'999));
    // The end is exclusive: remembered at 0, the check holds through 59'999 and is gone at 60'000.
    EXPECT_FALSE(passed.passed("a", 60'000));
    EXPECT_FALSE(passed.passed("b", 1));
    passed.remember("a", 1'000);
    passed.remember("b", 2'000);
    passed.remember("c", 3'000);  // over the bound: the oldest goes
    // "a" is only 2 s old here, so it is the bound and not its age that removed it.
    EXPECT_FALSE(passed.passed("a", 3'000));
    EXPECT_TRUE(passed.passed("b", 3'000));
    EXPECT_TRUE(passed.passed("c", 3'000));
    passed.clear();
    EXPECT_FALSE(passed.passed("c", 3'000));
}

// Runs the event loop until `done` or `ms` have gone.
template <class F>
bool spin_until(F done, qint64 ms = 10'000) {
    // The sockets of these tests live on this thread and do nothing unless its event loop runs, so
    // a test has to wait through this function and not with a sleep.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QEventLoop loop;
        // Ends each turn after 5 ms even when no event comes, so that `done` and the time limit
        // are looked at again.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asks once more, so a condition met in the last turn still counts. A `done` that is never
    // true makes the call a plain wait of `ms`.
    return done();
}

// The statuses of the replies in `raw`, in order.
std::vector<int> statuses(const QByteArray& raw) {
    std::vector<int> out;
    for (qsizetype at = raw.indexOf("HTTP/1.1 "); at >= 0; at = raw.indexOf("HTTP/1.1 ", at + 1)) {
        // The text searched for is nine characters long, so the three digits start at at + 9:
        // "HTTP/1.1 401" gives 401. The bodies in these tests don't contain that text, so each hit
        // is one reply.
        out.push_back(raw.mid(at + 9, 3).toInt());
    }
    return out;
}

// Covers two rules at once: replies on one connection keep the order of its requests, and the
// pause after a wrong password holds up only the connection that sent it.
TEST(MetricsServer, AnswersInOrderWhileAGuesserWaitsBehind) {
    ConnectionLimits limits;
    limits.failed_check_pause_ms = 300;
    MetricsServer server(limits);
    server.set_users({{"prometheus", bcrypt("right")}});
    server.set_exposition("kalmo_up 1\n");
    QString error;
    // Port 0 lets the system choose a free port, so tests running side by side don't collide.
    // server.port() is usable only after this.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr, error)) << error.toStdString();

    // One connection: wrong, right, malformed, HEAD right, all in one write.
    QTcpSocket guesser;
    guesser.connectToHost(QHostAddress::LocalHost, server.port());
    // The socket isn't connected yet; Qt keeps the bytes and sends them once it is.
    guesser.write(get("prometheus:wrong") + get("prometheus:right") +
                  "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic !\r\n\r\n" +
                  "HEAD /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                  basic("prometheus:right") + "\r\n\r\n");
    QByteArray guessed;
    // A reply may arrive in several pieces, so they are collected and the whole is searched each
    // time.
    QObject::connect(&guesser, &QIODevice::readyRead, [&] { guessed += guesser.readAll(); });
    // Its first answer: the guess is refused after its check, and its next
    // request waits the pause.
    ASSERT_TRUE(spin_until([&] { return !statuses(guessed).empty(); }));
    // Exactly one status: the right password that follows in the same write must not be answered
    // before the pause is over.
    EXPECT_EQ(statuses(guessed), std::vector<int>{401});
    EXPECT_TRUE(guessed.contains("\r\nDate: ")) << guessed.toStdString();

    // Meanwhile another connection with the right password is answered at
    // once, from the check that passed on the first one or its own.
    QTcpSocket scraper;
    scraper.connectToHost(QHostAddress::LocalHost, server.port());
    scraper.write(get("prometheus:right"));
    QByteArray scraped;
    QObject::connect(&scraper, &QIODevice::readyRead, [&] { scraped += scraper.readAll(); });
    ASSERT_TRUE(spin_until([&] { return !statuses(scraped).empty(); }));
    EXPECT_EQ(statuses(scraped), std::vector<int>{200});
    // The body follows the blank line directly and is the text given to set_exposition, byte for
    // byte.
    EXPECT_TRUE(scraped.endsWith("\r\n\r\nkalmo_up 1\n"));

    ASSERT_TRUE(spin_until([&] { return statuses(guessed).size() == 4; })) << guessed.toStdString();
    // The third request has an unreadable Authorization header and gets 401 like a wrong password.
    // The last is a HEAD, answered with 200 after it, so neither refusal closed the connection or
    // lost a request.
    EXPECT_EQ(statuses(guessed), (std::vector<int>{401, 200, 401, 200}));
    EXPECT_EQ(server.connections(), 2);
}

// With two places, one held by a client that has been served and one by a client that never sent
// anything, the server has to choose whom to drop and whom to let in.
TEST(MetricsServer, SilentConnectionsGiveTheirPlacesToClientsThatSpeak) {
    ConnectionLimits limits;
    limits.max_connections = 2;
    // Short, so that the silent client soon counts as one whose place can be taken and the test
    // needn't wait long.
    limits.reclaim_ms = 100;
    MetricsServer server(limits);
    server.set_exposition("kalmo_up 1\n");
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr, error)) << error.toStdString();
    const QByteArray plain = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";

    // A scraper that keeps its connection, and a client that holds the
    // other place without a word.
    QTcpSocket scraper;
    scraper.connectToHost(QHostAddress::LocalHost, server.port());
    scraper.write(plain);
    // The scraper must have its answer before the silent client comes, because having been served
    // is what sets the two apart.
    ASSERT_TRUE(spin_until([&] { return scraper.bytesAvailable() > 0; }));
    // Empties the socket, so that what is read from it later belongs to the second request alone.
    scraper.readAll();
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    // Both places have to be taken before the next clients connect, or one of those could get the
    // second place and the roles would be mixed up.
    ASSERT_TRUE(spin_until([&] { return server.connections() == 2; }));

    // Waiting: more silent ones, then one that sends its request. It takes
    // the place of the silent one before the others that waited longer, and
    // the scraper keeps its place all along.
    std::vector<std::unique_ptr<QTcpSocket>> quiet;
    // Sockets can't be copied or moved, so the vector holds pointers to them.
    for (int i = 0; i < 3; ++i) {
        quiet.push_back(std::make_unique<QTcpSocket>());
        quiet.back()->connectToHost(QHostAddress::LocalHost, server.port());
    }
    // All three are in the queue before the speaker connects, which makes it the last in line.
    // Being served first can then only come from its request.
    ASSERT_TRUE(spin_until([&] { return server.waiting() == 3; }));
    QTcpSocket speaker;
    speaker.connectToHost(QHostAddress::LocalHost, server.port());
    speaker.write(plain);
    QByteArray answer;
    QObject::connect(&speaker, &QIODevice::readyRead, [&] { answer += speaker.readAll(); });
    ASSERT_TRUE(spin_until([&] { return answer.contains("kalmo_up 1"); }));
    EXPECT_EQ(statuses(answer), std::vector<int>{200});
    // The three still wait: the place that came free went to the speaker, and none of them was
    // dropped for it.
    EXPECT_EQ(server.waiting(), 3);
    // The server closed this connection, and the client's socket has seen it.
    EXPECT_EQ(silent.state(), QAbstractSocket::UnconnectedState);

    // Connecting the handler after the write loses nothing, since no data is read until spin_until
    // runs the loop. An answer on this same socket shows that the scraper's connection was kept.
    scraper.write(plain);
    QByteArray again;
    QObject::connect(&scraper, &QIODevice::readyRead, [&] { again += scraper.readAll(); });
    ASSERT_TRUE(spin_until([&] { return !statuses(again).empty(); }));
    EXPECT_EQ(statuses(again), std::vector<int>{200});
}

// The check of the old password starts under one set of users and ends under another. If its
// success were remembered after the change, the old password would go on working without a new
// check.
TEST(MetricsServer, APasswordTakenAwayDuringItsCheckIsNotRemembered) {
    // The work of bcrypt doubles with each step of the cost, so the cost of 12 below means 256
    // times the work of the 4 used elsewhere.
    MetricsServer server;
    // Slow enough a check that the users are read again while it runs.
    server.set_users({{"prometheus", bcrypt_at("old", 12)}});
    server.set_exposition("kalmo_up 1\n");
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr, error)) << error.toStdString();
    const QByteArray old = get("prometheus:old");
    QTcpSocket client;
    QByteArray got;
    QObject::connect(&client, &QIODevice::readyRead, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, server.port());
    client.write(old);
    // The condition is never true, so this runs the loop for 100 ms and its result is of no
    // interest.
    spin_until([] { return false; }, 100);  // the request read and its check begun
    server.set_users({{"prometheus", bcrypt("new")}});
    // The request asked before the change may pass; the same header after
    // it is checked against the new users and refused.
    ASSERT_TRUE(spin_until([&] { return statuses(got).size() == 1; }));
    // The same bytes on the same connection, so only the change of users can make this answer
    // differ from the first.
    client.write(old);
    ASSERT_TRUE(spin_until([&] { return statuses(got).size() == 2; })) << got.toStdString();
    EXPECT_EQ(statuses(got).back(), 401);
}

// Goes through the order in which places are given up: clients whose password failed go before one
// whose password passed, even when that one is idle.
TEST(MetricsServer, GuessersGiveTheirPlacesUpBeforeAScraper) {
    ConnectionLimits limits;
    limits.max_connections = 2;
    limits.reclaim_ms = 100;
    limits.failed_check_pause_ms = 60'000;  // guessers stay paused, holding their places
    MetricsServer server(limits);
    server.set_users({{"prometheus", bcrypt("right")}});
    server.set_exposition("kalmo_up 1\n");
    QString error;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr, error)) << error.toStdString();
    // Keeps the received bytes next to their socket, so that several clients can be open at once
    // without mixing their replies.
    struct Client {
        QTcpSocket socket;
        QByteArray got;
    };
    // The handler captures the plain pointer because the unique_ptr moves out on return. The
    // Client itself stays where it is on the heap, so the pointer holds as long as the caller
    // keeps the result.
    const auto connect_and_send = [&](const QByteArray& pair) {
        auto c = std::make_unique<Client>();
        QObject::connect(&c->socket, &QIODevice::readyRead,
                         [c = c.get()] { c->got += c->socket.readAll(); });
        c->socket.connectToHost(QHostAddress::LocalHost, server.port());
        c->socket.write(get(pair));
        return c;
    };

    // Two clients with a wrong password take both places and keep them.
    auto first = connect_and_send("prometheus:wrong");
    auto second = connect_and_send("prometheus:wrong");
    // Both refusals must be in before the scraper connects: from then on both places belong to
    // clients known to have failed.
    ASSERT_TRUE(spin_until(
        [&] { return statuses(first->got).size() == 1 && statuses(second->got).size() == 1; }));
    EXPECT_EQ(statuses(first->got), std::vector<int>{401});
    EXPECT_EQ(server.connections(), 2);

    // A scraper with the password gets a place all the same.
    auto scraper = connect_and_send("prometheus:right");
    // The guessers' pause of 60 s is longer than the 10 s that spin_until waits, so the scraper
    // can't owe its place to a pause that ran out.
    ASSERT_TRUE(spin_until([&] { return !statuses(scraper->got).empty(); }));
    EXPECT_EQ(statuses(scraper->got), std::vector<int>{200});

    // Another guesser waiting: the guesser left gives its place up, not the
    // scraper idle between its scrapes.
    auto third = connect_and_send("prometheus:wrong");
    // The places are full again, with one guesser and the scraper, so an answer here means that
    // one of the two had to go.
    ASSERT_TRUE(spin_until([&] { return !statuses(third->got).empty(); }));
    EXPECT_EQ(statuses(third->got), std::vector<int>{401});
    EXPECT_EQ(scraper->socket.state(), QAbstractSocket::ConnectedState);
    // Forgets the first reply, or the wait below would be over at once with the old 200.
    scraper->got.clear();
    scraper->socket.write(get("prometheus:right"));
    ASSERT_TRUE(spin_until([&] { return !statuses(scraper->got).empty(); }));
    EXPECT_EQ(statuses(scraper->got), std::vector<int>{200});
}

}  // namespace
}  // namespace kalmo::testing
