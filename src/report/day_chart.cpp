#include "report/day_chart.h"

#include <algorithm>

#include "daylog/day_log_format.h"

namespace kalmo::report {

void paint_day_chart(KALMO_form& form, std::span<const QString> lines, const ChartChoice& choice) {
    for (int k = 0; k < 9; ++k) {
        form.Check1(k).set_value(choice.channels[k] ? 1 : 0);
    }
    for (int k = 0; k < 2; ++k) {
        form.Check2(k).set_value(choice.temperature_cursors[k] ? 1 : 0);
        if (choice.temperature_cursors[k]) {
            form.Text4(k).set_text(*choice.temperature_cursors[k]);
        }
        form.Check2(k + 2).set_value(choice.time_cursors[k] ? 1 : 0);
        if (choice.time_cursors[k]) {
            form.Text4(k + 2).set_text(*choice.time_cursors[k]);
        }
    }

    // The repaint button's steps, with the day table read as Load_File reads
    // a day log: the same lines into the same table, the last line's minute.
    lines = lines.first(std::min(lines.size(), daylog::kMaxLines));
    for (auto& row : form.day_data) {
        row.fill(0);
    }
    const std::optional<double> M = daylog::fill_day_table(lines, form.day_data);
    form.canvas().clear();
    form.plot_TP_squre();
    form.plot_TP_data(1440, M.value_or(0) - 1, 50);
    form.plot_cursor();
}

}  // namespace kalmo::report
