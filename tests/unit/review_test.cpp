// Cursor value texts and the history date correction, without a window.

#include <gtest/gtest.h>
#include <QLocale>

#include "review/cursor_steps.h"
#include "review/history_date.h"

namespace {

using namespace kalmo::review;

// Characters 0-1 are read as hours and 3-4 as minutes, each as a decimal number, and only the sum
// is rounded. So ".5:.7" is 0.5 * 60 + 0.7 = 30.7, which gives 31. Nothing is held to the range of
// a day: "99:99" is 5940 + 99 = 6039, and "-9:-9" is -540 - 9 = -549.
TEST(CursorTime, MinutesComeFromFixedCharactersRoundedHalfToEven) {
    struct Case {
        const char* text;
        int minutes;
    } cases[] = {
        {"16:00", 960}, {"00:00", 0},    {"23:59", 1439}, {"09:05", 545}, {"", 0},
        {"7", 420},     {"12:3", 723},   {"01:.5", 60},  // 60.5: the even neighbour, not 61
        {".5:.7", 31},                                   // 30.7 rounds to the nearest
        {"00:.4", 0},   {"99:99", 6039}, {"-9:-9", -549},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_minutes(QString::fromUtf8(c.text)), c.minutes) << c.text;
    }
}

TEST(CursorTime, TextHasTwoDigitHoursAndMinutes) {
    EXPECT_EQ(time_text(545), "09:05");
    EXPECT_EQ(time_text(0), "00:00");
    EXPECT_EQ(time_text(1439), "23:59");
    EXPECT_EQ(time_text(600), "10:00");
}

// German writes a decimal comma, so a text made through the default locale would read "34,9" and
// fail here. The default belongs to the whole process, hence the saved copy that is put back at
// the end; the EXPECT checks do not leave the test early, so a mismatch still reaches that line.
TEST(CursorTemperature, OneDecimalWithAPointWhateverTheLocale) {
    const QLocale old_default;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {34.9f, "34.9"},
        {0.4f, "0.4"},
        {0.0f, "0.0"},
        {50.0f, "50.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temperature_text(c.value), c.text) << c.value;
    }
    EXPECT_EQ(step_temperature(u"35.0", TempStep::DownTenth), "34.9");
    QLocale::setDefault(old_default);
}

TEST(HistoryDate, YearAndMonthCorrection) {
    struct Case {
        const char* typed;
        const char* box;  // the box after the correction
    } years[] = {
        {"2003", "2004"}, {"02005", "2004"}, {"2005", "2005"},  {"2004", "2004"}, {"9999", "9999"},
        {"", "2004"},     {"abcd", "2004"},  {" 2005", "2004"}, {"20O5", "2004"}, {"2005x", "2004"},
    };
    // Each text here that is not exactly four plain digits, or is a year before 2004, becomes
    // "2004"; a leading blank, a fifth digit or a letter O is enough.
    for (const auto& y : years) {
        EXPECT_EQ(normalised_year(QString::fromUtf8(y.typed)), y.box) << y.typed;
    }

    // A month is corrected by its leading number, not by the calendar: "13" and "99" stay, while
    // "123" and "100" become "09". "9.5" loses its fraction, and a text without a leading ASCII
    // digit counts as 0, giving "00".
    const Case months[] = {
        {"9", "09"},   {"09", "09"}, {"12", "12"},  {"123", "09"}, {"", "00"},   {"ab", "00"},
        {"0", "00"},   {"13", "13"}, {"-1", "-1"},  {"1x", "01"},  {" 7", "07"}, {"009", "09"},
        {"9.5", "09"}, {"-0", "00"}, {"100", "09"}, {"+3", "03"},  {"99", "99"}, {"１", "00"},
    };
    for (const auto& m : months) {
        EXPECT_EQ(normalised_month(QString::fromUtf8(m.typed)), m.box) << m.typed;
    }
}

}  // namespace
