// The minute record written at second 15.

#include <QDir>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/text.h"

namespace kalmo {

void KALMO_form::Timer4_Timer() {
    if (unattended_) {
        // Unattended, a minute is recorded once, and only when its nine polls
        // ran and the port is still open: a record of readings that were
        // never asked for is worse than a gap.
        const QString minute = minute_key();
        if (polled_minute_ != minute || recorded_minute_ == minute || !MSComm1.PortOpen()) {
            Timer4.set_enabled(false);
            return;
        }
        recorded_minute_ = minute;
    }
    // The boxes' texts joined as they stand: with four-character readings and
    // a two-digit hour and minute this is the 50-character record.
    log_line.clear();
    for (int i = 0; i <= 8; ++i) {
        log_line += Text2(i).text() + u',';
    }
    log_line += Text1(3).text() + u':' + Text1(4).text();
    const QString name = daylog::day_log_name(Text1(0).text(), Text1(1).text(), Text1(2).text());

    if (!Save_File(name, log_line)) {
        // A lost minute must not pass unnoticed. Measurement stays on and the
        // next minute tries again. Said before the wait, so that a history
        // load during the wait still has the last word in the message box.
        Text5.set_text(QStringLiteral("寫入 ") + name + QStringLiteral(" 發生錯誤"));
        journal.say(Journal::Kind::write_failed, loop().now(),
                    QStringLiteral("the record of %1:%2 could not be written to %3 in %4")
                        .arg(Text1(3).text(), Text1(4).text(), name, QDir::currentPath()));
    }

    // Hold until second 21: the clock keeps switching this timer on during
    // second 15, and its ticks are held back while this handler runs, so this
    // minute gets one record. Other handlers run meanwhile; do_events()
    // blocks until the next event, so the wait does not spin.
    // Unattended, the wait also ends when the clock leaves the minute (a
    // late record, a clock step): the minute is known to be recorded, and
    // the next minute's record must not wait behind this one.
    do {
        loop().do_events();
    } while (!(text_value(Text1(5).text()) > 20) &&
             !(unattended_ && minute_key() != recorded_minute_));

    Timer4.set_enabled(false);
    Command3_Click();
    plot_cursor();
}

}  // namespace kalmo
