#pragma once
// Lines for the desktop's journal: what went wrong (or right again) while
// nobody watched, on standard error with the local time, at most one line a
// minute of each kind, so a flapping adapter cannot fill the journal. A line
// held back is written when its minute is over, the held-back lines in the
// order they came, so the journal's last word on the port, the disk and the
// controller is always their real state.

#include <QDateTime>
#include <QString>
#include <functional>

#include "base/line_throttle.h"

namespace kalmo {

class Journal {
public:
    enum class Kind {
        port_opened,
        port_lost,
        port_reopened,
        write_failed,
        write_again,
        record_late,
        no_reply,
        replies_again,
        seal_failed,
    };

    // Lines go to `sink` (standard error unless a test says otherwise).
    explicit Journal(std::function<void(const QString&)> sink = {});

    // Says `text` at `now`, stamped with that time, unless a line of its kind
    // was said in the same minute: then it waits (the last one of its kind)
    // for tick(). Lines whose minute is over are written first, so none is
    // written after a newer one.
    void say(Kind kind, const QDateTime& now, const QString& text);
    // Writes the lines held back whose minute is over; the clock tick calls it.
    void tick(const QDateTime& now);
    // Writes every line still held back, before the program ends.
    void flush(const QDateTime& now);

private:
    std::function<void(const QString&)> sink_;
    LineThrottle throttle_;
};

}  // namespace kalmo
