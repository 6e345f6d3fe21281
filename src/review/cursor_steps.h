#pragma once
// How the cursor adjust buttons move a cursor value, worked on the value box
// text alone so it can be checked without a window.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace kalmo::review {

// The four adjust buttons of a temperature cursor: "<<", "<", ">", ">>".
enum class TempStep { DownOne, DownTenth, UpTenth, UpOne };

// The four adjust buttons of a time cursor: "<<", "<", ">", ">>".
enum class TimeStep { DownHour, DownMinute, UpMinute, UpHour };

// The new text of a temperature value box after one press, or no value when
// the button's condition refuses the step and the box keeps its text.
std::optional<QString> step_temperature(QStringView text, TempStep step);

// A temperature with exactly one decimal, a point and a leading zero below 1,
// whatever the machine's locale.
QString temperature_text(float celsius);

// The minute of the day a time value box shows: hours from characters 1-2,
// minutes from characters 4-5, rounded half to even.
std::int16_t time_minutes(QStringView text);

// A minute of the day as two-digit hours, ":", two-digit minutes.
QString time_text(std::int16_t minutes);

// The new text of a time value box after one press, or no value when the
// button's condition refuses the step.
std::optional<QString> step_time(QStringView text, TimeStep step);

}  // namespace kalmo::review
