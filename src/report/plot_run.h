#pragma once
// kalmo-plot's run: what to read and write (a plain options struct, filled
// by the program's command line), and the run itself: the days read once,
// each day's CSV rows and figures written as it goes, then the picture or
// the PDF report, the excursion list, and what was read and written. Every
// write to standard output is checked.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "report/chart.h"
#include "report/day_range.h"
#include "report/report_picture.h"
#include "report/site.h"

namespace kalmo::report {

struct PlotOptions {
    DaySource days;
    bool range = false;  // --from/--to
    QString dir;         // of the range, absolute
    QString picture;     // empty: none
    PictureFormat format = PictureFormat::Png;
    bool full_canvas = false;
    QString csv;         // empty: none; "-": standard output
    QString excursions;  // the excursion list's CSV; the same rules
    bool figures_csv = false;
    bool utc = false;                     // the CSV's times in UTC
    std::optional<TemperatureAxis> axis;  // --temperature-range
    double scale = 2;                     // PNG pixels per picture pixel
    bool letter = false;                  // the PDF report on US letter
    // -c; without it the site file's channels, else all nine.
    std::optional<std::array<bool, 9>> channels;
    std::array<std::optional<std::int32_t>, 2> temperature_cursors;  // thousandths
    std::array<std::optional<int>, 2> time_cursors;                  // minutes, 0 to 1440
    QString site;                  // --site; empty: kalmo-site.ini beside the day logs
    std::optional<Limits> limits;  // --limits, for every channel

    // The CSV goes to standard output ("-", /dev/stdout), so the figures
    // are not printed; the same for the picture ("-o -") and the excursions.
    bool csv_to_stdout() const;
    bool picture_to_stdout() const;
    bool excursions_to_stdout() const;
    // Days from the first to the last date named (1 for one undated day log).
    qint64 span_days() const;
    // The folder whose kalmo-site.ini is read when --site is not given.
    QString site_folder() const;
};

// True when `path` names standard output: "-", /dev/stdout, /dev/fd/1.
bool is_stdout(const QString& path);

// "kalmo-plot: MESSAGE" on standard error.
void print_error(const QString& message);

// A descriptor 0 to 2 that was closed when the tool started is taken by
// /dev/null, so that no file the tool opens later takes its number and
// receives what was meant for standard output; writing standard output then
// fails as closed. Call first.
void hold_standard_descriptors();

// Prints `text` on standard output: 0, or 1 with a message when it cannot
// be written (0 when its reader has gone away).
int print_text(const QString& text);

// The run: exit status 0 done, 1 a day log, the site file, the folder or an
// output failed. Needs a QGuiApplication when the options ask for a
// picture, else a QCoreApplication.
int run_plot(const PlotOptions& o);

}  // namespace kalmo::report
