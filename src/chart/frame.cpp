// The chart frame: border, grid and axis labels, and the clear-curves button.

#include <algorithm>

#include "app/kalmo_form.h"

namespace kalmo {
namespace {
constexpr tk::Colour kBorderColour = 0x00646464;  // dark grey
constexpr tk::Colour kGridColour = 0x00B4B4B4;    // light grey
// Between a label's end and the left edge of the chart: the border's pen
// reaches a pixel left of its line, and two pixels of background stay free.
constexpr double kLeftLabelClearance = 3 * tk::kTwipsPerPixel;
}  // namespace

void KALMO_form::plot_squre(double X, double Y, double size, const QString& h, const QString& L,
                            const QString& T_1, const QString& T_2, const QString& T_3,
                            const QString& T_4, const QString& T_5) {
    tk::Canvas& c = canvas();
    const auto f = [](double v) { return static_cast<float>(v); };

    // Border: left, bottom, right and top edge, each continuing from the last.
    c.set_draw_width(2);
    c.line(f(X), f(Y), f(X), f(Y + size), kBorderColour);
    c.line_to(f(X + 2 * size), f(Y + size), kBorderColour);
    c.line_to(f(X + 2 * size), f(Y), kBorderColour);
    c.line_to(f(X), f(Y), kBorderColour);
    c.set_draw_width(1);

    // Every 2 hours, heavier at 6, 12 and 18 h; the last lies on the right edge.
    for (int i = 1; i <= 12; ++i) {
        const double xi = X + i * (2 * size / 12);
        c.set_draw_width(i == 3 || i == 6 || i == 9 ? 2 : 1);
        c.line(f(xi), f(Y), f(xi), f(Y + size), kGridColour);
    }
    // Every 5 degrees, heavier at 25; the last lies on the bottom edge.
    for (int i = 1; i <= 10; ++i) {
        const double yi = Y + i * (size / 10);
        c.set_draw_width(i == 5 ? 2 : 1);
        c.line(f(X), f(yi), f(X + 2 * size), f(yi), kGridColour);
    }
    // Curves and cursor lines that follow are painted with the thin pen.
    c.set_draw_width(1);

    frame_x = X;
    frame_y = Y;
    frame_w = 2 * size;
    frame_h = size;

    const auto label = [&](double x, double y, const QString& text) {
        c.set_current_x(f(x));
        c.set_current_y(f(y));
        c.print(text);
    };
    // The two temperature labels stand left of the chart, where their
    // blanks right-align them against it in a narrow face. A wider face
    // would run "    0 C" into the left edge: such a label moves left until
    // it ends clear of the edge's pen.
    const auto left_of_chart = [&](const QString& text) {
        return std::min(X - 550, X - kLeftLabelClearance - c.text_width(text));
    };
    label(left_of_chart(h), Y - 50, h);
    label(left_of_chart(L), Y + size - 120, L);
    label(X - 50, Y + size + 50, T_1);
    label(X + 0.5 * size - 50, Y + size + 50, T_2);
    label(X + size - 70, Y + size + 50, T_3);
    label(X + 1.5 * size - 100, Y + size + 50, T_4);
    label(X + 2 * size - 150, Y + size + 50, T_5);
    // Every repaint starts with this frame: the canvas keeps its picture.
    c.keep_backdrop();
}

void KALMO_form::plot_TP_squre() {
    plot_squre(700, 1000, 4000, QStringLiteral("  50C"), QStringLiteral("    0 C"),
               QStringLiteral("0"), QStringLiteral("6"), QStringLiteral("12"), QStringLiteral("18"),
               QStringLiteral("24 hr"));
}

void KALMO_form::Command4_Click() {
    canvas().clear();
    plot_TP_squre();
}

}  // namespace kalmo
