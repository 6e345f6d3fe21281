#include "app/journal.h"

#include <cstdio>

namespace kalmo {
namespace {

QString subject(Journal::Kind kind) {
    switch (kind) {
        case Journal::Kind::port_opened:
        case Journal::Kind::port_lost:
        case Journal::Kind::port_reopened:
            return QStringLiteral("port");
        case Journal::Kind::write_failed:
        case Journal::Kind::write_again:
            return QStringLiteral("write");
        case Journal::Kind::record_late:
            return QStringLiteral("late");
        case Journal::Kind::no_reply:
        case Journal::Kind::replies_again:
            return QStringLiteral("controller");
        case Journal::Kind::seal_failed:
            return QStringLiteral("seal");
    }
    return QStringLiteral("other");
}

}  // namespace

Journal::Journal(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {
    if (!sink_) {
        sink_ = [](const QString& line) {
            std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
        };
    }
}

void Journal::say(Kind kind, const QDateTime& now, const QString& text) {
    // Stamped now, when it happened, also if it is written a minute later.
    const QString line =
        now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" kalmo: ") + text;
    if (const auto out = throttle_.offer(subject(kind), line, now.toMSecsSinceEpoch())) {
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
