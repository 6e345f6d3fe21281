// The shared number-and-text rules.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

#include "daylog/text.h"

namespace {

// The rule read the plain way: copy the leading number out and let
// from_chars round it. text_value takes a shortcut for short numbers; it must
// give the same double, bit for bit (the sign of zero too).
double reference_value(const std::u16string& text) {
    // A text of blanks alone has to leave here, because npos is no index for the sign test below.
    std::size_t i = text.find_first_not_of(u" \t");
    if (i == std::u16string::npos) {
        return 0;
    }
    std::string number;
    // from_chars accepts a leading minus but no plus, so a plus is skipped and a minus copied.
    // Copying it, instead of negating afterwards, lets "-0" come out as negative zero. Only one
    // sign is taken: in "- 5" the blank after it ends the number.
    if (text[i] == u'-' || text[i] == u'+') {
        if (text[i] == u'-') {
            number += '-';
        }
        ++i;
    }
    bool point = false, digits = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= u'0' && text[i] <= u'9') {
            number += static_cast<char>(text[i]);
            // A second point fails this test and ends the number, so "1.2.3" is read as "1.2". An
            // exponent letter ends it too, which makes "1e3" 1.
            digits = true;
        } else if (text[i] == u'.' && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    double v = 0;
    // Without a digit, as in "-" or ".", the result stays positive zero, whatever the sign.
    // from_chars also leaves v alone when a number is out of range; the texts compared below are
    // too short to get there.
    if (digits) {
        std::from_chars(number.data(), number.data() + number.size(), v);
    }
    return v;
}

// Comparing doubles with == would take 0.0 and -0.0 for equal; their bit patterns differ in the
// sign.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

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

// 400 nines lie above the largest double, about 1.8e308, and must give infinity. The second text
// is 1e-401, below the smallest subnormal, and must give zero.
TEST(TextValue, HugeDigitRunsDoNotBreakIt) {
    EXPECT_EQ(kalmo::text_value(QString(400, u'9')), HUGE_VAL);
    EXPECT_EQ(kalmo::text_value(QStringLiteral("0.") + QString(400, u'0') + u'1'), 0.0);
}

TEST(TextValue, AgreesWithFromCharsBitForBit) {
    std::vector<std::u16string> texts = {
        u"-0",
        u"-0.0",
        u"+0",
        u"-.0",
        u"0.1",
        u"0.3",
        u"2.675",
        u"999999999999999",
        u"9999999999999999",
        u"123456789012345.6",
        u"0.000000000000000000001",
        u"0.0000000000000000000001",
        u"1.0000000000000000000000",
        u"000000000000000000000123.5",
        u"9007199254740993",
        u"4.35",
        u"17.05",
        u"-49.95",
        u"\t 23.5x",
    };
    // Random texts over the characters that matter, lengths around the
    // shortcut's limits (15 significant digits, 22 after the point).
    std::mt19937 rng(4417);
    // Zero fills 7 of the 21 places, so about a third of the characters drawn are zeros and runs
    // of leading or trailing zeros come up often. The generator's seed is fixed, so a text that
    // fails turns up again in the next run.
    const std::u16string alphabet = u"0123456789000000.-+ x";
    for (int n = 0; n < 20000; ++n) {
        std::u16string t;
        const int length = static_cast<int>(rng() % 30);
        for (int k = 0; k < length; ++k) {
            t += alphabet[rng() % alphabet.size()];
        }
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        // The view does not own its characters; it is valid here because texts keeps each string
        // alive and unchanged during the loop.
        const QStringView view(t.data(), static_cast<qsizetype>(t.size()));
        EXPECT_EQ(bits(kalmo::text_value(view)), bits(reference_value(t)))
            << QStringView(view).toString().toStdString();
    }
}

// widen2 puts a zero only before a single character. Empty text stays empty and longer text is not
// cut.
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
