// The canvas: what it records and what it paints, however the drawing is
// batched, and when it tells the window to redraw.

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "toolkit/canvas.h"

namespace tk {
namespace {

const QColor kBackground(240, 240, 240);

// A picture with a bit of everything: wide and thin lines of several
// colours, lines of one colour longer than a batch, text, lines off the
// canvas and, when asked for, lines that are not finite.
void draw_scene(Canvas& c, bool as_polylines, bool not_finite = false) {
    c.set_draw_width(2);
    c.line(100, 100, 100, 4000, rgb(100, 100, 100));
    c.line_to(8000, 4000, rgb(100, 100, 100));
    c.set_draw_width(1);
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<CanvasPoint> points;
        for (int i = 0; i <= 1200; ++i) {
            points.push_back(
                {700.0f + i * 5.5f, static_cast<float>(2500 + 900 * std::sin(i / 97.0 + ch))});
        }
        const Colour colour = rgb(80 * ch, 200, 255 - 60 * ch);
        if (as_polylines) {
            c.polyline(points, colour);
        } else {
            for (std::size_t i = 1; i < points.size(); ++i) {
                c.line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, colour);
            }
        }
    }
    c.set_current_x(300);
    c.set_current_y(4200);
    c.set_fore_colour(rgb(0, 0, 255));
    c.print("24 hr");
    c.line(-3000, -3000, 20000, 12000, rgb(255, 0, 0));
    if (!not_finite) {
        return;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    c.line(nan, 200, 900, 900, rgb(0, 128, 0));
    c.line(50, 50, inf, 70, rgb(0, 128, 0));
}

QImage blank(Canvas& c) {
    QImage img = c.image().copy();
    img.fill(kBackground);
    return img;
}

TEST(Canvas, PolylineRecordsAndPaintsWhatItsLinesWould) {
    for (const qreal dpr : {1.0, 2.0}) {
        Canvas lines(11484, 7596, kBackground);
        Canvas polylines(11484, 7596, kBackground);
        lines.set_device_pixel_ratio(dpr);
        polylines.set_device_pixel_ratio(dpr);
        draw_scene(lines, false);
        draw_scene(polylines, true);
        EXPECT_EQ(polylines.items(), lines.items()) << dpr;
        EXPECT_EQ(polylines.image(), lines.image()) << dpr;
        EXPECT_EQ(polylines.current_x(), lines.current_x());
        EXPECT_EQ(polylines.current_y(), lines.current_y());
    }
    Canvas c(1000, 1000, kBackground);
    const std::vector<CanvasPoint> one = {{10, 10}};
    c.polyline(one, rgb(1, 2, 3));
    c.polyline({}, rgb(1, 2, 3));
    EXPECT_TRUE(c.items().empty());
}

TEST(Canvas, ManyThinLinesArePaintedPixelForPixelAsQtPaintsThem) {
    // Thousands of thin lines go to Qt many to a call; the picture must be
    // Qt's own, drawn line by line. Curves along time across the picture
    // (one of them running back now and then, two of one colour after each
    // other, one with vertical steps), short steps all over it, long lines
    // across all of it, lines partly and wholly off the picture, and colours
    // that change often.
    std::mt19937 rng(4417);
    std::uniform_real_distribution<float> across(-2000, 13500);
    std::uniform_real_distribution<float> step(-40, 40);
    std::uniform_int_distribution<int> run_length(1, 300);
    std::uniform_int_distribution<int> channel(0, 255);
    Canvas c(11484, 7596, kBackground);
    std::vector<CanvasLine> lines;  // what Qt is to draw, in order
    for (int curve = 0; curve < 6; ++curve) {
        const Colour colour = rgb(40 * curve, 255 - 40 * curve, curve == 2 ? 0 : 200);
        std::vector<CanvasPoint> points;
        float y = 3000;
        for (int i = 0; i <= 1439; ++i) {
            float x = 700 + i * (8000.0f / 1440);
            if (curve == 1 && i % 97 == 0) {
                x -= 300;  // back in time
            } else if (curve == 4 && i % 5 != 0) {
                x = points.back().x;  // a vertical step
            }
            y += step(rng);
            points.push_back({x, y});
        }
        c.polyline(points, curve == 3 ? rgb(200, 80, 200) : colour);
        for (std::size_t i = 1; i < points.size(); ++i) {
            lines.push_back({points[i - 1].x, points[i - 1].y, points[i].x, points[i].y,
                             curve == 3 ? rgb(200, 80, 200) : colour, 1});
        }
        if (curve == 2) {
            // The next curve has this colour too: one run of two curves.
            const Colour same = rgb(200, 80, 200);
            c.line(12000, 100, 12500, 7000, same);
            lines.push_back({12000, 100, 12500, 7000, same, 1});
        }
    }
    std::vector<CanvasLine> loose;
    while (loose.size() < 12000) {
        const Colour colour = rgb(channel(rng), channel(rng), channel(rng));
        const int n = run_length(rng);
        float x = across(rng);
        float y = across(rng) * 0.66f;
        for (int i = 0; i < n; ++i) {
            const int kind = i % 50;
            if (kind == 0) {
                loose.push_back({across(rng), across(rng), across(rng), across(rng), colour, 1});
            } else if (kind == 1) {
                loose.push_back({x, -500, x + 3, 9000, colour, 1});
            } else if (kind == 2) {
                loose.push_back({-700, y, 14000, y + 2, colour, 1});
            } else {
                const float nx = x + step(rng);
                const float ny = y + step(rng);
                loose.push_back({x, y, nx, ny, colour, 1});
                x = nx;
                y = ny;
            }
        }
    }
    for (const CanvasLine& l : loose) {
        c.line(l.x1, l.y1, l.x2, l.y2, l.colour);
        lines.push_back(l);
    }
    QImage want = blank(c);
    {
        QPainter p(&want);
        for (const CanvasLine& l : lines) {
            QPen pen(to_qcolor(l.colour));
            pen.setWidth(1);
            pen.setCapStyle(Qt::SquareCap);
            p.setPen(pen);
            p.drawLine(QLineF(to_px(l.x1), to_px(l.y1), to_px(l.x2), to_px(l.y2)));
        }
    }
    const QImage& got = c.image();
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            wrong += got.pixel(x, y) != want.pixel(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Cleared, the lines leave nothing behind.
    c.clear();
    EXPECT_EQ(c.image(), blank(c));
}

TEST(Canvas, ClearLeavesOnlyTheBackgroundWhateverWasPainted) {
    for (const qreal dpr : {1.0, 1.5, 2.0}) {
        Canvas c(11484, 7596, kBackground);
        c.set_device_pixel_ratio(dpr);
        const QImage empty = blank(c);
        for (int round = 0; round < 3; ++round) {
            draw_scene(c, round % 2 == 0, round == 1);
            ASSERT_NE(c.image(), empty);
            c.clear();
            EXPECT_TRUE(c.items().empty());
            EXPECT_EQ(c.image(), empty) << dpr << " round " << round;
        }
        // Text alone, and lines left unpainted when the clear came.
        c.set_current_x(11000);
        c.set_current_y(7300);
        c.print("at the corner");
        c.line(0, 0, 9000, 6000, rgb(9, 9, 9));
        c.clear();
        EXPECT_EQ(c.image(), empty) << dpr;
    }
}

TEST(Canvas, ANewPixelRatioShowsWhatIsOnTheCanvasAndNothingOfWhatWasCleared) {
    // Lines still waiting to be drawn when the ratio changes, and a picture
    // that was cleared and painted again before it changes.
    for (const bool cleared_first : {false, true}) {
        Canvas fresh(11484, 7596, kBackground);
        fresh.set_device_pixel_ratio(2.0);
        draw_scene(fresh, true);
        Canvas changed(11484, 7596, kBackground);
        if (cleared_first) {
            changed.line(0, 7000, 11000, 7000, rgb(0, 0, 0));
            (void)changed.image();
            changed.clear();
        }
        draw_scene(changed, true);
        changed.set_device_pixel_ratio(2.0);
        EXPECT_EQ(changed.items(), fresh.items());
        EXPECT_EQ(changed.image(), fresh.image()) << cleared_first;
    }
}

// A chart's frame: grid lines of two widths and labels.
void draw_frame(Canvas& c, const QString& label = "50C") {
    for (int i = 0; i <= 12; ++i) {
        c.set_draw_width(i % 3 == 0 ? 2 : 1);
        c.line(700 + i * 666.0f, 1000, 700 + i * 666.0f, 5000, rgb(180, 180, 180));
    }
    c.set_draw_width(1);
    c.set_current_x(150);
    c.set_current_y(950);
    c.set_fore_colour(rgb(0, 0, 255));
    c.print(label);
    c.set_current_x(8500);
    c.set_current_y(5050);
    c.print("24 hr");
}

TEST(Canvas, AKeptBackdropChangesNothingThatIsRecordedOrShown) {
    // Each step on a canvas that keeps the frame as its backdrop and on one
    // that does not; after each, both must hold the same items and picture.
    using Step = std::function<void(Canvas&)>;
    const Step frame = [](Canvas& c) { draw_frame(c); };
    const Step clear = [](Canvas& c) { c.clear(); };
    const Step curves = [](Canvas& c) { draw_scene(c, true); };
    const Step other_frame = [](Canvas& c) { draw_frame(c, "40C"); };
    const Step half_frame = [](Canvas& c) {
        c.set_draw_width(2);
        c.line(700, 1000, 700, 5000, rgb(180, 180, 180));
    };
    const Step font = [](Canvas& c) {
        QFont f;
        f.setPointSize(30);
        f.setItalic(true);
        c.set_font(f);
    };
    const Step ratio = [](Canvas& c) { c.set_device_pixel_ratio(2.0); };
    const std::vector<std::vector<Step>> runs = {
        {clear, frame, curves, clear, frame, curves, clear, frame, curves},
        {clear, frame, clear, frame, clear, clear, frame, curves},
        {clear, frame, curves, clear, half_frame, curves, clear, frame, curves},
        {clear, frame, curves, clear, other_frame, curves, clear, other_frame, curves},
        {clear, frame, curves, clear, frame, font, curves, clear, frame, curves},
        {clear, frame, curves, clear, half_frame, ratio, curves, clear, frame, curves},
        {clear, frame, curves, clear, curves, frame, clear, frame},
        {clear, frame, curves, clear, frame},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        Canvas kept(11484, 7596, kBackground);
        Canvas plain(11484, 7596, kBackground);
        for (std::size_t i = 0; i < runs[r].size(); ++i) {
            runs[r][i](kept);
            runs[r][i](plain);
            if (runs[r][i].target_type() == frame.target_type() ||
                runs[r][i].target_type() == other_frame.target_type()) {
                kept.keep_backdrop();
            }
            ASSERT_EQ(kept.items(), plain.items()) << "run " << r << " step " << i;
            // Look at the picture only after curves and at the end: taking
            // it ends the wait for what follows a clear.
            if (runs[r][i].target_type() == curves.target_type() || i + 1 == runs[r].size()) {
                ASSERT_EQ(kept.image(), plain.image()) << "run " << r << " step " << i;
            }
        }
    }
}

TEST(Canvas, TellsOfChangesOnceUntilThePictureIsTaken) {
    Canvas c(3000, 3000, kBackground);
    int calls = 0;
    c.on_changed([&] { ++calls; });
    c.line(0, 0, 100, 100, rgb(1, 1, 1));
    c.line_to(200, 50, rgb(1, 1, 1));
    c.print("x");
    c.clear();
    EXPECT_EQ(calls, 1);
    (void)c.image();
    c.line(0, 0, 100, 100, rgb(1, 1, 1));
    EXPECT_EQ(calls, 2);
    c.on_changed([&] { calls += 10; });
    c.clear();
    EXPECT_EQ(calls, 12);
}

}  // namespace
}  // namespace tk
