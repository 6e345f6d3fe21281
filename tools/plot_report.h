#pragma once
// What kalmo-plot does with its parsed command line: reads the days once,
// writing each day's CSV rows and figures as it goes, then the picture or the
// PDF report, and says what it read and wrote. Every write to standard
// output is checked.

#include <QString>

#include "plot_options.h"

namespace kalmo::plot {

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

// The run: exit status 0 done, 1 a day log, the folder or an output failed.
// Needs a QApplication when the options ask for a picture, else a
// QCoreApplication.
int run_plot(const PlotOptions& o);

}  // namespace kalmo::plot
