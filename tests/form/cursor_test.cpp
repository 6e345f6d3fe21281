// The cursor enable boxes and adjust buttons on the whole window.

#include <string>

#include "form_fixture.h"

namespace kalmo::testing {
namespace {

using CursorTest = FormFixture;
using Button = tk::CommandButton KALMO_form::*;

// One press on a disabled cursor, read back from its value box.
TEST_F(CursorTest, AdjustButtonsStepTheValueBoxWithinTheLimits) {
    struct Case {
        int box;
        const char* before;
        Button button;
        const char* after;
    } cases[] = {
        // Temperature cursor 1: "<<" "<" ">" ">>".
        {0, "35.0", &KALMO_form::Command7, "34.9"},
        {0, "34.9", &KALMO_form::Command6, "33.9"},
        {0, "33.9", &KALMO_form::Command9, "34.9"},
        {0, "34.9", &KALMO_form::Command8, "35.0"},
        {0, "0.5", &KALMO_form::Command6, "0.5"},
        {0, "1.0", &KALMO_form::Command6, "0.0"},
        {0, "0.5", &KALMO_form::Command7, "0.4"},
        {0, "0.1", &KALMO_form::Command7, "0.0"},
        {0, "0.0", &KALMO_form::Command7, "0.0"},
        {0, "9.9", &KALMO_form::Command8, "10.0"},
        {0, "49.9", &KALMO_form::Command8, "50.0"},
        {0, "50.0", &KALMO_form::Command8, "50.0"},
        {0, "49.0", &KALMO_form::Command9, "50.0"},
        {0, "49.5", &KALMO_form::Command9, "49.5"},
        {0, "1.3", &KALMO_form::Command6, "0.3"},
        // Temperature cursor 2 has only "<<" and ">>".
        {1, "20.0", &KALMO_form::Command10, "19.0"},
        {1, "0.5", &KALMO_form::Command10, "0.5"},
        {1, "49.0", &KALMO_form::Command13, "50.0"},
        {1, "49.5", &KALMO_form::Command13, "49.5"},
        {1, "20.0", &KALMO_form::Command11, "20.0"},
        {1, "20.0", &KALMO_form::Command12, "20.0"},
        // Time cursor 1.
        {2, "16:00", &KALMO_form::Command15, "15:59"},
        {2, "15:59", &KALMO_form::Command14, "14:59"},
        {2, "14:59", &KALMO_form::Command16, "15:00"},
        {2, "15:00", &KALMO_form::Command17, "16:00"},
        {2, "00:30", &KALMO_form::Command14, "00:30"},
        {2, "01:00", &KALMO_form::Command14, "00:00"},
        {2, "00:00", &KALMO_form::Command15, "00:00"},
        {2, "00:01", &KALMO_form::Command15, "00:00"},
        {2, "23:59", &KALMO_form::Command16, "23:59"},
        {2, "23:58", &KALMO_form::Command16, "23:59"},
        {2, "22:59", &KALMO_form::Command17, "23:59"},
        {2, "23:00", &KALMO_form::Command17, "23:00"},
        {2, "08:59", &KALMO_form::Command16, "09:00"},
        {2, "10:00", &KALMO_form::Command15, "09:59"},
        // Time cursor 2.
        {3, "10:00", &KALMO_form::Command18, "09:00"},
        {3, "00:59", &KALMO_form::Command18, "00:59"},
        {3, "00:00", &KALMO_form::Command19, "00:00"},
        {3, "09:59", &KALMO_form::Command20, "10:00"},
        {3, "23:59", &KALMO_form::Command20, "23:59"},
        {3, "22:59", &KALMO_form::Command21, "23:59"},
        {3, "23:00", &KALMO_form::Command21, "23:00"},
    };
    for (const auto& c : cases) {
        form->Text4(c.box).set_text(QString::fromLatin1(c.before));
        ((*form).*c.button).click();
        EXPECT_EQ(form->Text4(c.box).text().toStdString(), c.after)
            << "box " << c.box << " from " << c.before << " by "
            << ((*form).*c.button).caption().toStdString();
    }
}

TEST_F(CursorTest, EachButtonMovesOnlyItsOwnCursor) {
    const QString start[] = {"35.0", "20.0", "16:00", "10:00"};
    const QString moved[] = {"34.9", "19.0", "16:01", "09:00"};
    const Button press[] = {&KALMO_form::Command7, &KALMO_form::Command10, &KALMO_form::Command16,
                            &KALMO_form::Command18};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i) {
            form->Text4(i).set_text(start[i]);
        }
        ((*form).*press[k]).click();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(form->Text4(i).text().toStdString(),
                      (i == k ? moved[i] : start[i]).toStdString())
                << k << " " << i;
        }
    }
}

// Each press works from the box text, so a long walk neither drifts nor
// stops short of a limit.
TEST_F(CursorTest, WalkingAcrossTheWholeRangeLandsOnEveryValue) {
    for (int tenths = 349; tenths >= 0; --tenths) {
        form->Command7.click();
        ASSERT_EQ(form->Text4(0).text().toStdString(),
                  std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
    }
    form->Command7.click();
    EXPECT_EQ(form->Text4(0).text().toStdString(), "0.0");
    for (int tenths = 1; tenths <= 500; ++tenths) {
        form->Command8.click();
        ASSERT_EQ(form->Text4(0).text().toStdString(),
                  std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
    }
    form->Command8.click();
    EXPECT_EQ(form->Text4(0).text().toStdString(), "50.0");

    form->Text4(3).set_text("00:00");
    for (int m = 1; m <= 1439; ++m) {
        form->Command20.click();
        ASSERT_EQ(form->Text4(3).text().toStdString(),
                  QString::asprintf("%02d:%02d", m / 60, m % 60).toStdString());
    }
    form->Command20.click();
    EXPECT_EQ(form->Text4(3).text().toStdString(), "23:59");
}

}  // namespace
}  // namespace kalmo::testing
