#pragma once
// Chart mapping shared by the cursor lines and whoever places a time cursor.

#include <QStringView>

namespace kalmo::chart {

// The minute of the day a time-cursor text "hh:mm" names: the value of
// characters 1 to 2 times 60 plus the value of characters 4 to 5, held in
// single precision as the cursor line uses it.
float time_cursor_minutes(QStringView text);

}  // namespace kalmo::chart
