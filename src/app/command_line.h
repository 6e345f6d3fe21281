#pragma once
// kalmo's command line: none at all for the window as a person uses it, and
// `kalmo --measure [COMn]` for a PC that nobody watches.

#include <QStringList>
#include <optional>

namespace kalmo {

struct CommandLine {
    // --measure: the port (1 to 8) to measure on from the start.
    std::optional<int> measure_port;
};

// Before the application exists (so they need no display): --help and
// --version print and end the program; anything else is left for later.
void answer_help_and_version(int argc, char** argv);

// The whole command line, with the toolkit's own options already taken out.
// A usage error is printed and ends the program with status 2.
CommandLine parse_command_line(const QStringList& arguments);

// "COM3" (any case) as 3; no value for anything but COM1 to COM8.
std::optional<int> parse_com_name(const QString& text);

}  // namespace kalmo
