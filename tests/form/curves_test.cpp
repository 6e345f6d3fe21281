// The repaint through the display list: curves, cursor lines, the date on show.

#include <QFileInfo>
#include <cmath>

#include "day_log_files.h"
#include "form_fixture.h"

namespace kalmo::testing {
namespace {

constexpr std::size_t kFrameItems = 26 + 7;  // frame lines and labels

// Today is 2004-09-08 for the fixture once the clock has ticked.
class CurvesTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        form->Timer1_Timer();
        ASSERT_EQ(today(), "20040908.log");
    }
    QString today() const {
        return form->Text1(0).text() + form->Text1(1).text() + form->Text1(2).text() + ".log";
    }
    // Everything painted after the frame.
    std::vector<tk::CanvasLine> content() const {
        const auto& items = form->canvas().items();
        std::vector<tk::CanvasLine> out;
        for (std::size_t i = kFrameItems; i < items.size(); ++i) {
            out.push_back(std::get<tk::CanvasLine>(items[i]));
        }
        return out;
    }
    void repaint() {
        form->Command3.click();
        ASSERT_GE(form->canvas().items().size(), kFrameItems);
        ASSERT_TRUE(
            std::holds_alternative<tk::CanvasText>(form->canvas().items()[kFrameItems - 1]));
    }
};

// Channel k at minute m reads 10 + m / 100 + k (one decimal, as logged).
double reading(int m, int k) {
    return std::round((10 + m / 100.0 + k) * 10) / 10;
}

QByteArray day_until(int last_minute) {
    QByteArray text;
    for (int m = 0; m <= last_minute; ++m) {
        QByteArray line;
        for (int k = 1; k <= 9; ++k) {
            line += QByteArray::number(reading(m, k), 'f', 1).rightJustified(4, '0') + ",";
        }
        text += line + hhmm(m) + "\r\n";
    }
    return text;
}

tk::CanvasLine segment(int i, int k, tk::Colour colour) {
    const double sx = 8000.0 / 1440;
    return {static_cast<float>(700 + sx * (i - 1)),
            static_cast<float>(5000 - 80 * reading(i - 1, k)),
            static_cast<float>(700 + sx * i),
            static_cast<float>(5000 - 80 * reading(i, k)),
            colour,
            1};
}

TEST_F(CurvesTest, LastRecordAt1030GivesNineCurvesOf629Segments) {
    ASSERT_TRUE(write_file(today(), day_until(630)));
    repaint();
    const auto lines = content();
    ASSERT_EQ(lines.size(), 9u * 629u);
    for (int k = 1; k <= 9; ++k) {
        const auto colour = static_cast<tk::Colour>(form->ch_color[k]);
        const auto* curve = &lines[(k - 1) * 629];
        EXPECT_EQ(curve[0], segment(1, k, colour)) << "T" << k;
        EXPECT_EQ(curve[313], segment(314, k, colour)) << "T" << k;
        EXPECT_EQ(curve[628], segment(629, k, colour)) << "T" << k;
        for (int i = 0; i < 629; ++i) {
            ASSERT_EQ(curve[i].colour, colour) << "T" << k << " segment " << i + 1;
        }
    }
    // The 10:30 readings are in the table but not joined to the curves.
    EXPECT_DOUBLE_EQ(form->day_data[630][1], reading(630, 1));
}

TEST_F(CurvesTest, HiddenChannelsPaintNoCurve) {
    ASSERT_TRUE(write_file(today(), day_until(630)));
    form->Check1(3).click();
    repaint();
    auto lines = content();
    ASSERT_EQ(lines.size(), 8u * 629u);
    const auto t4 = static_cast<tk::Colour>(form->ch_color[4]);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [&](const tk::CanvasLine& l) { return l.colour == t4; }));
    // The curves that follow keep their order: T5 comes right after T3.
    EXPECT_EQ(lines[3 * 629], segment(1, 5, static_cast<tk::Colour>(form->ch_color[5])));

    // All hidden, cursors on: the frame and the cursor lines only.
    for (int k = 0; k < 9; ++k) {
        if (form->Check1(k).value() == 1)
            form->Check1(k).click();
    }
    form->Check2(0).set_value(1);
    form->Check2(2).set_value(1);
    repaint();
    EXPECT_EQ(content().size(), 2u);
}

