// The cursor enable boxes and adjust buttons on the whole window.

#include <QFile>
#include <algorithm>
#include <cmath>
#include <string>

#include "form_fixture.h"
#include "review_helpers.h"

namespace kalmo::testing {
namespace {

using CursorTest = FormFixture;
using Button = tk::CommandButton KALMO_form::*;

// One press on a disabled cursor, read back from its value box.
TEST_F(CursorTest, AdjustButtonsStepTheValueBoxWithinTheLimits) {
    // A coarse step (one degree, one hour) that would pass a limit is refused whole, not cut short
    // at the limit: 0.5 less a degree stays 0.5, and 23:00 plus an hour stays 23:00, while 22:59
    // reaches 23:59. Fine steps carry over digits, as in 9.9 to 10.0 or 08:59 to 09:00, and stay
    // put at a limit. The temperature limits are 0.0 and 50.0, the time limits 00:00 and 23:59.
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
        // The box is set afresh for each row, so rows do not depend on one another even where one
        // row's result is the next row's start.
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
    // Round k presses one button and compares all four boxes. Resetting them first keeps the move
    // of round k - 1 from showing up as a change here.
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
    // The walk relies on the form starting with 35.0 in this box: the first press must give 34.9
    // (tenths 349), and the 350th gives 0.0. The expected text is built from whole tenths, so the
    // test itself has no rounding.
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

    // Unlike the temperature walk, this one sets its own start. Minute m is expected as hours and
    // minutes, so press 61 must read 01:01, and press 1439 reaches 23:59.
    form->Text4(3).set_text("00:00");
    for (int m = 1; m <= 1439; ++m) {
        form->Command20.click();
        ASSERT_EQ(form->Text4(3).text().toStdString(),
                  QString::asprintf("%02d:%02d", m / 60, m % 60).toStdString());
    }
    form->Command20.click();
    EXPECT_EQ(form->Text4(3).text().toStdString(), "23:59");
}

// The chart of today (the clock has shown 2004/09/08) with its day log.
class CursorPaintTest : public FormFixture {
protected:
    // The clock has to tick before the day box is filled. The fatal check stops a test here rather
    // than letting it run against another day's log.
    void SetUp() override {
        FormFixture::SetUp();
        loop.run_for(300);
        ASSERT_EQ(form->Text1(2).text(), "08");
    }

    const QString today = QStringLiteral("20040908.log");

    // Keeps the order of painting, which the tests index by. It works because the chart's frame
    // and curves use other colours: with no cursor enabled the result is empty.
    std::vector<tk::CanvasLine> black_lines() const {
        std::vector<tk::CanvasLine> out;
        for (const auto& l : lines_of(form->canvas())) {
            if (l.colour == static_cast<tk::Colour>(form->ch_color[10])) {
                out.push_back(l);
            }
        }
        return out;
    }

    // Segments of channel T1's curve on the canvas.
    long t1_segments() const {
        // Records for minutes 0 to n give n - 1 segments, so the count tells how far the log had
        // been read at the last repaint: 29 for a log ending at minute 30.
        const auto lines = lines_of(form->canvas());
        return std::count_if(lines.begin(), lines.end(), [&](const tk::CanvasLine& l) {
            return l.colour == static_cast<tk::Colour>(form->ch_color[1]);
        });
    }
};

// The chart spans x 700 to 8700 and y 1000 (50 degrees) to 5000 (0 degrees), 80 units a degree, so
// 35.0 lies at 1000 + 15 * 80 = 2200.
const tk::CanvasLine kCursor1At35{700, 2200, 8700, 2200, 0, 1};

// A day of 1440 minutes spans 8000 units, so x is seldom whole: 16:00 is minute 960, at about
// 6033.33. Hence the tolerance on x alone.
void expect_time_line(const tk::CanvasLine& l, double x) {
    EXPECT_NEAR(l.x1, x, 0.01);
    EXPECT_EQ(l.x2, l.x1);
    EXPECT_EQ(l.y1, 1000);
    EXPECT_EQ(l.y2, 5000);
    EXPECT_EQ(l.width, 1);
}

TEST_F(CursorPaintTest, TickingABoxPaintsTheLinesOverThePresentCanvas) {
    append_records(today, 0, 30, "20.0");
    form->Command3.click();
    const auto before = form->canvas().items();
    append_records(today, 31, 60, "30.0");  // not read: ticking only paints

    form->Check2(0).click();
    const auto after = form->canvas().items();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(std::get<tk::CanvasLine>(after.back()), kCursor1At35);

    // The second box paints every enabled line: the first one again, in place.
    form->Check2(2).click();
    // Two more items, not one: the line of temperature cursor 1 is painted again, then that of
    // time cursor 1.
    const auto again = form->canvas().items();
    ASSERT_EQ(again.size(), after.size() + 2);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), again.begin()));
    EXPECT_EQ(std::get<tk::CanvasLine>(again[after.size()]), kCursor1At35);
    expect_time_line(std::get<tk::CanvasLine>(again.back()), 700 + 960 * 8000.0 / 1440);
    // Still 29, where a fresh read of the log up to minute 60 would give 59.
    EXPECT_EQ(t1_segments(), 29);
}

