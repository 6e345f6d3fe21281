#pragma once
// At most one line a minute of each kind, for the logger's journal and the
// exporter's: a flapping adapter or a client reconnecting in a loop cannot
// fill the journal, and yet no news is lost. A minute is a minute of the
// clock the caller gives (00 to 59 seconds), so something that happens once
// a minute is told once a minute, never held back. A line held back is kept
// (the last of its kind); when its minute is over it is written after all,
// with the count of those held back, so the journal's last word on anything
// is the truth. Qt Core only: the headless exporter uses it too.

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kalmo {

class LineThrottle {
public:
    // `window_ms`: the length of the clock's periods (a minute) in each of
    // which one line of a kind is written. `max_kinds`: kinds told apart at
    // most; the rest share one, so lines that all differ still pass only so
    // often.
    explicit LineThrottle(std::int64_t window_ms = 60'000, int max_kinds = 32)
        : window_ms_(window_ms), max_kinds_(max_kinds) {}

    // A line to write. `held` counts the lines of its kind held back since
    // the last one written, over `span_ms`; `late` marks a line that was
    // itself held back and is written now that its kind's window is over.
    struct Line {
        QString text;
        std::int64_t held = 0;
        std::int64_t span_ms = 0;
        bool late = false;
    };

    // A line of `kind` that came at `now_ms`: to be written now, or no value
    // when a line of its kind was written in the same minute (it is then
    // kept for due()). A line written after some were held back, before they
    // fell due, carries their count.
    std::optional<Line> offer(const QString& kind, const QString& text, std::int64_t now_ms);

    // The held-back lines whose minute is over at `now_ms`: the last of each
    // kind, with the count, in the order they came (so the last one written
    // is the newest news). Each counts as its kind's line of the minute it is
    // written in, so a flood that goes on still gives one line a minute.
    std::vector<Line> due(std::int64_t now_ms);

    // Every held-back line at once, window over or not: for the end of the
    // program, which must not take the last word with it.
    std::vector<Line> drain(std::int64_t now_ms);

    // When the first held-back line falls due; no value while none is held.
    std::optional<std::int64_t> next_due() const;

private:
    struct Kind {
        std::int64_t written_at = 0;
        std::int64_t held = 0;
        QString last_held;  // the newest line held back, when held > 0
        std::int64_t last_held_at = 0;
    };
    std::vector<Line> take(std::int64_t now_ms, bool all);
    // The minute of a time; floored, so a clock before 1970 counts too.
    std::int64_t period(std::int64_t ms) const {
        return ms >= 0 ? ms / window_ms_ : -((-ms + window_ms_ - 1) / window_ms_);
    }
    // Over once the clock shows another minute, later or (a wall clock set
    // back) earlier: a clock set back must not silence a kind.
    bool window_over(const Kind& k, std::int64_t now_ms) const {
        return period(now_ms) != period(k.written_at);
    }
    Line take_held(Kind& k, std::int64_t now_ms);

    std::int64_t window_ms_;
    int max_kinds_;
    std::map<QString, Kind> kinds_;
};

// The line as it is written: its text and, when lines were held back, how
// many. "(3 more like this held back in the last 60 s)" after a line that
// passed; "(held back by the limit of one line a minute)" or "(the last of 3
// held back by the limit of one line a minute, in 60 s)" after one written
// late.
QString counted(const LineThrottle::Line& line);

}  // namespace kalmo