TEST_F(CurvesTest, CursorLinesAreBlackAcrossTheFrame) {
    for (int r = 0; r < 4; ++r)
        form->Check2(r).set_value(1);
    repaint();  // no day log yet: no curves
    const float x16 = static_cast<float>(700 + 960 * (8000.0 / 1440));
    const float x10 = static_cast<float>(700 + 600 * (8000.0 / 1440));
    const std::vector<tk::CanvasLine> expected = {
        {700, 2200, 8700, 2200, 0, 1},  // 35.0 C
        {700, 3400, 8700, 3400, 0, 1},  // 20.0 C
        {x16, 1000, x16, 5000, 0, 1},   // 16:00
        {x10, 1000, x10, 5000, 0, 1},   // 10:00
    };
    EXPECT_EQ(content(), expected);
    EXPECT_NEAR(x16, 6033.33, 0.01);

    // Only the enabled ones, and plot_cursor alone adds them once more.
    form->Check2(0).set_value(0);
    form->Check2(3).set_value(0);
    repaint();
    EXPECT_EQ(content(), (std::vector<tk::CanvasLine>{expected[1], expected[2]}));
    form->plot_cursor();
    EXPECT_EQ(content(),
              (std::vector<tk::CanvasLine>{expected[1], expected[2], expected[1], expected[2]}));
}

TEST_F(CurvesTest, SegmentCountIsTheLastLinesMinuteLessOne) {
    struct Case {
        QByteArray text;
        std::size_t segments;  // per curve
    };
    const Case cases[] = {
        {"", 0},
        {record("00:00") + "\r\n", 0},
        {record("00:01") + "\r\n", 0},
        {record("00:02") + "\r\n", 1},
        {record("12:00") + "\r\n" + record("09:00") + "\r\n",
         539},  // the last line, not the latest
        {record("23:59") + "\r\n", 1438},
        {record("25:01") + "\r\n", 1440},  // never past the chart's 1440 minutes
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(today(), c.text));
        repaint();
        EXPECT_EQ(content().size(), 9 * c.segments) << c.text.toStdString();
    }
}

TEST_F(CurvesTest, RecordsFrom0800StartOnTheZeroLine) {
    ASSERT_TRUE(write_file(today(), record("08:00", 20) + "\r\n" + record("08:01", 20) + "\r\n" +
                                        record("08:02", 20) + "\r\n"));
    repaint();
    const auto lines = content();
    ASSERT_EQ(lines.size(), 9u * 481u);
    EXPECT_EQ(lines[0].y1, 5000);
    EXPECT_EQ(lines[478].y2, 5000);               // minute 479
    EXPECT_EQ(lines[479].y2, 5000 - 80 * 20.1f);  // minute 480: the jump
    EXPECT_EQ(lines[480].y2, 5000 - 80 * 20.1f);
}

TEST_F(CurvesTest, HistoryMarkerChoosesTheHistoryDate) {
    ASSERT_TRUE(write_file(today(), record("10:00", 20) + "\r\n"));
    ASSERT_TRUE(write_file("20040901.log", record("11:00", 30) + "\r\n"));
    struct Case {
        QString message;
        int last_minute;
    };
    const Case cases[] = {
        {kHistoryMarker, 660},  {"", 600}, {kHistoryMarker + " ", 600}, {"量測停止了", 600},
        {"COM1 開啟失敗", 600},
    };
    for (const auto& c : cases) {
        form->Text5.set_text(c.message);
        repaint();
        EXPECT_EQ(content().size(), 9u * (c.last_minute - 1)) << c.message.toStdString();
    }
    // The history day is named from the boxes as they stand: a day typed as 1
    // names a day log of its own, created empty by the read.
    form->Text3(2).set_text("1");
    form->Text5.set_text(kHistoryMarker);
    repaint();
    EXPECT_TRUE(content().empty());
    EXPECT_TRUE(QFileInfo::exists(path("2004091.log")));
}

TEST_F(CurvesTest, EveryRepaintStartsFromAnEmptyTable) {
    // Day one fills minute 0, the chart's last minute and a row past it.
    ASSERT_TRUE(write_file("20040901.log", record("00:00", 30) + "\r\n" + record("24:00", 30) +
                                               "\r\n" + record("24:30", 30) + "\r\n"));
    form->Text5.set_text(kHistoryMarker);
    repaint();
    EXPECT_DOUBLE_EQ(form->day_data[1470][1], 30.1);
    // Day two has one line at 08:00: nothing of day one is left.
    ASSERT_TRUE(write_file(today(), record("08:00", 20) + "\r\n"));
    form->Text5.set_text("");
    for (auto& row : form->day_data)
        row[0] = row[10] = 5;  // never read, but emptied too
    repaint();
    for (int r = 0; r <= 1500; ++r) {
        for (int ch = 0; ch <= 10; ++ch) {
            if (r == 480 && ch >= 1 && ch <= 9)
                continue;
            ASSERT_EQ(form->day_data[r][ch], 0) << r << "/" << ch;
        }
    }
    // Unreadable day: the frame and no curve, the table empty.
    form->Text3(2).set_text("/x");
    form->Text5.set_text(kHistoryMarker);
    repaint();
    EXPECT_TRUE(content().empty());
    EXPECT_EQ(form->day_data[480][1], 0);
}

}  // namespace
}  // namespace kalmo::testing
