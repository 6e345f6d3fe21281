#pragma once
// kalmo-plot's command line: what to read, what to write and how, or why the
// command line is wrong. Parsed without touching anything but the names it
// is given, so every command line can be tried in a table test.

#include <QString>
#include <QStringList>

#include "report/plot_run.h"

namespace kalmo::plot {

using report::PlotOptions;

struct ParseResult {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    PlotOptions options;
    QString text;  // Help, Version: what to print; Usage: the message
};

// `args` includes the program's name first, as main's argv.
ParseResult parse_plot_options(const QStringList& args);

}  // namespace kalmo::plot
