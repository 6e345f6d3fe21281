// Reply framing on the whole window, through the fake serial line: the
// controller's answer to channel 3 is scripted byte by byte and in time, and
// the boxes of channel 3 and of the channel after it are checked.

#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using zp4417::Piece;

const std::string kReply3 = "CH3 23.5C\r\n";

struct FramingCase {
    const char* name;
    std::vector<Piece> ch3;                 // times after the request for channel 3
    std::optional<std::vector<Piece>> ch4;  // no value: the controller's own answer
    QString box3;                           // Text2(2) afterwards; it held "19.0" before
    std::optional<QString> box4;            // Text2(3); no value: the model's reading
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (const int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

const std::vector<FramingCase> kCases = {
    {"WholeReply", {{120, kReply3}}, {}, "23.5", {}},
    {"ReplyInPiecesOverThreeTicks", {{120, "CH3 2"}, {350, "3.5C\r"}, {580, "\n"}}, {}, "23.5", {}},
    {"ReplyInPiecesWithinOneTick", {{120, "CH3 "}, {150, "23.5C\r\n"}}, {}, "23.5", {}},
    {"TwoRepliesTogether", {{120, kReply3 + kReply3}}, {}, "__._", {}},
    {"ReplyFollowedByMoreBytes", {{120, kReply3 + "xy"}}, {}, "19.0", {}},
    {"ReplyMoreBytesThenLaterLF", {{120, kReply3 + "xy"}, {400, "\n"}}, {}, "__._", {}},
    {"StrayBytesBeforeTheReply", {{120, bytes({0xfe, 0x00}) + kReply3}}, {}, "__._", {}},
    {"ShortReply", {{120, kReply3.substr(1)}}, {}, "__._", {}},
    {"LoneLF", {{120, "\n"}}, {}, "__._", {}},
    {"LateReplyLandsInTheNextBox", {{1150, kReply3}}, std::vector<Piece>{}, "19.0", "23.5"},
    {"Silence", {}, {}, "19.0", {}},
    {"Zero", {{120, "CH3  0.0C\r\n"}}, {}, "__._", {}},
    {"ZeroWithLeadingZero", {{120, "CH3 00.0C\r\n"}}, {}, "__._", {}},
    {"Negative", {{120, "CH3 -5.0C\r\n"}}, {}, "-5.0", {}},
    {"Dashes", {{120, "CH3 ----C\r\n"}}, {}, "__._", {}},
    {"Blanks", {{120, "CH3     C\r\n"}}, {}, "__._", {}},
    // Bytes map to characters one to one: high bytes keep the length at 11.
    {"HighBytesOutsideTheReading",
     {{120, bytes({0xb0, 0xff, 0x80, 0x01}) + "23.5C\r\n"}},
     {},
     "23.5",
     {}},
    {"HighByteInTheReading", {{120, "CH3 12" + bytes({0xb0}) + "CC\r\n"}}, {}, u"12\u00b0C"_qs, {}},
};

class FramingTest : public LinkFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, ChannelBoxes) {
    const FramingCase& c = GetParam();
    fake->script(3, c.ch3);
    if (c.ch4) {
        fake->script(4, *c.ch4);
    }
    form->Text2(2).type(QStringLiteral("19.0"));
    switch_on_at(at(10, 29, 52));
    ASSERT_TRUE(loop.run_until(at(10, 30, 12)));

    ASSERT_EQ(fake->requests().size(), 9u);
    EXPECT_EQ(form->Text2(2).text(), c.box3);
    EXPECT_EQ(form->Text2(3).text(), c.box4.value_or(model_reading(4, fake->requests()[3].wall)));
    // Whatever channel 3 sent, the other channels got their own readings.
    for (const int ch : {1, 2, 5, 6, 7, 8, 9}) {
        EXPECT_EQ(form->Text2(ch - 1).text(), model_reading(ch, fake->requests()[ch - 1].wall))
            << ch;
    }
    EXPECT_FALSE(form->Timer3.enabled());
}

INSTANTIATE_TEST_SUITE_P(Replies, FramingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalmo::testing
