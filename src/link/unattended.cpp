// Measuring while nobody watches (kalmo --measure): measurement switched on
// at start and kept on through the loss of the port.

#include "app/kalmo_form.h"
#include "daylog/text.h"

namespace kalmo {

void KALMO_form::start_unattended(int port) {
    unattended_ = true;
    Option1(port - 1).click();
    if (!measuring()) {
        Command1_Click();
    }
}

void KALMO_form::retry_port() {
    if (!port_lost_ || !measuring()) {
        // Back already, or a person switched measurement off: the next
        // switching on starts from the poll at second 00 as usual.
        port_lost_ = false;
        port_retry.set_enabled(false);
        return;
    }
    ComPortOpen(port_no);
    if (!MSComm1.PortOpen()) {
        return;  // still gone; the message stays on show
    }
    port_lost_ = false;
    port_retry.set_enabled(false);
    // Poll at once rather than at the next second 00. A sequence that runs
    // into second 00 is restarted there, as at any minute mark; the minute
    // it leaves unfinished is not recorded.
    poll_ch = 0;
    Timer2.set_enabled(true);
}

QString KALMO_form::minute_key() const {
    return Text1(0).text() + u'/' + Text1(1).text() + u'/' + Text1(2).text() + u' ' +
           Text1(3).text() + u':' + Text1(4).text();
}

bool KALMO_form::late_record_due() const {
    // A port that died after the polls leaves the minute unrecorded; polls
    // that ran late (after the port came back) are recorded once the last
    // reply is in or its window has closed.
    if (!unattended_ || Timer4.enabled() || Timer3.enabled() || text_value(Text1(5).text()) <= 15 ||
        !MSComm1.PortOpen()) {
        return false;
    }
    const QString minute = minute_key();
    return polled_minute_ == minute && recorded_minute_ != minute;
}

}  // namespace kalmo
