// The window as desktops draw it and meddle with it: check boxes and option
// buttons drawn whole with their captions in their colours, classic frames,
// a long message read from its start, state that survives a desktop
// rewriting widget texts, and keyboard use.

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <algorithm>
#include <map>

#include "review_helpers.h"
#include "support/link_fixture.h"

namespace kalmo::testing {
namespace {

// The widget of a control drawn into an image at `dpr` device pixels per
// pixel, on the window's background.
QImage render(const tk::Control& c, qreal dpr) {
    QWidget* w = c.widget();
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(w->palette().color(QPalette::Window));
    w->render(&img);
    return img;
}

int lightness(QRgb p) {
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

int channel_distance(QRgb a, QColor b) {
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()),
                     std::abs(qBlue(a) - b.blue())});
}

// The square an indicator is drawn in: what differs from the background at
// the left end of the control, before its caption begins.
QRect indicator_box(const QImage& img, QRgb background) {
    QRect box;
    const int right = std::min(img.width(), img.height() + 1);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < right; ++x) {
            if (img.pixel(x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// True when the middle of an edge of `box` is one line of one colour that is
// neither the background nor what lies just inside it (for a round indicator,
// the one point where the circle touches the edge).
bool edge_drawn(const QImage& img, QRect box, QRgb background, int edge, int inset, bool round) {
    const bool horizontal = edge < 2;
    const int length = horizontal ? box.width() : box.height();
    auto at = [&](int along, int depth) {
        switch (edge) {
            case 0:
                return img.pixel(box.left() + along, box.top() + depth);
            case 1:
                return img.pixel(box.left() + along, box.bottom() - depth);
            case 2:
                return img.pixel(box.left() + depth, box.top() + along);
            default:
                return img.pixel(box.right() - depth, box.top() + along);
        }
    };
    const QRgb line = at(length / 2, 0);
    if (line == background) {
        return false;
    }
    for (int i = length / 4; i < length - length / 4 && !round; ++i) {
        if (at(i, 0) != line) {
            return false;
        }
    }
    return at(length / 2, inset) != line;
}

// A frame drawn at `dpr`: the row of its top line, looked for at column `x`
// near the right end, clear of the caption; and the columns and rows its
// caption's ink reaches within the caption's height (left at the image's
// size and -1 when there is none).
struct FrameTop {
    int x = 0;
    int line = 0;
    int ink_left = 0;
    int ink_right = -1;
    int ink_top = 0;
    int ink_bottom = -1;
};

FrameTop frame_top(const QImage& img, const tk::Frame& frame, qreal dpr) {
    const QRgb bg = frame.widget()->palette().color(QPalette::Window).rgb();
    FrameTop t;
    t.x = img.width() - static_cast<int>(4 * dpr);
    while (t.line < img.height() && img.pixel(t.x, t.line) == bg) {
        ++t.line;
    }
    t.ink_left = img.width();
    t.ink_top = img.height();
    const int caption_h = static_cast<int>(frame.widget()->fontMetrics().height() * dpr);
    for (int y = 0; y < std::min(img.height(), caption_h); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (lightness(img.pixel(x, y)) < 100) {
                t.ink_left = std::min(t.ink_left, x);
                t.ink_right = std::max(t.ink_right, x);
                t.ink_top = std::min(t.ink_top, y);
                t.ink_bottom = std::max(t.ink_bottom, y);
            }
        }
    }
    return t;
}

struct Indicated {
    const char* name;
    tk::Control* control;
    QColor fore;
    bool round;
};

class DesktopTest : public FormFixture {
protected:
    std::vector<Indicated> indicated() {
        std::vector<Indicated> out;
        static const char* const t[] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"};
        for (int k = 0; k < 9; ++k) {
            out.push_back({t[k], &form->Check1(k),
                           tk::to_qcolor(static_cast<tk::Colour>(form->ch_color[k + 1])), false});
        }
        const QColor text = form->Check2(0).widget()->palette().color(QPalette::WindowText);
        static const char* const c[] = {"Check2(0)", "Check2(1)", "Check2(2)", "Check2(3)"};
        for (int r = 0; r < 4; ++r) {
            out.push_back({c[r], &form->Check2(r), text, false});
        }
        static const char* const o[] = {"COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8"};
        for (int k = 0; k < 8; ++k) {
            out.push_back({o[k], &form->Option1(k), text, true});
        }
        return out;
    }
    std::vector<tk::Frame*> frames() {
        return {&form->Frame1, &form->Frame2, &form->Frame3, &form->Frame4, &form->Frame5};
    }
};

TEST_F(DesktopTest, IndicatorsAreDrawnWholeAndCaptionsInTheirForeColours) {
    for (const qreal dpr : {1.0, 2.0}) {
        for (const auto& [name, control, fore, round] : indicated()) {
            SCOPED_TRACE(::testing::Message() << name << " at scale " << dpr);
            const QImage img = render(*control, dpr);
            const QRgb bg = control->widget()->palette().color(QPalette::Window).rgb();
            const QRect box = indicator_box(img, bg);
            ASSERT_FALSE(box.isEmpty());
            // A box taller than its control loses its top and bottom borders and
            // is cut to a rectangle.
            EXPECT_NEAR(box.width(), box.height(), 1);
            const int inset = static_cast<int>(dpr) + 1;
            for (int edge = 0; edge < 4; ++edge) {
                EXPECT_TRUE(edge_drawn(img, box, bg, edge, inset, round)) << "edge " << edge;
            }

            // The caption's darkest pixel is its fore colour, at full strength.
            QRgb darkest = qRgb(255, 255, 255);
            for (int y = 0; y < img.height(); ++y) {
                for (int x = box.right() + 2; x < img.width(); ++x) {
                    if (lightness(img.pixel(x, y)) < lightness(darkest)) {
                        darkest = img.pixel(x, y);
                    }
                }
            }
            EXPECT_LE(channel_distance(darkest, fore), 40)
                << "darkest " << QColor(darkest).name().toStdString() << ", fore "
                << fore.name().toStdString();
        }
    }
}

TEST_F(DesktopTest, FrameCaptionsSitOnTheTopLineAndControlsStandBelowIt) {
    for (const qreal dpr : {1.0, 2.0}) {
        for (tk::Frame* frame : frames()) {
            SCOPED_TRACE(::testing::Message()
                         << frame->caption().toStdString() << " at scale " << dpr);
            const QImage img = render(*frame, dpr);
            const FrameTop top = frame_top(img, *frame, dpr);
            const int line = top.line;
            const int caption_h = frame->widget()->fontMetrics().height();
            EXPECT_NEAR(line / dpr, caption_h / 2.0, 1.0);

            // The caption's glyphs reach above and below the line.
            EXPECT_LT(top.ink_top, line);
            EXPECT_GT(top.ink_bottom, line);

            // The line and the light line under it run above every control.
            int first_row = img.height();
            for (const QWidget* child : frame->widget()->findChildren<QWidget*>()) {
                first_row = std::min(first_row, child->geometry().top());
            }
            EXPECT_GT(first_row * dpr, line + dpr) << "first row of controls at " << first_row;
        }
    }
}

TEST_F(DesktopTest, AFrameCaptionEndingInABlankStandsClearOfTheLineOnItsRight) {
    // The history frame's caption is about as wide as its frame in the Ming
    // face; cut to fit, it lost its last blank and ran into the line where
    // that resumes before the frame's corner.
    for (const qreal dpr : {1.0, 2.0}) {
        for (tk::Frame* frame : frames()) {
            SCOPED_TRACE(::testing::Message()
                         << frame->caption().toStdString() << " at scale " << dpr);
            const QImage img = render(*frame, dpr);
            const QRgb bg = frame->widget()->palette().color(QPalette::Window).rgb();
            const FrameTop top = frame_top(img, *frame, dpr);
            const int line = top.line;
            int right_start = top.x;
            while (right_start > 0 && img.pixel(right_start - 1, line) != bg) {
                --right_start;
            }
            const int first_glyph = top.ink_left;
            const int last_glyph = top.ink_right;
            ASSERT_GE(last_glyph, 0) << "no caption";
            EXPECT_GE(first_glyph, 3 * dpr);
            EXPECT_GT(right_start, last_glyph);
            if (frame->caption().endsWith(u' ')) {
                EXPECT_GE(right_start - last_glyph - 1, 3 * dpr);
            }
        }
    }
}

TEST_F(DesktopTest, FiguresKeepOffTheBoxFramesAlsoInALargerDesktopFont) {
    const QFont desktop = QApplication::font();
    for (const qreal points : {desktop.pointSizeF(), 11.5}) {
        QFont f = desktop;
        f.setPointSizeF(points);
        QApplication::setFont(f);
        make_form(std::make_unique<NoDevice>());
        QApplication::setFont(desktop);
        struct Case {
            tk::TextBox* box;
            QString widest;
        };
        const Case cases[] = {
            {&form->Text4(0), "50.0"},  {&form->Text4(1), "50.0"}, {&form->Text4(2), "23:59"},
            {&form->Text4(3), "23:59"}, {&form->Text2(0), "50.0"}, {&form->Text1(0), "2026"},
            {&form->Text1(1), "12"},    {&form->Text3(0), "2004"},
        };
        for (const qreal dpr : {1.0, 2.0}) {
            for (const auto& [box, widest] : cases) {
                SCOPED_TRACE(::testing::Message()
                             << widest.toStdString() << " at " << points << " pt, scale " << dpr);
                box->set_text(widest);
                const QImage img = render(*box, dpr);
                // The frame's left and right lines, and the figures' ink between.
                const int mid = img.height() / 2;
                const QRgb bg = img.pixel(img.width() / 2, static_cast<int>(2 * dpr));
                int frame_left = 0;
                while (frame_left < img.width() && img.pixel(frame_left, mid) == bg) {
                    ++frame_left;
                }
                int frame_right = img.width() - 1;
                while (frame_right > 0 && img.pixel(frame_right, mid) == bg) {
                    --frame_right;
                }
                int ink_left = img.width();
                int ink_right = -1;
                for (int y = 0; y < img.height(); ++y) {
                    for (int x = frame_left + 1; x < frame_right; ++x) {
                        if (lightness(img.pixel(x, y)) < 128) {
                            ink_left = std::min(ink_left, x);
                            ink_right = std::max(ink_right, x);
                        }
                    }
                }
                ASSERT_GE(ink_right, 0) << "no figures";
                EXPECT_GE(ink_left - frame_left - 1, 2 * dpr);
                EXPECT_GE(frame_right - ink_right - 1, 2 * dpr);
            }
        }
    }
}

TEST_F(DesktopTest, AMessageWiderThanTheBoxShowsFromItsFirstCharacter) {
    const QString message = QStringLiteral("寫入 20040908.log 發生錯誤");
    const QString start = QStringLiteral("寫入");
    QWidget* box = form->Text5.widget();
    ASSERT_GT(box->fontMetrics().horizontalAdvance(message), box->width());
    const int start_w = box->fontMetrics().horizontalAdvance(start);
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "scale " << dpr);
        form->Text5.set_text(start);
        const QImage alone = render(form->Text5, dpr);
        form->Text5.set_text(message);
        const QImage whole = render(form->Text5, dpr);
        // The first two glyphs stand where they stand when they are all there is.
        const QRect head(0, 0, static_cast<int>((start_w + 3) * dpr), whole.height());
        EXPECT_EQ(whole.copy(head), alone.copy(head));
        form->Text5.set_text(QString());
    }

    // Typing still edits where the cursor is.
    auto* edit = static_cast<QLineEdit*>(box);
    form->Text5.set_text(message);
    edit->end(false);
    edit->insert(QStringLiteral("!"));
    EXPECT_EQ(form->Text5.text(), message + "!");
    EXPECT_EQ(edit->cursorPosition(), message.size() + 1);
}

