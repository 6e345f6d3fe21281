// The clock tick: date and time boxes, and the minute marks.

#include "app/clock.h"
#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/text.h"
#include "toolkit/clock_text.h"

namespace kalmo {

void read_clock_texts(const QString& date, const QString& time, std::array<QString, 6>& boxes) {
    // Date fields go to boxes 0, 1, 2, ... in order; a field ends at "/" or at
    // the end of the text. A text ending in "/" has no field after it, and a
    // seventh field has no box to go to.
    std::size_t n = 0;
    qsizetype start = 0;
    const qsizetype len = date.size();
    for (qsizetype i = 0; i < len; ++i) {
        if (date[i] == u'/') {
            if (n < boxes.size()) {
                boxes[n] = date.mid(start, i - start);
            }
            ++n;
            start = i + 1;
        } else if (i == len - 1 && n < boxes.size()) {
            boxes[n] = date.mid(start, i - start + 1);
        }
    }

    const bool afternoon = time.contains(u"PM") || time.contains(u"下午");
    long long h = static_cast<long long>(text_value(QStringView(time).mid(3, 2)));
    if (afternoon) {
        h += 12;
    }
    // Noon is 12 PM and midnight 12 AM: the second test only when the first fails.
    if (h == 24) {
        h = 12;
    } else if (h == 12) {
        h = 0;
    }
    boxes[3] = number_to_text(h);

    for (std::size_t k = 1; k <= 3; ++k) {
        boxes[k] = widen2(boxes[k]);
    }
    boxes[4] = time.mid(6, 2);
    boxes[5] = time.mid(9, 2);
}

void KALMO_form::Timer1_Timer() {
    const QDateTime t = loop().now();
    std::array<QString, 6> boxes;
    for (int k = 0; k < 6; ++k) {
        boxes[k] = Text1(k).text();
    }
    read_clock_texts(tk::date_text(t), tk::time_text(t), boxes);
    for (int k = 0; k < 6; ++k) {
        Text1(k).set_text(boxes[k]);
    }

    // The minute marks hold for the whole second, about five ticks; repeating
    // them is harmless (the poll restarts from channel 0 before its first tick,
    // and a timer that is on stays on).
    if (measuring() && Text1(5).text() == u"00") {
        poll_ch = 0;
        Timer2.set_enabled(true);
    } else if (measuring() && Text1(5).text() == u"15") {
        Timer4.set_enabled(true);
    } else if (measuring() && late_record_due()) {
        // Unattended, the minute's polls ran but second 15 passed without a
        // tick (a held-up loop), or the polls finished after it (the port
        // came back late in the minute): its record is written now, still in
        // the minute.
        journal.say(Journal::Kind::record_late, t,
                    QStringLiteral("the record of %1:%2 is written late, at second %3")
                        .arg(Text1(3).text(), Text1(4).text(), Text1(5).text()));
        Timer4.set_enabled(true);
    }

    // The day of the last record is over: seal its day log. Over only when
    // the clock has gone past it (the names sort as their dates do): a clock
    // set back over midnight returns to the day before, and the day it left
    // has only begun.
    if (!open_day_log_.isEmpty() && measuring() &&
        daylog::day_log_name(Text1(0).text(), Text1(1).text(), Text1(2).text()) > open_day_log_) {
        seal_closed_day();
    }
    journal.tick(t);
}

}  // namespace kalmo
