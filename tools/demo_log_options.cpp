/*
 * Turns the command line into one action for the caller, with either a text to print or the last
 * minute to fill. It prints nothing and does not exit; mistakes come back as UsageError with the
 * reason. The first check that applies decides the result.
 */
#include "demo_log_options.h"

#include <QCommandLineParser>

namespace kalmo::tools {

DemoLogOptions parse_demo_log_options(const QStringList& args, QTime now) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes today's day log (such as 20040908.log) in the current folder, one\n"
        "record a minute from 00:00 up to and including HH:MM (default: the current\n"
        "minute), with the readings the simulated controller zp4417-sim gives at those\n"
        "times. An existing day log of today is replaced."));
    // Not addHelpOption(): its --help-all offers Qt's own options, which this
    // program does not take.
    const QCommandLineOption help({"h", "help"}, QStringLiteral("show this help and exit"));
    const QCommandLineOption version({"v", "version"}, QStringLiteral("show the version and exit"));
    const QCommandLineOption until(QStringLiteral("until"),
                                   QStringLiteral("the last minute to fill (default: now)"),
                                   QStringLiteral("HH:MM"));
    parser.addOptions({help, version, until});

    DemoLogOptions o;
    // The default is the current minute of the day, kept unless --until replaces it.
    o.until_minute = now.hour() * 60 + now.minute();
    const auto usage_error = [&o](const QString& why) {
        o.action = DemoLogOptions::Action::UsageError;
        o.text = why;
        return o;
    };
    // parse() is used because process() would print the error and end the program itself.
    if (!parser.parse(args)) {
        return usage_error(parser.errorText());
    }
    // Help is checked before version and stray arguments, so "--help extra" still shows the help.
    if (parser.isSet(help)) {
        o.action = DemoLogOptions::Action::Help;
        o.text = parser.helpText();
        return o;
    }
    if (parser.isSet(version)) {
        o.action = DemoLogOptions::Action::Version;
        return o;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usage_error(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    }
    if (parser.isSet(until)) {
        const QString text = parser.value(until);
        // Exactly two digits each, as the day log writes its times: "9:5"
        // or "24:00" would be a typo, not a minute.
        const QTime t =
            text.size() == 5 ? QTime::fromString(text, QStringLiteral("HH:mm")) : QTime();
        // Catches a wrong length as well, since that left t a null time.
        if (!t.isValid()) {
            return usage_error(
                QStringLiteral("'%1' is no time (HH:MM, 00:00 to 23:59) for --until").arg(text));
        }
        // "09:05" gives 9 * 60 + 5 = 545; the highest possible is 1439.
        o.until_minute = t.hour() * 60 + t.minute();
    }
    return o;
}

}  // namespace kalmo::tools