// ---- State kept by the controls -------------------------------------------

// What Plasma's accelerator manager does to every Qt program: it puts "&"
// in front of a character of each button, label and frame caption it finds
// without one, and comes back to do it again whenever a text changes.
QString with_accelerator(const QString& text) {
    if (text.contains(u'&')) {
        return text;
    }
    const auto first = std::find_if(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
    QString out = text;
    out.insert(static_cast<int>(first - text.begin()), u'&');
    return out;
}

void insert_accelerators(QWidget* window) {
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        b->setText(with_accelerator(b->text()));
    }
    for (QLabel* l : window->findChildren<QLabel*>()) {
        l->setText(with_accelerator(l->text()));
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        g->setTitle(with_accelerator(g->title()));
    }
}

// A user's click on the widget itself.
void press(tk::Control& c) {
    static_cast<QAbstractButton*>(c.widget())->click();
}

class AcceleratorTest : public LinkFixture {};

TEST_F(AcceleratorTest, AMeasuredMinuteHistoryAndCursorsWorkWithAcceleratorsInEveryCaption) {
    tk::Timer desktop(loop);
    desktop.set_interval(50);
    desktop.on_tick([this] { insert_accelerators(form.get()); });
    desktop.set_enabled(true);
    ASSERT_TRUE(loop.run_until(at(10, 29, 52)));
    ASSERT_TRUE(static_cast<QAbstractButton*>(form->Command1.widget())->text().startsWith(u'&'));
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    EXPECT_EQ(form->Frame4.caption(), " 查 看 歷 史 資 料 ");
    EXPECT_EQ(form->Label3(0).caption(), "T1");
    EXPECT_EQ(form->Option1(0).caption(), "COM1");
    EXPECT_EQ(form->Check1(0).caption(), "T1");

    // Switched on: the caption is the state, whatever the widget now shows.
    press(form->Command1);
    ASSERT_TRUE(loop.run_until(at(10, 29, 53)));
    EXPECT_TRUE(static_cast<QAbstractButton*>(form->Command1.widget())->text().contains(u'&'));
    EXPECT_TRUE(form->measuring());
    EXPECT_FALSE(form->Option1(1).enabled());

    // Polled: nine requests, nine readings.
    ASSERT_TRUE(loop.run_until(at(10, 30, 14)));
    ASSERT_EQ(fake->requests().size(), 9u);
    for (int ch = 1; ch <= 9; ++ch) {
        EXPECT_EQ(form->Text2(ch - 1).text(), model_reading(ch, fake->requests()[ch - 1].wall))
            << ch;
    }

    // Recorded at second 15, the chart redrawn from it after second 20.
    ASSERT_TRUE(loop.run_until(at(10, 30, 25)));
    QFile log(path("20040908.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray line = log.readAll();
    EXPECT_EQ(line.size(), 52);
    EXPECT_TRUE(line.endsWith("10:30\r\n")) << line.toStdString();
    const auto t1 = static_cast<tk::Colour>(form->ch_color[1]);
    auto lines_in = [&](tk::Colour colour) {
        const auto all = lines_of(form->canvas());
        return std::count_if(all.begin(), all.end(),
                             [&](const tk::CanvasLine& l) { return l.colour == colour; });
    };
    EXPECT_GT(lines_in(t1), 0);

    // The cursors: a ticked box paints its line, "<<" moves it.
    press(form->Check2(0));
    EXPECT_EQ(form->Check2(0).value(), 1);
    const auto black = static_cast<tk::Colour>(form->ch_color[10]);
    EXPECT_GT(lines_in(black), 0);
    press(form->Command6);
    EXPECT_EQ(form->Text4(0).text(), "34.0");

    // A hidden curve stays hidden through a repaint.
    press(form->Check1(0));
    EXPECT_EQ(form->Check1(0).value(), 0);
    press(form->Command3);
    EXPECT_EQ(lines_in(t1), 0);

    // History: loading a day switches measurement off and marks the box.
    ASSERT_TRUE(form->Text3(2).type("08"));
    press(form->Command5);
    ASSERT_TRUE(loop.run_until(at(10, 30, 40)));
    EXPECT_FALSE(form->measuring());
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    EXPECT_EQ(form->Text5.text(), kHistoryMarker);
    EXPECT_TRUE(form->Option1(1).enabled());
    ASSERT_TRUE(loop.run_until(at(10, 31, 30)));
    EXPECT_EQ(fake->requests().size(), 9u) << "polled while switched off";
    EXPECT_EQ(form->Text5.text(), kHistoryMarker);
}

// ---- Keyboard ---------------------------------------------------------------

void send_key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
              bool repeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, mods, QString(), repeat);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, QString(), repeat);
    QApplication::sendEvent(w, &up);
}