TEST_F(CursorPaintTest, ClearingABoxRepaintsTheChartWithoutItsLine) {
    append_records(today, 0, 30, "20.0");
    form->Command3.click();
    form->Check2(0).click();
    form->Check2(2).click();
    // A stray line that neither the chart nor a cursor paints, so it can vanish only if the canvas
    // is really cleared.
    form->canvas().line(0, 0, 300, 300, 0x123456);  // only a clear removes it
    append_records(today, 31, 40, "30.0");

    form->Check2(0).click();
    const auto cleared = form->canvas().items();
    const auto black = black_lines();
    ASSERT_EQ(black.size(), 1u);
    expect_time_line(black[0], 700 + 960 * 8000.0 / 1440);
    // 39 shows that clearing the box also read the records added up to minute 40.
    EXPECT_EQ(t1_segments(), 39);
    // Exactly what a fresh repaint with only time cursor 1 enabled paints.
    form->Command3.click();
    // Equal item lists also rule out the stray line and a second painting of the remaining cursor.
    EXPECT_EQ(form->canvas().items(), cleared);

    form->Check2(2).click();
    EXPECT_TRUE(black_lines().empty());
}

TEST_F(CursorPaintTest, PressOnAnEnabledCursorRereadsTheDayLogAndMovesItsLine) {
    append_records(today, 0, 10, "20.0");
    form->Check2(0).click();
    form->Check2(3).click();
    form->Command3.click();
    EXPECT_EQ(t1_segments(), 9);

    append_records(today, 11, 20, "30.0");
    form->Command7.click();
    EXPECT_EQ(form->Text4(0).text().toStdString(), "34.9");
    EXPECT_EQ(t1_segments(), 19);
    // Painted by the repaint and once more after it; 50 - 34.9 in single
    // precision is a hair above 15.1.
    auto black = black_lines();
    // Two enabled cursors painted twice: 0 and 2 are the temperature line, 1 and 3 the time line.
    ASSERT_EQ(black.size(), 4u);
    for (const auto& l : {black[0], black[2]}) {
        EXPECT_NEAR(l.y1, 1000 + 15.1 * 80, 0.001);
        EXPECT_EQ(l.y2, l.y1);
        EXPECT_EQ(l.x1, 700);
        EXPECT_EQ(l.x2, 8700);
    }
    expect_time_line(black[1], 700 + 600 * 8000.0 / 1440);
    EXPECT_EQ(black[2], black[0]);
    EXPECT_EQ(black[3], black[1]);

    // A time cursor follows its button the same way.
    form->Command18.click();
    EXPECT_EQ(form->Text4(3).text().toStdString(), "09:00");
    black = black_lines();
    ASSERT_EQ(black.size(), 4u);
    // 09:00 is minute 540, and 540 * 8000 / 1440 is exactly 3000, added to the left edge at 700.
    expect_time_line(black[1], 3700);

    // At a limit the value stays, but the chart is still read and repainted.
    form->Text4(0).set_text("50.0");
    append_records(today, 21, 30, "30.0");
    form->Command8.click();
    EXPECT_EQ(form->Text4(0).text().toStdString(), "50.0");
    EXPECT_EQ(t1_segments(), 29);
    // Exact comparison works here, since 50 - 50 leaves no rounding and the line lies on the
    // chart's top edge.
    EXPECT_EQ(black_lines().front(), (tk::CanvasLine{700, 1000, 8700, 1000, 0, 1}));
}

TEST_F(CursorPaintTest, PressOnADisabledCursorChangesOnlyTheText) {
    append_records(today, 0, 10, "20.0");
    form->Command3.click();
    form->Check2(1).click();  // another cursor is enabled; it does not count
    // Taken after the tick, so it already holds the line of temperature cursor 2.
    const auto before = form->canvas().items();
    append_records(today, 11, 20, "30.0");

    form->Command7.click();
    form->Command17.click();
    EXPECT_EQ(form->Text4(0).text().toStdString(), "34.9");
    EXPECT_EQ(form->Text4(2).text().toStdString(), "17:00");
    EXPECT_EQ(form->canvas().items(), before);

    // The new value shows once the cursor is enabled: its line comes first.
    form->Check2(0).click();
    const auto black = black_lines();
    // One line from the earlier tick, then the two enabled cursors painted over it: cursor 1 at
    // 34.9, then cursor 2 again at 20.0, 30 degrees below the top. Time cursor 1 moved to 17:00
    // but is not enabled, so it adds none.
    ASSERT_EQ(black.size(), 1u + 2u);
    EXPECT_NEAR(black[1].y1, 1000 + 15.1 * 80, 0.001);
    EXPECT_EQ(black[2].y1, 1000 + 30 * 80);
}

}  // namespace
}  // namespace kalmo::testing
