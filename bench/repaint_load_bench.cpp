// The repaint and the day-log read, each measured beside its floor in the same
// run: absolute times drift on shared machines, ratios to a floor do not. The
// budgeted ratios come from the paired benchmarks (paired.h), which time a
// figure and its floor in turn; the repaints timed alone are shown for
// context (the wall clock, the caches flushed, the old floor).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineF>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <random>
#include <variant>
#include <vector>

#include "app/kalmo_form.h"
#include "day_log_text.h"
#include "daylog/day_log_format.h"
#include "paired.h"
#include "toolkit/virtual_event_loop.h"

namespace {

using NoDevice = kalmo::link::AbsentDevice;

using kalmo_bench::day_log;

void write_file(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(1);
    }
}

// A form in a temporary working folder, its clock boxes filled, all curves
// visible and all four cursors on: the heaviest repaint there is.
struct Bench {
    QTemporaryDir dir;
    tk::VirtualEventLoop loop{QDateTime(QDate(2026, 12, 22), QTime(23, 59, 30))};
    std::unique_ptr<kalmo::KALMO_form> form;
    QString today;

    Bench() {
        QDir::setCurrent(dir.path());
        form = std::make_unique<kalmo::KALMO_form>(loop, std::make_unique<NoDevice>());
        form->Form_Load();
        form->Timer1_Timer();
        today = form->Text1(0).text() + form->Text1(1).text() + form->Text1(2).text() + ".log";
        for (int r = 0; r < 4; ++r)
            form->Check2(r).set_value(1);
        write_file(today, day_log(1440));
        write_file("day1500.log", day_log(1500));
        // 100 MB of junk: random bytes with line ends now and then.
        QByteArray junk(100 << 20, '\0');
        std::mt19937 rng(4417);
        for (auto& c : junk)
            c = static_cast<char>(rng());
        write_file("junk.log", junk);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// The repaint's floor: the same picture drawn with plain QPainter calls on
// one thread into a picture of the same size and format, and no display
// list: the background, then in the order the repaint paints them the
// frame and grid (one drawLines() per pen), the labels, the nine curves (one
// drawLines() each) and the cursor lines. The lines and labels are taken
// once from what the repaint paints, and the two pictures are checked to be
// equal pixel for pixel before anything is timed.
struct PlainPicture {
    struct Stroke {
        QPen pen;
        std::vector<QLineF> lines;
    };
    struct Label {
        QPointF at;  // the text's baseline
        QString text;
        QColor colour;
    };
    std::vector<std::variant<Stroke, Label>> steps;
    QColor background;
    QFont font;
    QImage image;

    explicit PlainPicture(kalmo::KALMO_form& form) {
        form.Command3_Click();
        const QImage& want = form.canvas().image();
        image = QImage(want.size(), want.format());
        background = want.pixelColor(0, 0);  // nothing paints the corner
        font = form.font();
        const QFontMetricsF metrics(font, &image);
        for (const tk::CanvasItem& item : form.canvas().items()) {
            if (const auto* l = std::get_if<tk::CanvasLine>(&item)) {
                auto* last = steps.empty() ? nullptr : std::get_if<Stroke>(&steps.back());
                if (last == nullptr || last->pen.color() != tk::to_qcolor(l->colour) ||
                    last->pen.width() != l->width) {
                    QPen pen(tk::to_qcolor(l->colour));
                    pen.setWidth(l->width);
                    pen.setCapStyle(Qt::SquareCap);
                    last = &std::get<Stroke>(steps.emplace_back(Stroke{pen, {}}));
                }
                last->lines.emplace_back(tk::to_px(l->x1), tk::to_px(l->y1), tk::to_px(l->x2),
                                         tk::to_px(l->y2));
            } else {
                const auto& t = std::get<tk::CanvasText>(item);
                steps.emplace_back(Label{QPointF(tk::to_px(t.x), tk::to_px(t.y) + metrics.ascent()),
                                         t.text, tk::to_qcolor(t.colour)});
            }
        }
        draw();
        if (image != want) {
            std::fprintf(stderr, "the repaint's floor does not draw the repaint's picture\n");
            std::exit(1);
        }
    }

    void draw() {
        image.fill(background);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(font);
        for (const auto& step : steps) {
            if (const auto* s = std::get_if<Stroke>(&step)) {
                p.setPen(s->pen);
                p.drawLines(s->lines.data(), static_cast<int>(s->lines.size()));
            } else {
                const auto& l = std::get<Label>(step);
                p.setPen(l.colour);
                p.drawText(l.at, l.text);
            }
        }
    }
};

PlainPicture& plain() {
    static PlainPicture p(*bench().form);
    return p;
}

// A repaint once a minute finds little of its memory in the processor's
// caches: the cold figures write more than they hold before each repaint.
void flush_caches() {
    static std::vector<char> junk(64 << 20);
    static char turn = 0;
    ++turn;
    for (std::size_t i = 0; i < junk.size(); i += 64) {
        junk[i] = turn;
    }
    benchmark::DoNotOptimize(junk.data());
}

void BM_RepaintFloor(benchmark::State& state) {
    auto& p = plain();
    for (auto _ : state) {
        if (state.range(0) != 0) {
            state.PauseTiming();
            flush_caches();
            state.ResumeTiming();
        }
        p.draw();
        benchmark::DoNotOptimize(p.image.constBits());
    }
}

void BM_CurvesDrawLines(benchmark::State& state) {
    // The 12,960 segments of the nine curves alone, as one drawLines() call:
    // the repaint's floor until it drew the whole picture.
    QImage img = bench().form->canvas().image().copy();
    std::vector<QLineF> lines;
    for (int ch = 0; ch < 9; ++ch) {
        for (int i = 1; i < 1440; ++i) {
            const double x1 = (700 + (i - 1) * 8000.0 / 1440) / 15,
                         x2 = (700 + i * 8000.0 / 1440) / 15;
            const double y1 = (5000 - 80 * (27.5 + 12.5 * std::sin((i - 1) / 229.0 + ch + 1))) / 15;
            const double y2 = (5000 - 80 * (27.5 + 12.5 * std::sin(i / 229.0 + ch + 1))) / 15;
            lines.emplace_back(x1, y1, x2, y2);
        }
    }
    while (lines.size() < 12960)
        lines.push_back(lines.back());
    for (auto _ : state) {
        QPainter p(&img);
        p.setPen(QPen(Qt::red, 1));
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["segments"] = static_cast<double>(lines.size());
}

void BM_Repaint(benchmark::State& state) {
    auto& f = *bench().form;
    for (auto _ : state) {
        if (state.range(0) != 0) {
            state.PauseTiming();
            flush_caches();
            state.ResumeTiming();
        }
        f.Command3_Click();
        benchmark::DoNotOptimize(f.canvas().image().constBits());
    }
    std::size_t segments = 0;
    for (const auto& item : f.canvas().items())
        segments += std::holds_alternative<tk::CanvasLine>(item);
    state.counters["lines"] = static_cast<double>(segments);
}

// The load's floor: reading the file's bytes and counting its line ends.
long line_ends(const char* name) {
    const int fd = ::open(name, O_RDONLY);
    char buf[1 << 16];
    long ends = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            ends += buf[i] == '\n';
    }
    ::close(fd);
    return ends;
}

// The same state before every run: the day logs' bytes in the page cache (a
// shared machine's builds may have pushed them out since they were written;
// the loads read at most kMaxReadBytes of each) and one untimed call of each
// side, so no run starts cold after another benchmark swept the caches.
void warm_file(const char* name) {
    const int fd = ::open(name, O_RDONLY);
    std::vector<char> buf(kalmo::daylog::kMaxReadBytes);
    ssize_t n;
    std::size_t total = 0;
    while (total < buf.size() && (n = ::read(fd, buf.data(), buf.size() - total)) > 0) {
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void settle_loads(const benchmark::State&) {
    auto& b = bench();
    for (const char* name : {"day1500.log", "junk.log"}) {
        warm_file(name);
        benchmark::DoNotOptimize(b.form->Load_File(name));
    }
    benchmark::DoNotOptimize(line_ends("day1500.log"));
}

void settle_repaint(const benchmark::State&) {
    auto& b = bench();
    warm_file(qPrintable(b.today));
    b.form->Command3_Click();
    plain().draw();
}

// The budgeted figures: the repaint beside its floor, Load_File of 1500
// lines beside reading their bytes, and Load_File of 100 MB of junk beside
// the 1500-line load.
void BM_RepaintPair(benchmark::State& state) {
    auto& f = *bench().form;
    auto& p = plain();
    kalmo_bench::paired(
        state, 1,
        [&] {
            f.Command3_Click();
            benchmark::DoNotOptimize(f.canvas().image().constBits());
        },
        [&] {
            p.draw();
            benchmark::DoNotOptimize(p.image.constBits());
        });
}

void BM_Load1500Pair(benchmark::State& state) {
    auto& f = *bench().form;
    kalmo_bench::paired(
        state, 8, [&] { benchmark::DoNotOptimize(f.Load_File("day1500.log")); },
        [&] { benchmark::DoNotOptimize(line_ends("day1500.log")); });
}

void BM_LoadJunkPair(benchmark::State& state) {
    auto& f = *bench().form;
    kalmo_bench::paired(
        state, 8, [&] { benchmark::DoNotOptimize(f.Load_File("junk.log")); },
        [&] { benchmark::DoNotOptimize(f.Load_File("day1500.log")); });
}

// Processor time of all the process's threads: what threads cannot buy.
// Google Benchmark then times by it, with the wall clock beside it. The
// argument 1 is the same figure with the caches flushed first.
BENCHMARK(BM_RepaintFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Repaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CurvesDrawLines)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RepaintPair)
    ->Setup(settle_repaint)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Load1500Pair)
    ->Setup(settle_loads)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_LoadJunkPair)
    ->Setup(settle_loads)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
