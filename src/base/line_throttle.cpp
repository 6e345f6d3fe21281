/*
 * Limits how often lines of one kind are written and counts what it withholds. offer either
 * returns the line to write or holds it in its kind's entry. due and drain later release held
 * lines that no newer line has replaced, and next_due tells when due will have something. The
 * caller supplies the clock, in milliseconds.
 */
#include "base/line_throttle.h"

#include <algorithm>

namespace kalmo {

std::optional<LineThrottle::Line> LineThrottle::offer(const QString& kind, const QString& text,
                                                      std::int64_t now_ms) {
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
        QString key = kind;
        // One place is reserved for the shared entry: with max_kinds_ at 4, three kinds get their
        // own and later ones share "(others)", which bounds the map.
        if (static_cast<int>(kinds_.size()) >= max_kinds_ - 1) {
            key = QStringLiteral("(others)");
            it = kinds_.find(key);
        }
        if (it == kinds_.end()) {
            kinds_[key] = Kind{now_ms, 0, {}, 0};
            return Line{text};
        }
    }
    Kind& k = it->second;
    if (!window_over(k, now_ms)) {
        ++k.held;
        // Only the newest text is kept; earlier ones survive as a count.
        k.last_held = text;
        k.last_held_at = now_ms;
        return std::nullopt;
    }
    // This line is newer than the ones held back: it says what they would
    // have said, and how many there were.
    Line line{text, k.held, now_ms - k.written_at};
    k = Kind{now_ms, 0, {}, 0};
    return line;
}

LineThrottle::Line LineThrottle::take_held(Kind& k, std::int64_t now_ms) {
    Line line{k.last_held, k.held, now_ms - k.written_at, true};
    // A release counts as a write, so the kind's next line in the same window is held again.
    k = Kind{now_ms, 0, {}, 0};
    return line;
}

std::vector<LineThrottle::Line> LineThrottle::take(std::int64_t now_ms, bool all) {
    std::vector<Kind*> ready;
    for (auto& [key, k] : kinds_) {
        if (k.held > 0 && (all || window_over(k, now_ms))) {
            ready.push_back(&k);
        }
    }
    // Lines leave in the order they were last held, not in map order.
    std::stable_sort(ready.begin(), ready.end(), [](const Kind* a, const Kind* b) {
        return a->last_held_at < b->last_held_at;
    });
    std::vector<Line> out;
    for (Kind* k : ready) {
        out.push_back(take_held(*k, now_ms));
    }
    return out;
}

std::vector<LineThrottle::Line> LineThrottle::due(std::int64_t now_ms) {
    return take(now_ms, false);
}

std::vector<LineThrottle::Line> LineThrottle::drain(std::int64_t now_ms) {
    return take(now_ms, true);
}

std::optional<std::int64_t> LineThrottle::next_due() const {
    std::optional<std::int64_t> next;
    for (const auto& [key, k] : kinds_) {
        if (k.held > 0) {
            // Due times fall on multiples of window_ms_: a write in period 2 with a 60000 ms
            // window is due at 180000, however late in the period it came.
            const std::int64_t at = (period(k.written_at) + 1) * window_ms_;
            next = next ? std::min(*next, at) : at;
        }
    }
    return next;
}

QString counted(const LineThrottle::Line& line) {
    // A clock set back would make the span negative; it is shown as 0.
    const qint64 seconds = std::max<std::int64_t>(line.span_ms, 0) / 1000;
    if (line.late) {
        if (line.held <= 1) {
            return line.text + QStringLiteral(" (held back by the limit of one line a minute)");
        }
        // Here the count includes the line itself; in the last return it covers only the others.
        return line.text +
               QStringLiteral(
                   " (the last of %1 held back by the limit of one line a minute, in %2 s)")
                   .arg(line.held)
                   .arg(seconds);
    }
    if (line.held == 0) {
        return line.text;
    }
    return line.text + QStringLiteral(" (%1 more like this held back in the last %2 s)")
                           .arg(line.held)
                           .arg(seconds);
}

}  // namespace kalmo
