// The window right after start: controls, initial state, colour table, exit.

#include <QCoreApplication>
#include <QFontInfo>
#include <QIcon>
#include <QLineEdit>
#include <QPalette>
#include <QSet>

#include "form_fixture.h"

namespace kalmo::testing {
namespace {

using WindowTest = FormFixture;

// The test never runs the loop, so each value checked here was set while the form was built and
// loaded. The six Text1 boxes are still empty for that reason.
TEST_F(WindowTest, StateRightAfterStartBeforeTheFirstClockTick) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form->Text1(i).text(), "") << i;
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(form->Check1(k).value(), 1) << k;
        EXPECT_EQ(form->Text2(k).text(), kNoReading) << k;
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(form->Check2(r).value(), 0) << r;
    }
    // The options count from 0 and the ports from 1: Option1(0) goes with port_no 1, just as
    // Option1(5) carries the caption COM6.
    EXPECT_TRUE(form->Option1(0).selected());
    for (int k = 1; k < 8; ++k) {
        EXPECT_FALSE(form->Option1(k).selected()) << k;
        EXPECT_TRUE(form->Option1(k).enabled()) << k;
    }
    EXPECT_EQ(form->port_no, 1);
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->Text5.text(), "");
    // The boxes are compared as text, so the leading zeros of month and day count, as do the one
    // decimal of "35.0" and "20.0" below.
    EXPECT_EQ(form->Text3(0).text(), "2004");
    EXPECT_EQ(form->Text3(1).text(), "09");
    EXPECT_EQ(form->Text3(2).text(), "01");
    EXPECT_EQ(form->Text4(0).text(), "35.0");
    EXPECT_EQ(form->Text4(1).text(), "20.0");
    EXPECT_EQ(form->Text4(2).text(), "16:00");
    EXPECT_EQ(form->Text4(3).text(), "10:00");
    EXPECT_EQ(form->poll_ch, 0);
    EXPECT_EQ(form->rx_ticks, 0);
    EXPECT_TRUE(form->rx_buf.isEmpty());
    EXPECT_TRUE(form->log_line.isEmpty());

    // The load step's intervals are in force and only the clock runs.
    EXPECT_EQ(form->Timer1.interval(), 200);
    EXPECT_EQ(form->Timer2.interval(), 1000);
    EXPECT_EQ(form->Timer3.interval(), 100);
    EXPECT_EQ(form->Timer4.interval(), 100);
    EXPECT_TRUE(form->Timer1.enabled());
    // These three already hold their intervals while switched off, so an interval says nothing
    // about whether its timer is running; both have to be checked.
    EXPECT_FALSE(form->Timer2.enabled());
    EXPECT_FALSE(form->Timer3.enabled());
    EXPECT_FALSE(form->Timer4.enabled());
}

TEST_F(WindowTest, ColourTableAndVisibilityBoxColours) {
    const std::array<std::int32_t, 10> expected = {0x000000C0, 0x000040C0, 0x0000C0C0, 0x0000C000,
                                                   0x00C0C000, 0x00C00000, 0x00FF8080, 0x00C000C0,
                                                   0x00808080, 0};
    // The table is used from entry 1, so entry e is compared with expected[e - 1]: entry 1 is 0xC0
    // and entry 9 is 0x808080. Entry 10 is 0, the same value as the unused entries 0 and 11 to 20.
    for (int e = 1; e <= 10; ++e) {
        EXPECT_EQ(form->ch_color[e], expected[e - 1]) << e;
    }
    EXPECT_EQ(form->ch_color[0], 0);
    for (int e = 11; e <= 20; ++e) {
        EXPECT_EQ(form->ch_color[e], 0) << e;
    }
    // The visibility boxes count from 0, so box k wears the colour of entry k + 1. With nine
    // boxes, entry 10 has none to show it.
    for (int k = 0; k < 9; ++k) {
        const QColor fore = form->Check1(k).widget()->palette().color(QPalette::WindowText);
        EXPECT_EQ(fore, tk::to_qcolor(static_cast<tk::Colour>(expected[k]))) << k;
    }
}

TEST_F(WindowTest, WindowCaptionSizeAndIcon) {
    EXPECT_EQ(form->windowTitle(), "DATA_KALMO for ZP4417 Controller");
    EXPECT_EQ(form->size(), QSize(766, 506));
    // Equal minimum and maximum sizes keep the user from resizing the window, which goes with the
    // absent maximize button below.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Set once the window is up and its event loop runs.
    form->show_centred();
    QCoreApplication::processEvents();
    const QIcon icon = form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Every size a desktop picks from; at 32 x 32 the window's own picture
    // in 16 colours.
    const QList<QSize> sizes = {{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    // List equality covers order as well as content: an extra size, a missing one or a different
    // order fails.
    EXPECT_EQ(icon.availableSizes(), sizes);
    const QImage small = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(small.size(), QSize(32, 32));
    // pixel() returns alpha along with the colour, so transparent pixels count towards the 16 too.
    // Fewer than 16 also passes.
    QSet<QRgb> colours;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            colours.insert(small.pixel(x, y));
        }
    }
    EXPECT_LE(colours.size(), 16);
}

