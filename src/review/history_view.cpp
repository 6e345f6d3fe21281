// The history view.

#include <charconv>
#include <cmath>

#include "app/kalmo_form.h"
#include "daylog/text.h"
#include "review/history_date.h"

namespace kalmo {
namespace review {
namespace {

// A leading number written back as text. Whole numbers are plain digits; a
// fraction or a huge number keeps its decimal form, which is never short
// enough to pass for a month.
QString number_text(double v) {
    if (v == std::trunc(v) && std::abs(v) < 1e15) {
        return number_to_text(static_cast<long long>(v));
    }
    char buf[64];  // the shortest form of any double fits
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return QString::fromLatin1(buf, end - buf);
}

}  // namespace

QString normalised_year(const QString& text) {
    if (text_value(text) < 2004 || text.size() != 4) {
        return QStringLiteral("2004");
    }
    return text;
}

QString normalised_month(const QString& text) {
    const QString month = number_text(text_value(text));
    if (month.size() > 2) {
        return QStringLiteral("09");
    }
    return widen2(month);
}

}  // namespace review

void KALMO_form::Command5_Click() {
    // Only the year and month are corrected; no value is checked against a
    // calendar, and the day passes into the name as typed. Every click
    // loads, whatever the month looked like.
    Text3(0).set_text(review::normalised_year(Text3(0).text()));
    Text3(1).set_text(review::normalised_month(Text3(1).text()));
    if (measuring()) {
        Command1_Click();
    }
    // The switch empties the message box, so the marker goes in after it.
    // From here every repaint names its day log from the history boxes.
    Text5.set_text(kHistoryMarker);
    Command3_Click();
}

}  // namespace kalmo
