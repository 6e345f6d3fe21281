// Day-log files: append one record, read a whole day back.

#include "app/kalmo_form.h"
#include "daylog/day_log_format.h"
#include "daylog/text_stream.h"

namespace kalmo {

QString KALMO_form::day_log_path(const QString& name) const {
    return day_log_folder_.isEmpty() ? name : day_log_folder_ + u'/' + name;
}

bool KALMO_form::Save_File(const QString& filename, const QString& data) {
    daylog::TextStream stream;
    if (!stream.open(day_log_folder_, filename, daylog::TextStream::Mode::Appending)) {
        save_error_ = stream.error();
        return false;
    }
    const bool written = stream.write_line(data);
    save_error_ = written ? 0 : stream.error();
    stream.close();
    return written;
}

std::optional<double> KALMO_form::Load_File(const QString& filename) {
    // Lines go to day_lines from index 1; what lies above the last one, from
    // an earlier and longer day, stays and is ignored. A day log that cannot
    // be opened or created gives no lines.
    std::size_t n = 0;
    daylog::TextStream stream;
    if (stream.open(day_log_folder_, filename, daylog::TextStream::Mode::Reading)) {
        while (n < daylog::kMaxLines && !stream.at_end_of_stream()) {
            // Into the text left from the last load, so a repaint does not
            // allocate 1500 new ones.
            stream.read_line(day_lines[++n]);
        }
        stream.close();
    }
    return daylog::fill_day_table(std::span<const QString>(day_lines).subspan(1, n), day_data);
}

}  // namespace kalmo
