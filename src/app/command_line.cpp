/*
 * Turns the program's arguments into a `CommandLine` in two passes over the same option set.
 * `answer_help_and_version` goes first, on the raw `argv`: it prints and exits for help or
 * version, and otherwise runs the full check early if it recognises all the options.
 * `parse_command_line` does the real reading and hands back the port, or no port when measurement
 * is to stay off. Bad usage in either pass ends in `usage_error`, so a caller that gets a result
 * back has a valid one.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

#ifndef KALMO_VERSION
// Fallback for a build that defines no version. A definition must be a string literal, since it is
// printed with `%s`.
#define KALMO_VERSION "0"
#endif

namespace kalmo {
namespace {

const char* const kDescription = R"(
Data logger and chart viewer for the ZP4417 temperature controller.
Without options the window starts with measurement off, as a person uses it.)";

// Printed as it stands after the parser's own help text; unlike the description it is not trimmed,
// so its leading newline sets it apart from the option list.
const char* const kDetails = R"(
Measuring unattended:
  With --measure the window switches measurement on at once, on COMn (COM1
  when no port is given), and keeps it on when the port goes away: the port
  is tried again every few seconds, no minute is recorded while it is closed,
  and measuring goes on by itself when the controller or its adapter is back.
  Day logs are written to the working directory; each minute holds only the
  readings received in it ("__._" for a channel that gave none). When a day
  has ended, YYYYMMDD.log.sha256 beside its day log lets anyone check that
  it is unchanged: sha256sum -c YYYYMMDD.log.sha256 in that folder.

Which device COMn is, in this order:
  1. the environment variable KALMO_COMn, e.g. KALMO_COM1=/dev/ttyUSB0;
  2. the settings file, ~/.config/kalmo/kalmo.conf:
       [ports]
       COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0
  3. otherwise the n-th serial port of the machine: built-in ports (ttyS*)
     first, then USB adapters in the order of their /dev/serial/by-id names.
  Each COM option's tooltip shows the device it opens.

Starting at login, and again after a crash:
  systemctl --user enable --now kalmo.service
  with the folder and the port in a drop-in (systemctl --user edit
  kalmo.service; see man kalmo). Or, on a desktop without systemd's
  graphical session, cp /usr/share/kalmo/kalmo-autostart.desktop
  ~/.config/autostart/ and set its Path= line to the folder for the day
  logs. Use one of the two, not both. What goes wrong (a lost port, a
  controller that does not reply, a record that could not be written) is
  told on standard error, which the desktop keeps in its journal.
)";

// Keeps the options beside the parser so that both passes accept the same set and query it through
// these members, not by repeated name strings.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("show this help and exit")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("show the version and exit")};
    QCommandLineOption measure{QStringLiteral("measure"),
                               QStringLiteral("switch measurement on at start, on COMn (COM1 "
                                              "when not given), and keep it on unattended")};
    Parser() {
        parser.setApplicationDescription(QString::fromUtf8(kDescription).trimmed());
        // Not addHelpOption(): its --help-all offers Qt's own options.
        parser.addOptions({help, version, measure});
        // This only describes the argument in the help text: the parser accepts any number of
        // positional arguments, so their count and form are checked in `parse_command_line`.
        parser.addPositionalArgument(QStringLiteral("COMn"),
                                     QStringLiteral("the port for --measure, COM1 to COM8"),
                                     QStringLiteral("[COMn]"));
    }
};

// Never returns, so callers need no return or else branch after it and may rely on the condition
// they have just tested.
[[noreturn]] void usage_error(const QString& text) {
    std::fprintf(stderr, "kalmo: %s\nTry 'kalmo --help' for more information.\n",
                 text.toLocal8Bit().constData());
    std::exit(2);
}

}  // namespace

// The pattern captures a single digit from 1 to 8, so the conversion at the end cannot fail:
// "com3" gives 3, while "COM9", "COM12" and "COM" give no value.
std::optional<int> parse_com_name(const QString& text) {
    static const QRegularExpression com(QStringLiteral("^COM([1-8])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return m.captured(1).toInt();
}

void answer_help_and_version(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    Parser p;
    // The toolkit's own options (-platform, -display) are not known here:
    // with one of them, errors wait for the full parse.
    const bool known = p.parser.parse(arguments);
    // Tested before `known`, so a help request is answered with status 0 even beside an unknown
    // option or a surplus port; it also wins over the version option.
    if (p.parser.isSet(p.help)) {
        // The usage line names the program after the application's
        // arguments; a core application needs no display.
        const QCoreApplication app(argc, argv);
        std::fputs((p.parser.helpText() + QString::fromUtf8(kDetails)).toLocal8Bit().constData(),
                   stdout);
        std::exit(0);
    }
    if (p.parser.isSet(p.version)) {
        std::printf("kalmo %s\n", KALMO_VERSION);
        std::exit(0);
    }
    if (known) {
        parse_command_line(arguments);  // a usage error ends here, before any display
    }
}

CommandLine parse_command_line(const QStringList& arguments) {
    Parser p;
    if (!p.parser.parse(arguments)) {
        usage_error(p.parser.errorText());
    }
    CommandLine c;
    const QStringList positional = p.parser.positionalArguments();
    if (positional.size() > 1) {
        usage_error(QStringLiteral("one port at most, e.g. --measure COM2"));
    }
    // Without `--measure` the port stays empty, and a lone "COM2" is an error, not a silent start
    // with measurement off.
    if (!p.parser.isSet(p.measure)) {
        if (!positional.isEmpty()) {
            usage_error(QStringLiteral("a port is given only with --measure"));
        }
        return c;
    }
    // `--measure` alone gives 1 and `--measure COM2` gives 2; `--measure COM9` replaces the
    // default with no value, which the test below turns into a usage error.
    c.measure_port = 1;
    if (!positional.isEmpty()) {
        c.measure_port = parse_com_name(positional.front());
        if (!c.measure_port) {
            usage_error(QStringLiteral("'%1' is not a port COM1 to COM8").arg(positional.front()));
        }
    }
    return c;
}

}  // namespace kalmo
