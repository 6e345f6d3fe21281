// Cursor enable boxes and adjust buttons.

#include <charconv>
#include <cmath>
#include <limits>

#include "app/kalmo_form.h"
#include "daylog/text.h"
#include "review/cursor_steps.h"

namespace kalmo {
namespace review {
namespace {

// A temperature is held in single precision. Out of float range only a
// doctored box could get, but the narrowing must not be undefined there.
float to_single(double v) {
    if (std::abs(v) > std::numeric_limits<float>::max()) {
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(v));
    }
    return static_cast<float>(v);
}

}  // namespace

std::optional<QString> step_temperature(QStringView text, TempStep step) {
    // The value is read from the text in double precision and compared with
    // double constants, so a box reading 0.1 may still step down to 0.0 and
    // one reading 49.9 up to 50.0.
    const double v = text_value(text);
    switch (step) {
        case TempStep::DownOne:
            if (v >= 1) {
                return temperature_text(to_single(v - 1));
            }
            break;
        case TempStep::DownTenth:
            if (v >= 0.1) {
                return temperature_text(to_single(v - 0.1));
            }
            break;
        case TempStep::UpTenth:
            if (!(v > 49.9)) {
                return temperature_text(to_single(v + 0.1));
            }
            break;
        case TempStep::UpOne:
            if (!(v > 49)) {
                return temperature_text(to_single(v + 1));
            }
            break;
    }
    return std::nullopt;
}

QString temperature_text(float celsius) {
    // to_chars ignores the locale: the text always has a point, which is all
    // text_value reads back.
    char buf[64];  // FLT_MAX has 39 digits before the point
    const char* end =
        std::to_chars(buf, buf + sizeof buf, celsius, std::chars_format::fixed, 1).ptr;
    return QString::fromLatin1(buf, end - buf);
}

std::int16_t time_minutes(QStringView text) {
    // Two characters each way keep the sum within -549..6039, well inside
    // 16 bits; nearbyint rounds halves to even in the default rounding mode.
    const double v = text_value(text.mid(0, 2)) * 60 + text_value(text.mid(3, 2));
    return static_cast<std::int16_t>(std::nearbyint(v));
}

QString time_text(std::int16_t minutes) {
    return widen2(number_to_text(minutes / 60)) + u':' + widen2(number_to_text(minutes % 60));
}

std::optional<QString> step_time(QStringView text, TimeStep step) {
    const std::int16_t v = time_minutes(text);
    switch (step) {
        case TimeStep::DownHour:
            if (v >= 60) {
                return time_text(static_cast<std::int16_t>(v - 60));
            }
            break;
        case TimeStep::DownMinute:
            if (v >= 1) {
                return time_text(static_cast<std::int16_t>(v - 1));
            }
            break;
        case TimeStep::UpMinute:
            if (v <= 1438) {
                return time_text(static_cast<std::int16_t>(v + 1));
            }
            break;
        case TimeStep::UpHour:
            if (v <= 1379) {
                return time_text(static_cast<std::int16_t>(v + 60));
            }
            break;
    }
    return std::nullopt;
}

}  // namespace review

namespace {

// Every adjust button ends the same way: an enabled cursor repaints the whole
// chart, even when its value stayed at a limit, so the curves also pick up
// new records; a disabled one shows its new value only in its box.
void follow(KALMO_form& f, int cursor) {
    if (f.Check2(cursor).value() == 1) {
        f.Command3_Click();
        f.plot_cursor();
    }
}

void adjust(KALMO_form& f, int cursor, review::TempStep step) {
    if (auto text = review::step_temperature(f.Text4(cursor).text(), step)) {
        f.Text4(cursor).set_text(*text);
    }
    follow(f, cursor);
}

void adjust(KALMO_form& f, int cursor, review::TimeStep step) {
    if (auto text = review::step_time(f.Text4(cursor).text(), step)) {
        f.Text4(cursor).set_text(*text);
    }
    follow(f, cursor);
}

}  // namespace

void KALMO_form::Check2_Click(std::int16_t Index) {
    // Ticking only adds lines (the others are painted again in place);
    // taking a line away needs a clean canvas.
    if (Check2(Index).value() == 1) {
        plot_cursor();
    } else {
        Command3_Click();
    }
}

using review::TempStep;
using review::TimeStep;

// Temperature cursor 1.
void KALMO_form::Command6_Click() {
    adjust(*this, 0, TempStep::DownOne);
}
void KALMO_form::Command7_Click() {
    adjust(*this, 0, TempStep::DownTenth);
}
void KALMO_form::Command8_Click() {
    adjust(*this, 0, TempStep::UpTenth);
}
void KALMO_form::Command9_Click() {
    adjust(*this, 0, TempStep::UpOne);
}
// Temperature cursor 2; its "<" and ">" (Command11, Command12) have no action.
void KALMO_form::Command10_Click() {
    adjust(*this, 1, TempStep::DownOne);
}
void KALMO_form::Command13_Click() {
    adjust(*this, 1, TempStep::UpOne);
}
// Time cursor 1.
void KALMO_form::Command14_Click() {
    adjust(*this, 2, TimeStep::DownHour);
}
void KALMO_form::Command15_Click() {
    adjust(*this, 2, TimeStep::DownMinute);
}
void KALMO_form::Command16_Click() {
    adjust(*this, 2, TimeStep::UpMinute);
}
void KALMO_form::Command17_Click() {
    adjust(*this, 2, TimeStep::UpHour);
}
// Time cursor 2.
void KALMO_form::Command18_Click() {
    adjust(*this, 3, TimeStep::DownHour);
}
void KALMO_form::Command19_Click() {
    adjust(*this, 3, TimeStep::DownMinute);
}
void KALMO_form::Command20_Click() {
    adjust(*this, 3, TimeStep::UpMinute);
}
void KALMO_form::Command21_Click() {
    adjust(*this, 3, TimeStep::UpHour);
}

}  // namespace kalmo
