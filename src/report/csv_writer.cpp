#include "report/csv_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kalmo::report {

namespace {

// True when every field of a record reads as it stands: "23.5", no leading
// zero, blank or sign, so the CSV can take the fields as they are.
bool plain_fields(const char* rec) {
    for (int k = 0; k < 9; ++k) {
        const char* f = rec + 5 * k;
        if (!usual_reading(f) || f[0] == '0') {
            return false;
        }
    }
    return true;
}

constexpr qsizetype kCsvBuffer = 1 << 20;
constexpr qsizetype kCsvRowMax = 128;  // 16 + 9 x 8 + 2 characters at most
}  // namespace

CsvWriter::CsvWriter(QIODevice& out, const std::array<bool, 9>& channels, bool utc)
    : out_(out), channels_(channels), utc_(utc) {
    buf_.resize(kCsvBuffer);
}

bool CsvWriter::flush() {
    const bool ok = used_ == 0 || out_.write(buf_.constData(), used_) == used_;
    used_ = 0;
    return ok;
}

bool CsvWriter::header() {
    QByteArray h = utc_ ? "time (UTC)" : "time";
    for (int k = 0; k < 9; ++k) {
        if (channels_[k]) {
            h += ",T" + QByteArray::number(k + 1);
        }
    }
    h += "\r\n";
    std::memcpy(buf_.data() + used_, h.constData(), static_cast<std::size_t>(h.size()));
    used_ += h.size();
    return true;
}

namespace {

void date_prefix(char* out, QDate date) {
    std::snprintf(out, 16, "%04d-%02d-%02dT", date.year(), date.month(), date.day());
}

}  // namespace

namespace {

// A row's UTC time: the local minute less the offset then in force, which
// may fall on the day before or after (`prefixes` are those three days').
char* utc_time(char* w, const char (&prefixes)[3][16], int minute, int offset) {
    // Whole minutes: an offset of seconds (old local mean times) is rounded
    // down, as a clock showing minutes would.
    int m = minute - static_cast<int>(std::floor(offset / 60.0));
    int d = 1;
    while (m < 0) {
        m += kMinutesPerDay;
        --d;
    }
    while (m >= kMinutesPerDay) {
        m -= kMinutesPerDay;
        ++d;
    }
    std::memcpy(w, prefixes[std::clamp(d, 0, 2)], 11);
    std::snprintf(w + 11, 6, "%02d:%02d", m / 60, m % 60);
    return w + 16;
}

// The chosen channels' fields, each after a comma, as plain numbers.
char* fields(char* w, const char* rec, const std::array<bool, 9>& channels) {
    for (std::size_t k = 0; k < 9; ++k) {
        if (!channels[k]) {
            continue;
        }
        *w++ = ',';
        const char* f = rec + 5 * k;
        if (usual_reading(f)) {
            // "23.5" as it stands, "09.0" without its leading zero.
            const int skip = f[0] == '0' ? 1 : 0;
            std::memcpy(w, f + skip, 4);
            w += 4 - skip;
        } else {
            const Reading r = read_reading(f);
            std::memcpy(w, r.text, sizeof r.text);
            w += r.size;
        }
    }
    return w;
}

}  // namespace

bool CsvWriter::day(QDate date, const DayScan& scan) {
    char prefix[16];
    date_prefix(prefix, date);
    DayClock clock = scan.clock;
    if (utc_ && !clock.known) {
        clock = LocalDays().clock(date);
    }
    char utc_prefixes[3][16];
    if (utc_) {
        for (int d = 0; d < 3; ++d) {
            date_prefix(utc_prefixes[d], date.addDays(d - 1));
        }
    }
    const bool all_channels =
        std::all_of(channels_.begin(), channels_.end(), [](bool b) { return b; });
    for (int i = 0; i < scan.order.size; ++i) {
        const int slot = scan.order.order[static_cast<std::size_t>(i)];
        const char* rec = scan.record[static_cast<std::size_t>(slot)];
        if (rec == nullptr) {
            continue;
        }
        if (used_ > kCsvBuffer - kCsvRowMax && !flush()) {
            return false;
        }
        char* const row = buf_.data() + used_;
        char* w = row;
        if (utc_) {
            w = utc_time(w, utc_prefixes, slot_minute(clock, slot),
                         i >= scan.order.after_change ? clock.offset_after : clock.offset_before);
        } else {
            std::memcpy(w, prefix, 11);
            std::memcpy(w + 11, rec + 45, 5);  // hh:mm, checked when scanned
            w += 16;
        }
        if (all_channels && plain_fields(rec)) {
            // The record's fields and their commas are already the row's.
            *w++ = ',';
            std::memcpy(w, rec, 44);
            w += 44;
        } else {
            w = fields(w, rec, channels_);
        }
        *w++ = '\r';
        *w++ = '\n';
        used_ += w - row;
        ++rows_;
    }
    return true;
}

bool CsvWriter::finish() {
    return flush();
}

}  // namespace kalmo::report
