// Curves, cursor lines and the full repaint.

#include "chart/curves.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/text.h"

namespace kalmo {

namespace chart {

float time_cursor_minutes(QStringView text) {
    return static_cast<float>(text_value(text.mid(0, 2)) * 60 + text_value(text.mid(3, 2)));
}

}  // namespace chart

namespace {
// The curves are placed from these fixed numbers, not from the frame
// variables; for the one frame the window paints they are its left and
// bottom edges.
constexpr double kCurveLeft = 700;
constexpr double kCurveBottom = 5000;
constexpr std::int16_t kCursorColour = 10;
}  // namespace

void KALMO_form::plot_data(double xx1, double yy1, double xx2, double yy2, std::int16_t ch) {
    if (ch < 0 || static_cast<std::size_t>(ch) >= ch_color.size()) {
        return;
    }
    canvas().line(static_cast<float>(xx1), static_cast<float>(yy1), static_cast<float>(xx2),
                  static_cast<float>(yy2), static_cast<tk::Colour>(ch_color[ch]));
}

void KALMO_form::plot_TP_data(double Points, double Segments, double Temp_range) {
    const double sx = frame_w / Points;
    const double sy = frame_h / Temp_range;
    // Segment i joins minute i - 1 to minute i; never past the table's end.
    const double D =
        std::min(Segments > Points ? Points : Segments, static_cast<double>(daylog::kLastRow));
    // The whole minutes 0 to D: segment i joins point i - 1 to point i.
    const int last = D >= 1 ? static_cast<int>(D) : 0;
    if (last == 0) {
        return;
    }
    std::array<std::int16_t, 9> shown{};
    std::size_t curves = 0;
    for (std::int16_t ch = 1; ch <= 9; ++ch) {
        if (Check1(ch - 1).value() == 1) {
            shown[curves++] = ch;
        }
    }
    // What plot_data() draws for each segment, as one polyline per curve:
    // each minute's point is worked out once, all curves in one pass along
    // the table's rows, in the order the table lies in memory.
    const std::size_t n = static_cast<std::size_t>(last) + 1;
    // Left uninitialised: every point is written below.
    const auto points = std::make_unique_for_overwrite<tk::CanvasPoint[]>(curves * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<float>(kCurveLeft + sx * static_cast<double>(i));
        const auto& row = day_data[i];
        for (std::size_t k = 0; k < curves; ++k) {
            points[k * n + i] = {x, static_cast<float>(kCurveBottom - sy * row[shown[k]])};
        }
    }
    static_assert(std::tuple_size_v<decltype(ch_color)> > 9);
    for (std::size_t k = 0; k < curves; ++k) {
        canvas().polyline(std::span(points.get() + k * n, n),
                          static_cast<tk::Colour>(ch_color[shown[k]]));
    }
}

void KALMO_form::plot_cursor() {
    for (int k = 0; k < 2; ++k) {
        const double T = text_value(Text4(k).text());
        if (Check2(k).value() == 1) {
            const float above_top = static_cast<float>(50 - T);
            const double y = frame_y + above_top * (frame_h / 50);
            plot_data(frame_x, y, frame_x + frame_w, y, kCursorColour);
        }
    }
    for (int k = 2; k < 4; ++k) {
        const float m = chart::time_cursor_minutes(Text4(k).text());
        if (Check2(k).value() == 1) {
            const double x = frame_x + m * (frame_w / 1440);
            plot_data(x, frame_y, x, frame_y + frame_h, kCursorColour);
        }
    }
}

void KALMO_form::Command3_Click() {
    // The whole table, so that nothing of the day shown before remains.
    for (auto& row : day_data) {
        row.fill(0);
    }
    const bool history = Text5.text() == kHistoryMarker;
    const tk::ControlArray<tk::TextBox>& date = history ? Text3 : Text1;
    const QString name = daylog::day_log_name(date(0).text(), date(1).text(), date(2).text());
    const std::optional<double> M = Load_File(name);

    canvas().clear();
    plot_TP_squre();
    plot_TP_data(1440, M.value_or(0) - 1, 50);
    plot_cursor();
}

}  // namespace kalmo
