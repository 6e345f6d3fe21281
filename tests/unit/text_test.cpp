// The shared number-and-text rules.

#include <gtest/gtest.h>

#include "app/text.h"

namespace {

TEST(TextValue, ReadsTheLeadingNumberOnly) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"23.5", 23.5}, {"__._", 0}, {"09", 9},      {"", 0},       {"  12", 12},
        {"-5.0", -5.0}, {"+7", 7},   {"1.2.3", 1.2}, {"12:30", 12}, {".5", 0.5},
        {"-.5", -0.5},  {"abc", 0},  {"- 5", 0},     {" 3 4", 3},   {"0.0", 0},
        {"----", 0},    {"    ", 0}, {"1e3", 1},     {"４", 0},     {"49.9", 49.9},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(kalmo::text_value(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(TextValue, HugeDigitRunsDoNotBreakIt) {
    EXPECT_EQ(kalmo::text_value(QString(400, u'9')), HUGE_VAL);
    EXPECT_EQ(kalmo::text_value(QStringLiteral("0.") + QString(400, u'0') + u'1'), 0.0);
}

TEST(NumberText, PlainDigitsAndTwoCharacterFields) {
    EXPECT_EQ(kalmo::number_to_text(9), "9");
    EXPECT_EQ(kalmo::number_to_text(15), "15");
    EXPECT_EQ(kalmo::number_to_text(0), "0");
    EXPECT_EQ(kalmo::widen2("9"), "09");
    EXPECT_EQ(kalmo::widen2("12"), "12");
    EXPECT_EQ(kalmo::widen2(""), "");
    EXPECT_EQ(kalmo::widen2("123"), "123");
}

}  // namespace