class KeyboardTest : public FormFixture {
protected:
    std::map<const QWidget*, std::string> names() {
        std::map<const QWidget*, std::string> out;
        auto add = [&](const tk::Control& c, std::string n) { out[c.widget()] = std::move(n); };
        auto index = [](const char* base, int i) {
            return std::string(base) + "(" + std::to_string(i) + ")";
        };
        for (int i = 0; i < 9; ++i) {
            add(form->Check1(i), index("Check1", i));
            add(form->Text2(i), index("Text2", i));
        }
        for (int i = 0; i < 8; ++i)
            add(form->Option1(i), index("Option1", i));
        for (int i = 0; i < 6; ++i)
            add(form->Text1(i), index("Text1", i));
        for (int i = 0; i < 3; ++i)
            add(form->Text3(i), index("Text3", i));
        for (int i = 0; i < 4; ++i) {
            add(form->Check2(i), index("Check2", i));
            add(form->Text4(i), index("Text4", i));
        }
        const std::pair<tk::CommandButton*, const char*> buttons[] = {
            {&form->Command1, "Command1"},   {&form->Command2, "Command2"},
            {&form->Command3, "Command3"},   {&form->Command4, "Command4"},
            {&form->Command5, "Command5"},   {&form->Command6, "Command6"},
            {&form->Command7, "Command7"},   {&form->Command8, "Command8"},
            {&form->Command9, "Command9"},   {&form->Command10, "Command10"},
            {&form->Command11, "Command11"}, {&form->Command12, "Command12"},
            {&form->Command13, "Command13"}, {&form->Command14, "Command14"},
            {&form->Command15, "Command15"}, {&form->Command16, "Command16"},
            {&form->Command17, "Command17"}, {&form->Command18, "Command18"},
            {&form->Command19, "Command19"}, {&form->Command20, "Command20"},
            {&form->Command21, "Command21"},
        };
        for (const auto& [b, n] : buttons)
            add(*b, n);
        add(form->Text5, "Text5");
        return out;
    }
};

