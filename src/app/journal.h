#pragma once
// Lines for the desktop's journal: what went wrong (or right again) while
// nobody watched, on standard error with the local time, at most one line a
// minute of each kind, so a flapping adapter cannot fill the journal.

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdio>
#include <functional>

namespace kalmo {

class Journal {
public:
    enum class Kind { port_opened, port_lost, port_reopened, write_failed, record_late, count };

    // Lines go to `sink` (standard error unless a test says otherwise).
    explicit Journal(std::function<void(const QString&)> sink = {});

    // Says `text` at `now`, unless a line of this kind was said in the same
    // minute; a line said after some were held back tells how many.
    void say(Kind kind, const QDateTime& now, const QString& text);

private:
    struct Last {
        QDateTime minute;
        int held = 0;
    };
    std::function<void(const QString&)> sink_;
    std::array<Last, static_cast<std::size_t>(Kind::count)> last_{};
};

}  // namespace kalmo
