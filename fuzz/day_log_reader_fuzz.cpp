// The day-log reader on arbitrary bytes: lines split the same way whether the
// bytes come whole or in chunks, at most 1500 lines, and the day table is
// written only in rows the lines name, channels 1 to 9.

#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "daylog/day_log_format.h"

using namespace kalmo::daylog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<QString> whole = split_day_log_lines(bytes);
    if (whole.size() > kMaxLines)
        std::abort();

    // The same bytes fed through the splitter in chunks whose sizes come from
    // the input itself.
    std::vector<QString> chunked;
    LineSplitter splitter;
    const char* const begin = bytes.data();
    const char* const end = begin + std::min<std::size_t>(size, kMaxReadBytes);
    const char* chunk = begin;
    std::size_t step = size == 0 ? 1 : 1 + data[0] % 97;
    bool pending = false;
    while (chunk < end && chunked.size() < kMaxLines) {
        const char* chunk_end = std::min(end, chunk + step);
        const char* p = chunk;
        while (p < chunk_end && chunked.size() < kMaxLines) {
            // An LF right after a CR belongs to the line end before it.
            if (!splitter.settle(p, chunk_end) || p == chunk_end) {
                break;
            }
            const char* before = p;
            if (splitter.feed(p, chunk_end)) {
                chunked.push_back(splitter.take_line());
                pending = false;
            } else {
                pending = pending || p != before;
            }
        }
        chunk = chunk_end;
        step = 1 + (step * 31 + 7) % 97;
    }
    if (pending && chunked.size() < kMaxLines) {
        chunked.push_back(splitter.take_line());
    }
    if (chunked != whole)
        std::abort();

    auto table = std::make_unique<DayTable>();
    for (auto& row : *table)
        row.fill(-12345.0);
    const auto last = fill_day_table(whole, *table);
    if (whole.empty() != !last.has_value())
        std::abort();
    std::vector<bool> named(kLastRow + 1, false);
    for (const QString& line : whole) {
        if (const auto r = day_table_row(parse_day_log_line(line).minute))
            named[*r] = true;
    }
    for (int r = 0; r <= kLastRow; ++r) {
        for (int ch = 0; ch <= 10; ++ch) {
            const bool written = (*table)[r][ch] != -12345.0;
            if (written && (!named[r] || ch == 0 || ch == 10))
                std::abort();
        }
    }
    return 0;
}
