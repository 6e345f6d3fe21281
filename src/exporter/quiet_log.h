#pragma once
// Qt's own warnings through a throttle, so that no client can fill the
// journal: any connection a client opens can make the network layer warn,
// and a client reconnecting in a loop would make it warn thousands of times
// a minute. Each kind of message is passed at most once a minute; the next
// one passed after that says how many like it were held back, and one held
// back with none after it is written when its minute is over.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "base/line_throttle.h"

namespace kalmo::exporter {

class MessageThrottle {
public:
    // `window_ms`: how long after passing a kind of message the next ones of
    // that kind are held back. `max_kinds`: kinds told apart at most; the
    // rest share one, so messages that all differ still pass only so often.
    explicit MessageThrottle(qint64 window_ms = 60'000, int max_kinds = 32)
        : throttle_(window_ms, max_kinds) {}

    // The line to write for a message that came at `now_ms`, or no value
    // when it is held back. The kind is the message's type, category and
    // text with every run of digits taken as one (ports, addresses and
    // counts differ from one message to the next).
    std::optional<QString> pass(QtMsgType type, const char* category, const QString& message,
                                qint64 now_ms);

    // The messages held back whose minute is over at `now_ms`, the last of
    // each kind with the count; all of them with `all` (at the end).
    QStringList due(qint64 now_ms, bool all = false);
    // When the first held-back message falls due; no value while none is.
    std::optional<qint64> next_due() const { return throttle_.next_due(); }

private:
    LineThrottle throttle_;
};

// Installs the throttle as Qt's message handler for the whole program;
// lines go to standard error as "<program>: <message>". Fatal messages are
// never held back. Call it once the application object exists: a message
// held back is written from its event loop when its minute is over, and the
// ones still held back when the application ends are written then.
void install_quiet_message_handler();

}  // namespace kalmo::exporter