TEST_F(WindowTest, ControlsAtTheirPlacesWithTheirCaptions) {
    struct Case {
        tk::Control* control;
        QString caption;
        QRect px;  // 15 twips to a pixel, edges rounded
    };
    // Worked example: Command4 at 7560, 240 twips lands on pixel 504, 16 and measures 105 by 33.
    // Frame2 runs from 5520 to 7332 twips, that is from 368 to 488.8, which rounds to 489 and
    // makes it 121 pixels high.
    const Case cases[] = {
        {&form->Command4, "清 除 曲 線", tk::twips_rect(7560, 240, 1575, 495)},
        {&form->Command3, "資 料 重 繪", tk::twips_rect(9360, 240, 1575, 495)},
        {&form->Frame3, " 現 在 溫 度", tk::twips_rect(9360, 960, 1815, 3735)},
        {&form->Label5, "訊息視窗", tk::twips_rect(9120, 4920, 855, 255)},
        {&form->Frame2, " ComPort 設定", tk::twips_rect(240, 5520, 2055, 1812)},
        {&form->Frame1, " 現 在 時 間 ", tk::twips_rect(2520, 5520, 3372, 972)},
        {&form->Frame4, " 查 看 歷 史 資 料 ", tk::twips_rect(6120, 5520, 1815, 1815)},
        {&form->Frame5, " 游 標 ", tk::twips_rect(8160, 5520, 3132, 1815)},
        {&form->Command1, "開 始 量 測", tk::twips_rect(2520, 6720, 1575, 615)},
        {&form->Command2, "離 開 程 式", tk::twips_rect(4320, 6720, 1575, 615)},
        {&form->Command5, "載 入 資 料", tk::twips_rect(240, 1200, 1335, 495)},
        {&form->Option1(5), "COM6", tk::twips_rect(1080, 720, 855, 252)},
        {&form->Check1(5), "T6", tk::twips_rect(3480, 480, 612, 180)},
        {&form->Check2(3), "時間 2", tk::twips_rect(120, 1440, 855, 255)},
        {&form->Label3(8), "T9", tk::twips_rect(240, 3280, 350, 255)},
        {&form->Label3(19), "C", tk::twips_rect(1560, 756, 228, 252)},
        {&form->Label1(6), "秒", tk::twips_rect(2880, 636, 372, 252)},
        {&form->Command21, ">>", tk::twips_rect(2640, 1440, 372, 252)},
        {&form->Command11, "<", tk::twips_rect(2160, 720, 252, 252)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.control->widget()->geometry(), c.px) << c.caption.toStdString();
        // The table holds base pointers, so the caption is read through whichever cast fits; the
        // others give null and are skipped. A control of some other kind would leave the caption
        // empty and fail the comparison.
        QString caption;
        if (auto* b = dynamic_cast<tk::CommandButton*>(c.control))
            caption = b->caption();
        if (auto* l = dynamic_cast<tk::Label*>(c.control))
            caption = l->caption();
        if (auto* f = dynamic_cast<tk::Frame*>(c.control))
            caption = f->caption();
        if (auto* o = dynamic_cast<tk::OptionButton*>(c.control))
            caption = o->caption();
        if (auto* k = dynamic_cast<tk::CheckBox*>(c.control))
            caption = k->caption();
        EXPECT_EQ(caption, c.caption);
    }
    // The title keeps its corner and is widened only as far as its text needs,
    // short of the visibility boxes.
    const QRect title = form->Label2.widget()->geometry();
    EXPECT_EQ(title.topLeft(), tk::twips_rect(1440, 240, 1695, 375).topLeft());
    EXPECT_GE(title.width(), tk::twips_rect(1440, 240, 1695, 375).width());
    // right() is the last pixel column inside the title, so the title may touch the first
    // visibility box but not overlap it.
    EXPECT_LT(title.right(), form->Check1(0).widget()->geometry().left());
    // The size hint follows the font actually in use, so this holds for whichever face the title
    // resolves to.
    EXPECT_GE(title.width(), form->Label2.widget()->sizeHint().width()) << "the title is clipped";
    EXPECT_EQ(form->Label2.caption(), "溫 度 曲 線");
    EXPECT_EQ(form->Text4(2).widget()->geometry(), tk::twips_rect(960, 1080, 612, 270));
    // Indexes in a control array may have gaps: Label1 has a 0 and a 6 but no 1, so code that
    // walks it must ask has() first.
    EXPECT_FALSE(form->Label1.has(1));
    EXPECT_EQ(form->Label3.count(), 20u);
    // Controls inside a frame count from the frame's corner.
    EXPECT_EQ(form->Text1(0).widget()->parentWidget(), form->Frame1.widget());
}

