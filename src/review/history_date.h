#pragma once
// How the history view corrects the year and month boxes before it loads a
// day. The day box is used as the user left it.

#include <QString>

namespace kalmo::review {

// A year before 2004, or a text that is not four characters long, becomes
// "2004"; anything else stays as typed.
QString normalised_year(const QString& text);

// The month as its leading number written plainly, with a "0" in front of a
// single character; a result longer than two characters becomes "09".
QString normalised_month(const QString& text);

}  // namespace kalmo::review
