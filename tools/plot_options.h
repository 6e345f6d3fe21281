#pragma once
// kalmo-plot's command line: what to read, what to write and how, or why the
// command line is wrong. Parsed without touching anything but the names it
// is given, so every command line can be tried in a table test.

#include <QString>
#include <QStringList>
#include <optional>

#include "report/day_chart.h"
#include "report/day_range.h"
#include "report/report_picture.h"

namespace kalmo::plot {

struct PlotOptions {
    report::DaySource days;
    bool range = false;  // --from/--to
    QString dir;         // of the range, absolute
    QString picture;     // empty: none
    report::PictureFormat format = report::PictureFormat::Png;
    bool full_canvas = false;
    QString csv;  // empty: none; "-": standard output
    bool figures_csv = false;
    bool utc = false;                             // the CSV's times in UTC
    std::optional<report::TemperatureAxis> axis;  // --temperature-range
    double scale = 2;                             // PNG pixels per picture pixel
    bool letter = false;                          // the PDF report on US letter
    report::ChartChoice chart;
    // The CSV goes to standard output ("-", /dev/stdout), so the figures
    // are not printed.
    bool csv_to_stdout() const;
    // The same for the picture ("-o -" or -o /dev/stdout).
    bool picture_to_stdout() const;
    // Days from the first to the last date named (1 for one undated day log).
    qint64 span_days() const;
};

struct ParseResult {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    PlotOptions options;
    QString text;  // Help, Version: what to print; Usage: the message
};

// `args` includes the program's name first, as main's argv.
ParseResult parse_plot_options(const QStringList& args);

// "1,3,5-7" or "T1,T3": a channel list; no value when it is not one.
std::optional<std::array<bool, 9>> parse_channels(const QString& text);

}  // namespace kalmo::plot
