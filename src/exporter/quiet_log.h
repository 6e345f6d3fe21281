#pragma once
// Qt's own warnings through a throttle, so that no client can fill the
// journal: any connection a client opens can make the network layer warn,
// and a client reconnecting in a loop would make it warn thousands of times
// a minute. Each kind of message is passed at most once a minute; the next
// one passed after that says how many like it were held back.

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>

namespace kalmo::exporter {

class MessageThrottle {
public:
    // `window_ms`: how long after passing a kind of message the next ones of
    // that kind are held back. `max_kinds`: kinds told apart at most; the
    // rest share one, so messages that all differ still pass only so often.
    explicit MessageThrottle(qint64 window_ms = 60'000, int max_kinds = 32)
        : window_ms_(window_ms), max_kinds_(max_kinds) {}

    // The line to write for a message that came at `now_ms`, or no value
    // when it is held back. The kind is the message's type, category and
    // text with every run of digits taken as one (ports, addresses and
    // counts differ from one message to the next).
    std::optional<QString> pass(QtMsgType type, const char* category, const QString& message,
                                qint64 now_ms);

private:
    struct Kind {
        qint64 passed_at = 0;
        qint64 held = 0;
    };
    qint64 window_ms_;
    int max_kinds_;
    std::map<QString, Kind> kinds_;
};

// Installs the throttle as Qt's message handler for the whole program;
// lines go to standard error as "<program>: <message>". Fatal messages are
// never held back.
void install_quiet_message_handler();

}  // namespace kalmo::exporter
