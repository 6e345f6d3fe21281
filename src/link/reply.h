#pragma once
// The controller's reply rules, free of the window, for the receive tick and
// for fuzzing.

#include <QString>
#include <QStringView>
#include <optional>

namespace kalmo::link {

inline constexpr qsizetype kReplyLength = 11;

// The gathered text seen as a reply. No value while it is incomplete (empty,
// or its last character is not LF). A complete reply of exactly 11
// characters gives its characters 5 to 8, the reading; any other complete
// reply gives "__._".
std::optional<QString> framed_reading(QStringView gathered);

// The zero test on a box's text: a text whose leading-number value is 0
// (0.0, dashes, blanks, letters) becomes "__._"; any other stays as it is.
QString zero_tested(const QString& reading);

}  // namespace kalmo::link
