// The repaint and the day-log read, each measured beside its floor in the same
// run: absolute times drift on shared machines, ratios to a floor do not.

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

#include "app/kalmo_form.h"
#include "day_log_text.h"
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

void BM_RepaintFloor(benchmark::State& state) {
    // The same 12,960 segments the repaint draws, as one drawLines() call.
    QImage img = bench().form->canvas().image().copy();
    std::vector<QLineF> lines;
    const QByteArray log = day_log(1440);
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
        f.Command3_Click();
        benchmark::DoNotOptimize(f.canvas().image().constBits());
    }
    std::size_t segments = 0;
    for (const auto& item : f.canvas().items())
        segments += std::holds_alternative<tk::CanvasLine>(item);
    state.counters["lines"] = static_cast<double>(segments);
}

void BM_LoadFloor(benchmark::State& state) {
    // Reading the file's bytes and counting its line ends.
    bench();
    for (auto _ : state) {
        const int fd = ::open("day1500.log", O_RDONLY);
        char buf[1 << 16];
        long ends = 0;
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                ends += buf[i] == '\n';
        }
        ::close(fd);
        benchmark::DoNotOptimize(ends);
    }
}

void BM_Load1500(benchmark::State& state) {
    auto& f = *bench().form;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Load_File("day1500.log"));
    }
}

void BM_LoadJunk100MB(benchmark::State& state) {
    auto& f = *bench().form;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.Load_File("junk.log"));
    }
}

BENCHMARK(BM_RepaintFloor)->Unit(benchmark::kMicrosecond);
// The repaint shares its curves out among threads: its time is the wall
// clock's, and its processor time that of all the program's threads.
BENCHMARK(BM_Repaint)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load1500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadJunk100MB)->Unit(benchmark::kMicrosecond);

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
