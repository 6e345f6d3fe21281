// The chart frame on the canvas: display list, frame variables, pixels.

#include <QImage>
#include <algorithm>

#include "form_fixture.h"

namespace kalmo::testing {
namespace {

using FrameTest = FormFixture;

std::vector<tk::CanvasLine> lines_of(const tk::Canvas& c) {
    std::vector<tk::CanvasLine> out;
    for (const auto& item : c.items()) {
        if (auto* l = std::get_if<tk::CanvasLine>(&item))
            out.push_back(*l);
    }
    return out;
}

std::vector<tk::CanvasText> texts_of(const tk::Canvas& c) {
    std::vector<tk::CanvasText> out;
    for (const auto& item : c.items()) {
        if (auto* t = std::get_if<tk::CanvasText>(&item))
            out.push_back(*t);
    }
    return out;
}

TEST_F(FrameTest, EmptyFrameAfterStart) {
    const auto lines = lines_of(form->canvas());
    ASSERT_EQ(lines.size(), 4u + 12u + 10u);

    const std::vector<tk::CanvasLine> border = {
        {700, 1000, 700, 5000, 0x646464, 2},
        {700, 5000, 8700, 5000, 0x646464, 2},
        {8700, 5000, 8700, 1000, 0x646464, 2},
        {8700, 1000, 700, 1000, 0x646464, 2},
    };
    EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 4), border);

    for (int i = 1; i <= 12; ++i) {
        const auto& l = lines[3 + i];
        const float x = static_cast<float>(700 + i * (8000.0 / 12));
        EXPECT_EQ(l, (tk::CanvasLine{x, 1000, x, 5000, 0xB4B4B4, i % 3 == 0 && i < 12 ? 2 : 1}))
            << "vertical " << i;
    }
    for (int i = 1; i <= 10; ++i) {
        const auto& l = lines[15 + i];
        const float y = static_cast<float>(1000 + i * 400);
        EXPECT_EQ(l, (tk::CanvasLine{700, y, 8700, y, 0xB4B4B4, i == 5 ? 2 : 1}))
            << "horizontal " << i;
    }
    const auto heavy = std::count_if(lines.begin() + 4, lines.end(),
                                     [](const tk::CanvasLine& l) { return l.width == 2; });
    EXPECT_EQ(heavy, 4);

    std::vector<tk::CanvasText> labels = {
        {150, 950, "  50C", kForeColour},   {150, 4880, "    0 C", kForeColour},
        {650, 5050, "0", kForeColour},      {2650, 5050, "6", kForeColour},
        {4630, 5050, "12", kForeColour},    {6600, 5050, "18", kForeColour},
        {8550, 5050, "24 hr", kForeColour},
    };
    // "    0 C" is wider in the Ming face than the room left of the chart:
    // it moves left until it ends three pixels before the left edge.
    const auto texts = texts_of(form->canvas());
    ASSERT_EQ(texts.size(), labels.size());
    const double zero_end = texts[1].x + form->canvas().text_width("    0 C");
    EXPECT_LT(texts[1].x, 150);
    EXPECT_GE(texts[1].x, 0);
    EXPECT_NEAR(zero_end, 700 - 45, 0.01);
    labels[1].x = texts[1].x;
    EXPECT_EQ(texts, labels);
    EXPECT_EQ(form->canvas().items().size(), 26u + 7u);

    EXPECT_EQ(form->frame_x, 700);
    EXPECT_EQ(form->frame_y, 1000);
    EXPECT_EQ(form->frame_w, 8000);
    EXPECT_EQ(form->frame_h, 4000);
    EXPECT_EQ(form->canvas().draw_width(), 1);
}

TEST_F(FrameTest, ClearCurvesAnyNumberOfTimesGivesTheSameCanvas) {
    const auto once = form->canvas().items();
    form->canvas().set_draw_width(2);
    form->canvas().line(0, 0, 5000, 5000, 0x0000C0);
    for (int i = 0; i < 5; ++i) {
        form->Command4.click();
        EXPECT_EQ(form->canvas().items(), once);
        EXPECT_EQ(form->canvas().draw_width(), 1);
    }
}

