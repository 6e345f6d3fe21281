// kalmo-plot's chart is the window's: the same display list as the window's
// repaint button gives for the same day log and the same boxes.

#include <QFile>

#include "daylog/day_log_format.h"
#include "daylog/day_log_scan.h"
#include "form/day_log_files.h"
#include "form_fixture.h"
#include "report/day_chart.h"
#include "report/report_picture.h"

namespace kalmo::testing {
namespace {

class KalmoPlotChart : public FormFixture {
protected:
    // A day whose records end at 10:30, with a gap and a line that is no record.
    QByteArray fixture() const {
        QByteArray text;
        for (int m = 0; m <= 630; ++m) {
            if (m >= 200 && m < 260) {
                continue;
            }
            text += record(hhmm(m).constData(), 15 + m / 100.0) + "\r\n";
        }
        return text + "garbage\r\n" + record("10:30", 30) + "\r\n";
    }

    // The window's own repaint of the day in the history boxes.
    std::vector<tk::CanvasItem> window_chart(const report::ChartChoice& c) {
        EXPECT_TRUE(write_file(path("20040901.log"), fixture()));
        for (int k = 0; k < 9; ++k) {
            form->Check1(k).set_value(c.channels[k] ? 1 : 0);
        }
        for (int k = 0; k < 2; ++k) {
            form->Check2(k).set_value(c.temperature_cursors[k] ? 1 : 0);
            form->Text4(k).set_text(c.temperature_cursors[k].value_or(form->Text4(k).text()));
            form->Check2(k + 2).set_value(c.time_cursors[k] ? 1 : 0);
            form->Text4(k + 2).set_text(c.time_cursors[k].value_or(form->Text4(k + 2).text()));
        }
        form->Text5.set_text(kHistoryMarker);
        form->Text3(0).set_text("2004");
        form->Text3(1).set_text("09");
        form->Text3(2).set_text("01");
        form->Command3_Click();
        return form->canvas().items();
    }

    std::vector<tk::CanvasItem> tool_chart(const report::ChartChoice& c) {
        make_form(std::make_unique<NoDevice>());
        const auto lines = daylog::split_day_log_lines(fixture());
        report::paint_day_chart(*form, lines, c);
        return form->canvas().items();
    }
};

TEST_F(KalmoPlotChart, SameDisplayListAsTheWindowsRepaint) {
    report::ChartChoice all;
    report::ChartChoice some;
    some.channels = {true, false, true, false, false, false, false, false, false};
    some.temperature_cursors = {QStringLiteral("35.0"), std::nullopt};
    some.time_cursors = {QStringLiteral("16:00"), QStringLiteral("02:30")};
    for (const report::ChartChoice& c : {all, some}) {
        const auto want = window_chart(c);
        ASSERT_GT(want.size(), 33u + 600u);  // frame and labels, then curves
        EXPECT_EQ(tool_chart(c), want);
    }
}

TEST_F(KalmoPlotChart, NoLinesGiveTheEmptyFrame) {
    report::paint_day_chart(*form, {}, report::ChartChoice{});
    EXPECT_EQ(form->canvas().items().size(), 33u);
}

// A freezer at -18 C and an oven at 62 C: the report's axis widens to -20 to
// 70 C in steps of 10, the curves go onto it, and nothing leaves the frame.
TEST_F(KalmoPlotChart, AFreezerAndAnOvenWidenTheAxisAndStayInTheFrame) {
    QByteArray text;
    for (int m = 0; m < 1440; ++m) {
        text += "-18.,62.0,999.,20.0,20.0,20.0,20.0,20.0,20.0," + hhmm(m) + "\r\n";
    }
    report::ChartChoice choice;
    choice.channels[2] = false;  // not the three-digit channel
    report::paint_day_chart(*form, daylog::split_day_log_lines(text), choice);
    const auto window = form->canvas().items();
    const report::TemperatureAxis axis = report::axis_covering(-18000, 62000);
    EXPECT_EQ(axis, (report::TemperatureAxis{-20, 70}));
    EXPECT_EQ(report::axis_covering(0, 50000), (report::TemperatureAxis{0, 50}));
    EXPECT_EQ(report::axis_covering(-100, 50100), (report::TemperatureAxis{-10, 60}));

    const auto items = report::report_day_items(window, axis, form->font());
    QStringList labels;
    bool freezer = false;
    bool oven = false;
    for (const tk::CanvasItem& item : items) {
        if (const auto* t = std::get_if<tk::CanvasText>(&item)) {
            if (t->text.endsWith(" C")) {
                labels << t->text;
            }
            continue;
        }
        const auto& l = std::get<tk::CanvasLine>(item);
        for (const float x : {l.x1, l.x2}) {
            ASSERT_GE(x, 700.0f);
            ASSERT_LE(x, 8700.0f);
        }
        for (const float y : {l.y1, l.y2}) {
            ASSERT_GE(y, 1000.0f);
            ASSERT_LE(y, 5000.0f);
        }
        // 4000 twips over 90 degrees: -18 C lies 88 degrees below the top.
        const auto colour = static_cast<tk::Colour>(form->ch_color[1]);
        freezer = freezer || (l.colour == colour && l.y1 == l.y2 &&
                              std::abs(l.y1 - (1000 + 88 * 4000.0 / 90)) < 0.5);
        oven = oven || (l.colour == static_cast<tk::Colour>(form->ch_color[2]) && l.y1 == l.y2 &&
                        std::abs(l.y1 - (1000 + 8 * 4000.0 / 90)) < 0.5);
    }
    EXPECT_TRUE(freezer);
    EXPECT_TRUE(oven);
    EXPECT_EQ(labels, (QStringList{"-20 C", "-10 C", "0 C", "10 C", "20 C", "30 C", "40 C", "50 C",
                                   "60 C", "70 C"}));

    // On the window's own axis the three-digit reading is cut at the top.
    choice.channels[2] = true;
    report::paint_day_chart(*form, daylog::split_day_log_lines(text), choice);
    for (const tk::CanvasItem& item : report::report_day_items(
             form->canvas().items(), report::TemperatureAxis{}, form->font())) {
        if (const auto* l = std::get_if<tk::CanvasLine>(&item)) {
            ASSERT_GE(std::min(l->y1, l->y2), 1000.0f);
            ASSERT_LE(std::max(l->y1, l->y2), 5000.0f);
        }
    }
}

}  // namespace
}  // namespace kalmo::testing
