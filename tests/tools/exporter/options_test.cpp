// kalmo-exporter's command line: what each good one asks for, and what each
// bad one is refused with.

#include <gtest/gtest.h>

#include "exporter_options.h"

namespace kalmo::testing {
namespace {

using exporter::parse_exporter_options;

// Puts the program name first, so args({}) is a one-element list that stands for a command line
// without options. Each further element is one argument as a shell would pass it, which lets "lab
// 1" keep its blank and "" reach the parser as an empty value.
QStringList args(std::initializer_list<const char*> list) {
    QStringList out{QStringLiteral("kalmo-exporter")};
    for (const char* a : list) {
        out << QString::fromUtf8(a);
    }
    return out;
}

TEST(ExporterOptions, GoodCommandLines) {
    const struct {
        QStringList argv;
        QString dir, logger, textfile, address;
        int port;  // -1: no --listen
        QString web_config;
        bool once;
    } cases[] = {
        {args({}), ".", "host-a", "", "", -1, "", false},
        {args({"-d", "/srv/kalmo", "-l", "lab 1"}), "/srv/kalmo", "lab 1", "", "", -1, "", false},
        {args({"--dir=/srv", "--textfile", "/var/lib/prometheus/node-exporter", "--once"}), "/srv",
         "host-a", "/var/lib/prometheus/node-exporter", "", -1, "", true},
        {args({"--listen", "9417"}), ".", "host-a", "", "127.0.0.1", 9417, "", false},
        {args({"--listen", ":0"}), ".", "host-a", "", "127.0.0.1", 0, "", false},
        {args({"--listen", "localhost:80"}), ".", "host-a", "", "127.0.0.1", 80, "", false},
        {args({"--listen", "0.0.0.0:9417"}), ".", "host-a", "", "0.0.0.0", 9417, "", false},
        {args({"--listen", "[::1]:9417"}), ".", "host-a", "", "::1", 9417, "", false},
        {args({"--listen", "[::]:65535", "--web-config", "web.yml"}), ".", "host-a", "",
         "::", 65535, "web.yml", false},
        {args({"--listen", "9417", "--textfile", "t", "-l", "x"}), ".", "x", "t", "127.0.0.1", 9417,
         "", false},
    };
    // The host name is "host-a" in each row, so a row that expects the logger "host-a" shows the
    // default, and one with -l shows that the option wins over it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.join(u' ').toStdString());
        const auto r = parse_exporter_options(c.argv, QStringLiteral("host-a"));
        // An error leaves the options without meaning, so the test stops here at the first row
        // that is refused.
        ASSERT_EQ(r.error, QString());
        EXPECT_EQ(r.print, QString());
        EXPECT_EQ(r.options.dir, c.dir);
        EXPECT_EQ(r.options.logger, c.logger);
        EXPECT_EQ(r.options.textfile_dir, c.textfile);
        EXPECT_EQ(r.options.web_config, c.web_config);
        EXPECT_EQ(r.options.once, c.once);
        // Port 0 can't mark a missing --listen, because ":0" is a good value that must give an
        // endpoint with port 0. Hence -1 in the table and an empty optional in the options.
        if (c.port < 0) {
            EXPECT_FALSE(r.options.listen);
        } else {
            ASSERT_TRUE(r.options.listen);
            // Compares parsed addresses and not text: "[::1]:9417" must come out as ::1 without
            // its brackets, and "localhost:80" as 127.0.0.1.
            EXPECT_EQ(r.options.listen->address, QHostAddress(c.address));
            EXPECT_EQ(r.options.listen->port, c.port);
        }
    }
}

// Each row holds a part of the message it expects, enough to tell which rule refused the line
// while the rest of the wording stays free.
TEST(ExporterOptions, BadCommandLines) {
    const struct {
        QStringList argv;
        QString host;
        const char* says;
    } cases[] = {
        {args({"--bogus"}), "h", "bogus"},
        {args({"stray"}), "h", "unexpected argument 'stray'"},
        {args({"--dir", ""}), "h", "folder name is empty"},
        {args({"--dir"}), "h", "Missing value"},
        {args({"--logger", ""}), "h", "logger name is empty"},
        {args({}), "", "no host name"},
        {args({"--textfile", ""}), "h", "textfile folder name is empty"},
        {args({"--once", "--listen", "0"}), "h", "do not go together"},
        {args({"--listen", "::1:80"}), "h", "no ADDRESS:PORT"},
        {args({"--listen", "127.0.0.1:65536"}), "h", "no ADDRESS:PORT"},
        {args({"--listen", "127.0.0.1:"}), "h", "no ADDRESS:PORT"},
        {args({"--listen", "127.0.0.1:+80"}), "h", "no ADDRESS:PORT"},
        {args({"--listen", "[::1]80"}), "h", "no ADDRESS:PORT"},
        {args({"--listen", "lab.example:80"}), "h", "no ADDRESS:PORT"},
        {args({"--web-config", "web.yml"}), "h", "is for the endpoint of --listen"},
        {args({"--listen", "0", "--web-config", ""}), "h", "web config file name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.join(u' ').toStdString());
        // The host name comes from the row because an empty one is an error of its own: with no
        // --logger there is then nothing to name the logger after.
        const auto r = parse_exporter_options(c.argv, c.host);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << r.error.toStdString();
    }
}

TEST(ExporterOptions, HelpAndVersion) {
    auto r = parse_exporter_options(args({"--help"}), QStringLiteral("h"));
    EXPECT_TRUE(r.error.isEmpty());
    // The usage text has to start the output, with nothing before it. On a failure only its first
    // 80 characters are shown.
    EXPECT_TRUE(r.print.startsWith(QStringLiteral("Usage: kalmo-exporter [options]\n")))
        << r.print.left(80).toStdString();
    EXPECT_TRUE(r.print.contains(QStringLiteral("--web-config <FILE>")));
    EXPECT_TRUE(r.print.contains(QStringLiteral("kalmo_missing_records_today")));
    r = parse_exporter_options(args({"--version"}), QStringLiteral("h"));
    // Only the name and the blank after it are checked, so a new version number doesn't break the
    // test.
    EXPECT_TRUE(r.print.startsWith(QStringLiteral("kalmo-exporter ")));
}

}  // namespace
}  // namespace kalmo::testing