TEST_F(FrameTest, RenderedPixelsShowBorderAndGridWithTheGridOverTheRightEdge) {
    const QImage img = form->canvas().image().convertToFormat(QImage::Format_RGB32);
    const QRgb border = qRgb(100, 100, 100);
    const QRgb grid = qRgb(180, 180, 180);
    const auto column_has = [&](int x0, int x1, int y, QRgb colour) {
        for (int x = x0; x <= x1; ++x)
            if (img.pixel(x, y) == colour)
                return true;
        return false;
    };
    const auto row_has = [&](int y0, int y1, int x, QRgb colour) {
        for (int y = y0; y <= y1; ++y)
            if (img.pixel(x, y) == colour)
                return true;
        return false;
    };
    // Left edge at x 700 twips = 46.7 px: border only.
    EXPECT_TRUE(column_has(45, 48, 190, border));
    EXPECT_FALSE(column_has(45, 48, 190, grid));
    // First vertical grid line at 1366.7 twips = 91.1 px.
    EXPECT_TRUE(column_has(90, 92, 190, grid));
    EXPECT_FALSE(column_has(90, 92, 190, border));
    // Right edge at 580 px: the thin grid line over the heavy border.
    EXPECT_TRUE(column_has(578, 582, 190, grid));
    EXPECT_TRUE(column_has(578, 582, 190, border));
    // Bottom edge at 333.3 px likewise; top edge border only.
    EXPECT_TRUE(row_has(331, 335, 300, grid));
    EXPECT_TRUE(row_has(331, 335, 300, border));
    EXPECT_FALSE(row_has(65, 68, 300, grid));
    // The labels print in blue (smoothed glyph edges are lighter blues), not
    // in the grid's grey: "24 hr" below the bottom right corner.
    int blue = 0, other = 0;
    for (int y = 336; y < 352; ++y) {
        for (int x = 570; x < 600; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == img.pixelColor(0, 0))
                continue;
            (c.blue() > 200 && c.red() == c.green() ? blue : other)++;
        }
    }
    EXPECT_GT(blue, 10);
    EXPECT_EQ(other, 0);
}

TEST_F(FrameTest, TemperatureLabelsEndClearOfTheLeftEdgeAndKeepTheirPlaceWhereTheyFit) {
    // The window's face: "0 C" printed in blue, then two pixels of
    // background before the border's first pixel (46) on the label's rows.
    const QImage img = form->canvas().image().convertToFormat(QImage::Format_RGB32);
    const QRgb background = img.pixel(0, 0);
    const auto bluish = [&](int x0, int x1) {
        int n = 0;
        for (int y = 326; y < 340; ++y)
            for (int x = x0; x <= x1; ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.rgb() != background && c.blue() > c.red() + 40;
            }
        return n;
    };
    EXPECT_GT(bluish(0, 43), 10) << "no 0 C label";
    EXPECT_EQ(bluish(44, 60), 0) << "the label runs into the chart";
    for (int y = 326; y < 340; ++y)
        for (int x = 44; x <= 45; ++x)
            EXPECT_EQ(img.pixel(x, y), background) << x << "," << y;

    // A face narrow enough for the room: both labels at their own places.
    QFont narrow = form->font();
    narrow.setPixelSize(6);
    form->canvas().set_font(narrow);
    form->Command4.click();
    const auto texts = texts_of(form->canvas());
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], (tk::CanvasText{150, 950, "  50C", kForeColour}));
    EXPECT_EQ(texts[1], (tk::CanvasText{150, 4880, "    0 C", kForeColour}));
}

TEST_F(FrameTest, CanvasSurvivesANewDevicePixelRatio) {
    const auto before = form->canvas().items();
    form->canvas().set_device_pixel_ratio(2.0);
    EXPECT_EQ(form->canvas().items(), before);
    EXPECT_EQ(form->canvas().image().size(), QSize(1532, 1013));
    form->canvas().set_device_pixel_ratio(1.0);
}

}  // namespace
}  // namespace kalmo::testing
