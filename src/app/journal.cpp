/*
 * Stamps each message with local time and lets the throttle decide whether it goes to the sink now
 * or is held for a later `tick` or `flush`.
 */
#include "app/journal.h"

#include <cstdio>

namespace kalmo {

Journal::Journal(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {
    if (!sink_) {
        sink_ = [](const QString& line) {
            std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
        };
    }
}

void Journal::say(Kind kind, const QDateTime& now, const QString& text) {
    tick(now);
    // Stamped now, when it happened, also if it is written a minute later.
    const QString line =
        now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" kalmo: ") + text;
    // The kind's number is the throttle key, so a burst of one kind does not hold back another.
    // Times are passed as milliseconds since the epoch, which a change of time zone or daylight
    // saving leaves alone.
    if (const auto out = throttle_.offer(QString::number(static_cast<int>(kind)), line,
                                         now.toMSecsSinceEpoch())) {
        sink_(counted(*out));
    }
}

void Journal::tick(const QDateTime& now) {
    for (const LineThrottle::Line& line : throttle_.due(now.toMSecsSinceEpoch())) {
        sink_(counted(line));
    }
}

void Journal::flush(const QDateTime& now) {
    for (const LineThrottle::Line& line : throttle_.drain(now.toMSecsSinceEpoch())) {
        sink_(counted(line));
    }
}

}  // namespace kalmo