TEST_F(KeyboardTest, TabMovesThroughTheWindowAsItReads) {
    const std::vector<std::string> expected = {
        // the title row
        "Check1(0)", "Check1(1)", "Check1(2)", "Check1(3)", "Check1(4)", "Check1(5)", "Check1(6)",
        "Check1(7)", "Check1(8)", "Command4", "Command3",
        // the readings, the message box
        "Text2(0)", "Text2(1)", "Text2(2)", "Text2(3)", "Text2(4)", "Text2(5)", "Text2(6)",
        "Text2(7)", "Text2(8)", "Text5",
        // the port, the history date and its button; the clock's boxes are
        // read-only and take no stop
        "Option1(0)", "Option1(1)", "Option1(2)", "Option1(3)", "Option1(4)", "Option1(5)",
        "Option1(6)", "Option1(7)", "Text3(0)", "Text3(1)", "Text3(2)", "Command5",
        // the cursors: enable boxes (their value boxes are read-only), then
        // the buttons row by row
        "Check2(0)", "Check2(1)", "Check2(2)", "Check2(3)", "Command6", "Command7", "Command8",
        "Command9", "Command10", "Command11", "Command12", "Command13", "Command14", "Command15",
        "Command16", "Command17", "Command18", "Command19", "Command20", "Command21",
        // the two big buttons, then round again
        "Command1", "Command2", "Check1(0)"};
    const auto name = names();
    form->show();
    form->Check1(0).widget()->setFocus(Qt::TabFocusReason);
    std::vector<std::string> seen = {name.at(form->focusWidget())};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        send_key(form->focusWidget(), Qt::Key_Tab);
        const auto it = name.find(form->focusWidget());
        seen.push_back(it == name.end() ? "?" : it->second);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(KeyboardTest, TheFocusStartsOnT1WhereSpaceTogglesItsCurveAndTabGoesOnToT2) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_EQ(QApplication::activeWindow(), form.get());
    QWidget* first = QApplication::focusWidget();
    ASSERT_EQ(first, form->Check1(0).widget())
        << (first ? names()[first] : std::string("no focus"));
    send_key(first, Qt::Key_Space);
    EXPECT_EQ(form->Check1(0).value(), 0);
    EXPECT_EQ(form->Command1.caption(), kCaptionStart);
    EXPECT_FALSE(form->measuring());
    send_key(first, Qt::Key_Space);
    EXPECT_EQ(form->Check1(0).value(), 1);
    send_key(first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Check1(1).widget());
}

