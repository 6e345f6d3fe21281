#pragma once
// The window's chart of a day log, painted by the window's own chart
// procedures on a form that never shows, so a report looks like the window.

#include <QString>
#include <array>
#include <optional>
#include <span>

#include "app/kalmo_form.h"

namespace kalmo::report {

struct ChartChoice {
    std::array<bool, 9> channels{true, true, true, true, true, true, true, true, true};
    // Cursor value texts as the cursor boxes show them ("35.0", "16:00");
    // no value leaves that cursor off.
    std::array<std::optional<QString>, 2> temperature_cursors;
    std::array<std::optional<QString>, 2> time_cursors;
};

// Sets the visibility and cursor boxes, then repaints as the window's repaint
// button does, with the day table filled from `lines` instead of from a day
// log in the working directory (so any file can be shown and none is created).
// Only the first daylog::kMaxLines lines count, as in the window.
void paint_day_chart(KALMO_form& form, std::span<const QString> lines, const ChartChoice& choice);

}  // namespace kalmo::report
