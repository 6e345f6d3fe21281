// The measurement switch: its caption is the state; it clears the message
// box, clears the curves when switching on and locks the port choice.

#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

using MeasurementSwitchTest = LinkFixture;

// Runs the clear-curves handler first, so the count covers the frame's lines and labels alone. The
// canvas is left in that state, so call this before drawing anything a test wants to keep.
std::size_t empty_frame_items(KALMO_form& f) {
    f.Command4_Click();
    return f.canvas().items().size();
}

TEST_F(MeasurementSwitchTest, SwitchingOnClearsMessageAndCurvesAndLocksTheOtherPorts) {
    const std::size_t frame_only = empty_frame_items(*form);
    form->canvas().line(800, 1100, 900, 1200, 0x0000C0);  // a curve
    // The port has to be chosen while measurement is off, because switching on disables the other
    // seven buttons.
    form->Option1(4).click();
    // The marker puts the form in history mode, so this also checks that switching on leaves that
    // mode.
    form->Text5.type(kHistoryMarker);

    form->Command1.click();
    EXPECT_EQ(form->Command1.caption(), kCaptionStop);
    EXPECT_TRUE(form->measuring());
    EXPECT_EQ(form->Text5.text(), "");
    EXPECT_EQ(form->canvas().items().size(), frame_only);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(form->Option1(i).enabled(), i == 4) << i;
    }
    EXPECT_TRUE(form->Option1(4).selected());
    // It opens no port and starts no timer: that waits for second 00.
    EXPECT_TRUE(fake->openings().empty());
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->Timer3.enabled());
}

TEST_F(MeasurementSwitchTest, SwitchingOffClearsMessageUnlocksAndLeavesChartAndReadings) {
    form->Command1.click();
    // Drawn after the first click, since switching on would have wiped it; the count taken next
    // therefore includes this line.
    form->canvas().line(800, 1100, 900, 1200, 0x0000C0);
    const std::size_t painted = form->canvas().items().size();
    // The loop is not run in this test, so no poll can replace the typed reading before it is
    // checked.
    form->Text2(0).type(QStringLiteral("23.5"));
    form->Text5.type(QStringLiteral("x"));

    form->Command1.click();
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->Text5.text(), "");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(form->Option1(i).enabled()) << i;
    }
    EXPECT_EQ(form->canvas().items().size(), painted);
    EXPECT_EQ(form->Text2(0).text(), "23.5");
}

TEST_F(MeasurementSwitchTest, TwoClicksFromOffLeaveItOffWithCurvesCleared) {
    const std::size_t frame_only = empty_frame_items(*form);
    // Drawn before both clicks: the first removes it by switching on, and the second has only the
    // bare frame to leave alone.
    form->canvas().line(800, 1100, 900, 1200, 0x0000C0);
    form->Command1.click();
    form->Command1.click();
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->canvas().items().size(), frame_only);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(form->Option1(i).enabled()) << i;
    }
}

TEST_F(MeasurementSwitchTest, ACaptionThatIsNeitherStateOnlyClearsTheMessage) {
    // The click compares the whole caption, so a text lacking the blanks matches neither state and
    // no port is locked or curve cleared.
    form->Command1.set_caption(QStringLiteral("開始量測"));  // without the blanks
    form->Text5.type(QStringLiteral("x"));
    form->canvas().line(800, 1100, 900, 1200, 0x0000C0);
    const std::size_t painted = form->canvas().items().size();
    form->Command1.click();
    EXPECT_EQ(form->Command1.caption(), QStringLiteral("開始量測"));
    EXPECT_EQ(form->Text5.text(), "");
    EXPECT_EQ(form->canvas().items().size(), painted);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(form->Option1(i).enabled()) << i;
    }
}

}  // namespace
}  // namespace kalmo::testing