// type() reports whether the box took the text. Readings, date and message boxes accept it; the
// clock boxes and the four Text4 boxes refuse.
TEST_F(WindowTest, WhichBoxesAcceptTyping) {
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(form->Text2(k).type("12.3")) << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(form->Text3(k).type("7")) << k;
    EXPECT_TRUE(form->Text5.type("hello"));
    for (int k = 0; k < 6; ++k)
        EXPECT_FALSE(form->Text1(k).type("1")) << k;
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(form->Text4(k).type("1")) << k;
    // A refused entry leaves the old text as it was, while an accepted one replaces it: Text2(4)
    // began with kNoReading and now holds just "12.3".
    EXPECT_EQ(form->Text4(0).text(), "35.0");
    EXPECT_EQ(form->Text2(4).text(), "12.3");
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(form->Text1(k).centred());
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(form->Text4(k).centred());
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(form->Text2(k).centred());
    // What a user types reaches the control's text.
    auto* edit = static_cast<QLineEdit*>(form->Text5.widget());
    // The box still holds "hello" from above. Selecting it first makes the insertion replace it;
    // otherwise the old text would remain beside "typed".
    edit->selectAll();
    edit->insert("typed");
    EXPECT_EQ(form->Text5.text(), "typed");
}

TEST_F(WindowTest, ChartTitleFontResolvesToAMingFace) {
    const QFont f = form->Label2.font();
    EXPECT_EQ(f.family(), "新細明體");
    // The size is fractional, so it is read with pointSizeF(); pointSize() would give a whole
    // number.
    EXPECT_DOUBLE_EQ(f.pointSizeF(), 16.8);
    EXPECT_EQ(f.weight(), QFont::Normal);
    // font() gives the family asked for, QFontInfo the one the system matched. Either name passes,
    // since the first face may not be installed.
    const QString resolved = QFontInfo(f).family();
    EXPECT_TRUE(resolved == "新細明體" || resolved == "AR PL UMing TW") << resolved.toStdString();
}

TEST_F(WindowTest, EveryControlFallsBackToTheMingFace) {
    // Set once on the window before its controls exist; each inherits it.
    const QStringList families = form->font().families();
    // Asserted, not merely expected, because at(1) below needs a second entry.
    ASSERT_EQ(families.size(), 2);
    EXPECT_EQ(families.at(1), "AR PL UMing TW");
    // The casts give the braced list one element type, without which the loop would not compile.
    // Text1(0) sits inside Frame1, so inheritance through a nested parent is covered too.
    for (const tk::Control* c : {static_cast<const tk::Control*>(&form->Frame3),
                                 static_cast<const tk::Control*>(&form->Command1),
                                 static_cast<const tk::Control*>(&form->Text1(0)),
                                 static_cast<const tk::Control*>(&form->Label1(0))}) {
        EXPECT_EQ(c->widget()->font().families(), families);
    }
}

TEST_F(WindowTest, ButtonsWithoutAnActionChangeNothing) {
    // The items are kept in a variable of their own before the clicks, to be compared with what
    // the canvas holds afterwards.
    const auto before = form->canvas().items();
    form->Command11.click();
    form->Command12.click();
    EXPECT_EQ(form->canvas().items(), before);
    EXPECT_EQ(form->Text4(1).text(), "20.0");
    EXPECT_EQ(form->Text5.text(), "");
}

TEST_F(WindowTest, ExitEndsTheProgramAtOnceEvenFromANestedWait) {
    int ticks_after = 0;
    loop.after(1000, [&] {
        // A handler that waits, like the minute record, and the exit clicked meanwhile.
        loop.after(300, [&] { form->Command2.click(); });
        // This loop has no way out of its own, so the test gets past it only if the exit click
        // ends the whole run from inside do_events().
        for (;;)
            loop.do_events();
    });
    loop.after(5000, [&] { ++ticks_after; });
    // False means the run ended before its 10000 ms were up.
    EXPECT_FALSE(loop.run_for(10000));
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(ticks_after, 0);
    // The outer handler starts at 1000 ms and the click follows 300 ms later, so the clock stops
    // at 1300 and the callback due at 5000 never runs.
    EXPECT_EQ(loop.elapsed_ms(), 1300);
}

}  // namespace
}  // namespace kalmo::testing
