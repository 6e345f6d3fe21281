#pragma once
// The number-and-text rules that the window, the day log and the tools share:
// what a reading text is worth, how a number is written.

#include <QString>
#include <QStringView>

namespace kalmo {

// The reading text of a channel without a valid reading, in the boxes and in
// the day log.
inline const QString kNoReading = QStringLiteral("__._");

// The leading-number value of a text: leading blanks skipped, then an optional
// sign, digits and at most one decimal point; reading stops at the first other
// character. No leading number gives 0, so "__._" is 0 and "09" is 9.
double text_value(QStringView text);

// A whole number as plain decimal digits, no blank, no leading zero.
QString number_to_text(long long n);

// A two-character field: a one-character text gets a "0" in front.
QString widen2(const QString& text);

}  // namespace kalmo
