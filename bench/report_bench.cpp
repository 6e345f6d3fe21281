// kalmo-plot's reports, each beside its floor in the same run: a year of full
// day logs to CSV and figures beside reading the year's bytes and counting
// its line ends (and the same with the CSV on disk, for context), and the
// chart of a 31-day range beside the one-day picture. The year is a lab's:
// every day log sealed, every channel with limits it leaves each day, so
// the seals are checked and the excursions followed as a real report does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "daylog/day_log_scan.h"
#include "report/audit.h"
#include "report/csv_writer.h"
#include "report/day_proof.h"
#include "report/day_range.h"
#include "report/report_figures.h"
#include "report/report_picture.h"
#include "report/site.h"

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
    report::Site site = report::plain_site();

    Year() {
        days = report::days_in_range(dir.path(), kFirst, kFirst.addDays(kYear - 1));
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QSaveFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
                std::fprintf(stderr, "cannot write the year's day logs\n");
                std::exit(1);
            }
        };
        for (int d = 0; d < kYear; ++d) {
            const QString path = days[static_cast<std::size_t>(d)].path;
            const QByteArray bytes = day_log(d);
            write(path, bytes);
            // Sealed as the logger seals a closed day, in sha256sum's layout.
            write(daylog::seal_path(path),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " +
                      QFileInfo(path).fileName().toLatin1() + "\n");
        }
        // Limits each channel leaves now and then, when its daily course
        // and its drift over the weeks add up: excursions on many days.
        for (report::ChannelInfo& c : site.channel) {
            c.limits = {12000, 38000, 10};
        }
    }
    std::array<report::Limits, 9> limits() const {
        std::array<report::Limits, 9> l;
        for (std::size_t k = 0; k < 9; ++k) {
            l[k] = site.channel[k].limits;
        }
        return l;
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

// What kalmo-plot --from --to --csv FILE does: the CSV written atomically,
// each day audited against its limits and its seal checked, and the figures
// table with its excursions and stretches without a reading, streaming the
// days.
void year_csv_figures(benchmark::State& state, const QString& csv_path) {
    auto& y = year();
    const QDateTime now(QDate(2026, 12, 22), QTime(12, 0));
    qint64 rows = 0;
    qint64 excursions = 0;
    for (auto _ : state) {
        QSaveFile file(csv_path);
        file.open(QIODevice::WriteOnly);
        report::CsvWriter csv(file, kAll);
        csv.header();
        QByteArray table;
        report::FiguresWriter figures(report::FiguresFormat::Text, y.site, kAll, true,
                                      [&](const QByteArray& b) {
                                          table += b;
                                          return true;
                                      });
        figures.header();
        report::Audit audit(y.limits(), {[&](const report::Excursion& e) { figures.excursion(e); },
                                         [&](const report::Gap& g) { figures.gap(g); }});
        const report::StreamResult r = report::stream_days(
            report::DaySource::files(y.days),
            [&](const report::DaySummary& d, const report::DayScan* scan) {
                const auto& day = audit.day(d, scan);
                if (scan != nullptr) {
                    csv.day(d.date, *scan);
                }
                const daylog::SealState seal = scan != nullptr
                                                   ? report::check_seal(d.path, scan->bytes)
                                                   : daylog::SealState::not_sealed;
                return figures.day(d, day, scan != nullptr ? report::seal_word(seal) : QString());
            },
            now);
        audit.finish();
        csv.finish();
        file.commit();
        figures.finish(r.totals, audit.totals(), kFirst, kFirst.addDays(kYear - 1));
        benchmark::DoNotOptimize(table.size());
        rows = csv.rows();
        excursions = audit.totals()[0].excursions;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["T1 excursions"] = static_cast<double>(excursions);
}

void BM_YearCsvFigures(benchmark::State& state) {
    year_csv_figures(state, year().out_in_memory("year.csv"));
}

void BM_YearCsvFiguresDisk(benchmark::State& state) {
    year_csv_figures(state, year().out("year.csv"));
}

// One report picture as PNG into memory (as kalmo-plot writes it before its
// one checked write).
void write_png(const report::Picture& p) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QSize size;
    QString error;
    report::write_picture(buffer, report::PictureFormat::Png, p, size, error);
    benchmark::DoNotOptimize(png.size());
}

void BM_DayPicture(benchmark::State& state) {
    // One day's report picture: the day log read and scanned, drawn, PNG.
    auto& y = year();
    QByteArray bytes;
    report::DayScan scan;
    for (auto _ : state) {
        report::read_day_log_file(y.days.front().path, bytes);
        scan_day_log(bytes, scan);
        report::Picture p;
        p.title = QStringLiteral("2025-01-01");
        p.chart.first = kFirst;
        p.chart.day = &scan;
        p.chart.limits = y.limits();
        write_png(p);
    }
}

void BM_Range31Picture(benchmark::State& state) {
    // 31 days' report picture from each pixel column's lowest and highest.
    auto& y = year();
    const report::DaySource month = report::DaySource::files(
        std::vector<report::RangeDay>(y.days.begin(), y.days.begin() + 31));
    const QDateTime now(QDate(2026, 12, 22), QTime(12, 0));
    for (auto _ : state) {
        report::Picture p;
        p.title = QStringLiteral("2025-01-01 to 2025-01-31");
        p.chart.first = kFirst;
        p.chart.days = 31;
        p.chart.limits = y.limits();
        report::RangeColumns columns(
            31, static_cast<int>(report::lay_out_picture(p).plot.width() * p.scale));
        report::stream_days(
            month,
            [&](const report::DaySummary& d, const report::DayScan* scan) {
                if (scan != nullptr) {
                    columns.add_day(kFirst.daysTo(d.date), *scan);
                }
                return true;
            },
            now);
        p.chart.columns = &columns;
        write_png(p);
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
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    year();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
