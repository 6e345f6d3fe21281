// The window's own day-log reader and writer on an arbitrary file: Load_File
// takes exactly the lines the line rules give (at most 1500, from at most the
// read budget), fills the day table as they say, and a record that Save_File
// appends afterwards reads back as a line of its own after all of them, a
// torn last line or not.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/day_log_scan.h"
#include "toolkit/virtual_event_loop.h"

namespace {

using kalmo::KALMO_form;
using namespace kalmo::daylog;

using NoDevice = kalmo::link::AbsentDevice;

struct World {
    World() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "day_log_file_fuzz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        // Day logs are bare names in the working directory: a private one,
        // in memory where there is a tmpfs, as every input syncs its file.
        dir = std::make_unique<QTemporaryDir>(
            QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/day_log_file_fuzz-XXXXXX")
                                      : QString());
        if (!dir->isValid() || !QDir::setCurrent(dir->path())) {
            std::abort();
        }
        loop = std::make_unique<tk::VirtualEventLoop>(QDateTime(QDate(2004, 9, 8), QTime(10, 30)));
        form = std::make_unique<KALMO_form>(*loop, std::make_unique<NoDevice>());
        form->Form_Load();
    }
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<tk::VirtualEventLoop> loop;
    std::unique_ptr<KALMO_form> form;
};

}  // namespace

// The window's load step paints its frame with text, and fontconfig keeps
// what it looked up for the life of the process: no leak of an input.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World w;
    KALMO_form& f = *w.form;
    const QString name = QStringLiteral("20040908.log");
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        std::ofstream out("20040908.log", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), bytes.size());
        if (!out) {
            std::abort();
        }
    }

    const std::vector<QString> lines = split_day_log_lines(bytes);
    auto expected = std::make_unique<DayTable>();
    const std::optional<double> last = fill_day_table(lines, *expected);

    f.day_data = {};
    const std::optional<double> got = f.Load_File(name);
    if (got != last) {
        std::abort();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (f.day_lines[i + 1] != lines[i]) {
            std::abort();
        }
    }
    if (f.day_data != *expected) {
        std::abort();
    }

    // Appending a record: the lines before it stay as they were (a torn last
    // line is ended first) and the record is the last line.
    if (lines.size() >= kMaxLines || size + 64 > kMaxReadBytes) {
        return 0;
    }
    const QString record = QStringLiteral("23.5,23.4,__._,22.9,24.0,23.8,23.1,22.7,23.0,10:30");
    if (!f.Save_File(name, record)) {
        std::abort();
    }
    f.day_data = {};
    if (f.Load_File(name) != 630) {
        std::abort();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (f.day_lines[i + 1] != lines[i]) {
            std::abort();
        }
    }
    if (f.day_lines[lines.size() + 1] != record) {
        std::abort();
    }
    return 0;
}
