// kalmo-plot's chart is the window's: the same display list as the window's
// repaint button gives for the same day log and the same boxes.

#include <QFile>

#include "daylog/day_log_format.h"
#include "form/day_log_files.h"
#include "form_fixture.h"
#include "report/day_chart.h"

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

}  // namespace
}  // namespace kalmo::testing
