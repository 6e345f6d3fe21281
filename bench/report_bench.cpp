// kalmo-plot's reports, each beside its floor in the same run: a year of full
// day logs to CSV and figures beside reading the year's bytes and counting
// its line ends (and the same with the CSV on disk, for context), and the
// chart of a 31-day range beside the one-day picture.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/day_log_scan.h"
#include "report/day_chart.h"
#include "report/day_range.h"
#include "report/report_figures.h"
#include "report/report_picture.h"
#include "toolkit/virtual_event_loop.h"

namespace {

using namespace kalmo;

const QDate kFirst(2025, 1, 1);
constexpr int kYear = 365;

// A full day: one record a minute, nine smooth curves that drift from day to
// day, now and then a channel without a reading.
QByteArray day_log(int day) {
    QByteArray out;
    out.reserve(1440 * 52);
    for (int m = 0; m < 1440; ++m) {
        for (int ch = 1; ch <= 9; ++ch) {
            const double t = 25 + 10 * std::sin(m / 229.0 + ch) + 5 * std::sin(day / 29.0 + ch);
            char field[8];
            if ((m * 7 + ch * 13 + day) % 997 == 0) {
                std::snprintf(field, sizeof field, "__._,");
            } else {
                std::snprintf(field, sizeof field, "%04.1f,", t);
            }
            out += field;
        }
        char stamp[8];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d", m / 60, m % 60);
        out += stamp;
        out += "\r\n";
    }
    return out;
}

struct Year {
    QTemporaryDir dir;
    // The CSV of the budgeted figure goes to memory where the machine has a
    // memory file system: QSaveFile's sync of 33 MB to a shared virtual disk
    // took 20 to 55 ms from run to run, which is the disk's figure, not the
    // tool's, while the floor reads the day logs from the page cache. The
    // same run to the disk is timed beside it.
    QTemporaryDir memory_dir{QDir("/dev/shm").exists()
                                 ? QStringLiteral("/dev/shm/kalmo-bench-XXXXXX")
                                 : QDir::tempPath() + "/kalmo-bench-XXXXXX"};
    std::vector<report::RangeDay> days;
    tk::VirtualEventLoop loop{QDateTime(QDate(2026, 12, 22), QTime(12, 0))};
    std::unique_ptr<KALMO_form> form;
    report::PictureFrame frame;

    Year() {
        days = report::days_in_range(dir.path(), kFirst, kFirst.addDays(kYear - 1));
        for (int d = 0; d < kYear; ++d) {
            QSaveFile f(days[static_cast<std::size_t>(d)].path);
            const QByteArray bytes = day_log(d);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
                std::fprintf(stderr, "cannot write the year's day logs\n");
                std::exit(1);
            }
        }
        form = std::make_unique<KALMO_form>(loop, std::make_unique<link::AbsentDevice>());
        form->Form_Load();
        frame.channels.fill(true);
        std::copy(form->ch_color.begin(), form->ch_color.end(), frame.colours.begin());
        frame.font = form->font();
    }
    QString out(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString out_in_memory(const char* name) const {
        return (memory_dir.isValid() ? memory_dir : dir).filePath(QString::fromLatin1(name));
    }
};

Year& year() {
    static Year y;
    return y;
}

const std::array<bool, 9> kAll{true, true, true, true, true, true, true, true, true};

void BM_YearFloor(benchmark::State& state) {
    // Reading the year's bytes and counting their line ends.
    auto& y = year();
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        long ends = 0;
        for (const auto& day : y.days) {
            const int fd = ::open(QFile::encodeName(day.path).constData(), O_RDONLY);
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    ends += buf[static_cast<std::size_t>(i)] == '\n';
            }
            ::close(fd);
        }
        benchmark::DoNotOptimize(ends);
    }
}

// What kalmo-plot --from --to --csv FILE does: the CSV written atomically
// and the figures table, streaming the days.
void year_csv_figures(benchmark::State& state, const QString& csv_path) {
    auto& y = year();
    const QDateTime now(QDate(2026, 12, 22), QTime(12, 0));
    qint64 rows = 0;
    for (auto _ : state) {
        QSaveFile file(csv_path);
        file.open(QIODevice::WriteOnly);
        report::CsvWriter csv(file, kAll);
        csv.header();
        const report::RangeRun run = report::run_range(y.days, &csv, nullptr, now);
        csv.finish();
        file.commit();
        const QString table = report::figures_table(run, kAll);
        benchmark::DoNotOptimize(table.size());
        rows = csv.rows();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_YearCsvFigures(benchmark::State& state) {
    year_csv_figures(state, year().out_in_memory("year.csv"));
}

void BM_YearCsvFiguresDisk(benchmark::State& state) {
    year_csv_figures(state, year().out("year.csv"));
}

void BM_DayPicture(benchmark::State& state) {
    // One day's report picture: the day log read, the window's repaint, PNG.
    auto& y = year();
    QByteArray bytes;
    QString error;
    QSize size;
    for (auto _ : state) {
        report::read_day_log_file(y.days.front().path, bytes);
        const auto lines = daylog::split_day_log_lines(bytes);
        report::paint_day_chart(*y.form, lines, report::ChartChoice{});
        report::write_report(y.out("day.png"), report::PictureFormat::Png, y.form->canvas().items(),
                             y.frame, size, error);
    }
}

void BM_Range31Picture(benchmark::State& state) {
    // 31 days' report picture from each pixel column's lowest and highest.
    auto& y = year();
    const std::vector<report::RangeDay> month(y.days.begin(), y.days.begin() + 31);
    const QDateTime now(QDate(2026, 12, 22), QTime(12, 0));
    QString error;
    QSize size;
    for (auto _ : state) {
        report::RangeColumns columns(31, report::kChartColumns);
        report::run_range(month, nullptr, &columns, now);
        const auto items = report::range_chart_items(kFirst, columns, report::ChartChoice{},
                                                     y.frame.colours, y.frame.font);
        report::write_report(y.out("month.png"), report::PictureFormat::Png, items, y.frame, size,
                             error);
    }
}

BENCHMARK(BM_YearFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearCsvFigures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearCsvFiguresDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Range31Picture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    year();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
