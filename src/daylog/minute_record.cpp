// The minute record written at second 15.

#include <utility>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/day_seal.h"
#include "daylog/text.h"
#include "daylog/text_stream.h"

namespace kalmo {

void KALMO_form::Timer4_Timer() {
    const QString minute = minute_key();
    if (unattended_) {
        // Unattended, a minute is recorded once, and only when its nine polls
        // ran and the port is still open: a record of readings that were
        // never asked for is worse than a gap.
        if (polled_minute_ != minute || recorded_minute_ == minute || !MSComm1.PortOpen()) {
            Timer4.set_enabled(false);
            return;
        }
        recorded_minute_ = minute;
    }
    // The readings received in this minute's polls, each four characters or
    // "__._", and the two-digit hour and minute: the 50-character record. A
    // minute whose polls did not run (measurement switched on after its
    // second 00) has no reading at all, whatever the boxes still show.
    const bool polled = sequence_minute_ == minute;
    log_line.clear();
    for (std::size_t i = 0; i <= 8; ++i) {
        log_line += (polled ? minute_readings_[i] : kNoReading) + u',';
    }
    log_line += Text1(3).text() + u':' + Text1(4).text();
    const QString name = daylog::day_log_name(Text1(0).text(), Text1(1).text(), Text1(2).text());

    if (polled && polled_minute_ == minute && minute_replies_ == 0 && !controller_silent_) {
        // Nine requests on an open port and not one reply: the controller
        // is off or its cable is out, behind an adapter that is still there.
        controller_silent_ = true;
        journal.say(Journal::Kind::no_reply, loop().now(),
                    QStringLiteral("COM%1: no reply from the controller since %2")
                        .arg(port_no)
                        .arg(unanswered_since_));
    }

    const QString folder =
        day_log_folder_.isEmpty() ? QStringLiteral("the working folder") : day_log_folder_;
    if (Save_File(name, log_line)) {
        open_day_log_ = name;
        if (std::exchange(write_failing_, false)) {
            journal.say(Journal::Kind::write_again, loop().now(),
                        QStringLiteral("the record of %1:%2 is written to %3 in %4: writing works "
                                       "again")
                            .arg(Text1(3).text(), Text1(4).text(), name, folder));
        }
    } else {
        // A lost minute must not pass unnoticed. Measurement stays on and the
        // next minute tries again. Said before the wait, so that a history
        // load during the wait still has the last word in the message box.
        Text5.set_text(QStringLiteral("寫入 ") + name + QStringLiteral(" 發生錯誤"));
        write_failing_ = true;
        journal.say(Journal::Kind::write_failed, loop().now(),
                    QStringLiteral("the record of %1:%2 could not be written to %3 in %4: %5")
                        .arg(Text1(3).text(), Text1(4).text(), name, folder,
                             daylog::failure_reason(save_error_)));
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

void KALMO_form::seal_closed_day() {
    // Its day is over: no record of this run goes there any more.
    const QString name = std::exchange(open_day_log_, QString());
    const daylog::SealOutcome sealed = daylog::write_seal(day_log_path(name));
    if (sealed.what == daylog::SealWrite::failed) {
        journal.say(Journal::Kind::seal_failed, loop().now(),
                    QStringLiteral("the seal of %1 could not be written in %2: %3")
                        .arg(name,
                             day_log_folder_.isEmpty() ? QStringLiteral("the working folder")
                                                       : day_log_folder_,
                             sealed.error));
    }
}

}  // namespace kalmo
