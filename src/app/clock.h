#pragma once
// The clock tick's reading of the two clock texts into the six date/time boxes.

#include <QString>
#include <array>

namespace kalmo {

// Writes the date text (year/month/day with "/") and the 11-character
// 12-hour time text into the texts of the boxes year, month, day, hour,
// minute, second. A box that the date text names no field for keeps its text.
void read_clock_texts(const QString& date, const QString& time, std::array<QString, 6>& boxes);

}  // namespace kalmo