TEST_F(KeyboardTest, TheFirstFocusIsDrawnAsAfterATabAndReadOnlyBoxesTakeItOnlyFromAClick) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_EQ(QApplication::focusWidget(), form->Check1(0).widget());
    const QImage at_start = render(form->Check1(0), 1.0);

    // The same box with its focus drawn as a mouse user's is: no mark.
    form->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage unmarked = render(form->Check1(0), 1.0);
    EXPECT_NE(at_start, unmarked) << "the first focus is not drawn";

    // Away and back with the keyboard: drawn as it was at the start.
    send_key(form->Check1(0).widget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->Check1(1).widget());
    send_key(form->Check1(1).widget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), form->Check1(0).widget());
    EXPECT_EQ(render(form->Check1(0), 1.0), at_start);

    // A read-only box is passed over by Tab (above) but still takes a click,
    // so its text can be selected and copied; an editable one takes both.
    for (const tk::TextBox* box : {&form->Text1(0), &form->Text4(2)}) {
        EXPECT_EQ(box->widget()->focusPolicy(), Qt::ClickFocus);
    }
    for (const tk::TextBox* box : {&form->Text2(0), &form->Text3(0), &form->Text5}) {
        EXPECT_EQ(box->widget()->focusPolicy(), Qt::StrongFocus);
    }
}

TEST_F(KeyboardTest, ReturnAndEnterPressAFocusedButtonAsSpaceDoes) {
    form->show();
    QWidget* button = form->Command6.widget();  // "<<" of the first temperature cursor
    button->setFocus(Qt::TabFocusReason);
    send_key(button, Qt::Key_Return);
    EXPECT_EQ(form->Text4(0).text(), "34.0");
    send_key(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(form->Text4(0).text(), "33.0");
    send_key(button, Qt::Key_Space);
    EXPECT_EQ(form->Text4(0).text(), "32.0");
    // A held key presses once; with another modifier it is not a press.
    send_key(button, Qt::Key_Return, Qt::NoModifier, /*repeat=*/true);
    send_key(button, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(form->Text4(0).text(), "32.0");
    // Nothing else: the focus stays and no other control moved.
    EXPECT_EQ(form->focusWidget(), button);
    EXPECT_EQ(form->Text4(1).text(), "20.0");
    EXPECT_EQ(form->Check2(0).value(), 0);
}

}  // namespace
}  // namespace kalmo::testing
