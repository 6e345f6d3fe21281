// The day-log scanner on arbitrary bytes: lines split the same way whether the
// bytes come whole or in chunks, at most 1500 lines, and the day table is
// written only in rows the lines name, channels 1 to 9.

#include <QByteArrayView>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "daylog/day_log_format.h"
#include "daylog/day_log_scan.h"

using namespace kalmo::daylog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<QString> whole = split_day_log_lines(bytes);
    if (whole.size() > kMaxLines)
        std::abort();

    // The same bytes fed to the scanner in chunks whose sizes come from the
    // input itself, each chunk overwritten once it is scanned, as a reader's
    // buffer is.
    std::vector<QString> chunked;
    DayLogScanner scanner;
    DayLogLine line;
    std::size_t at = 0;
    std::size_t step = size == 0 ? 1 : 1 + data[0] % 97;
    std::vector<char> buffer;
    while (at < size && !scanner.done()) {
        buffer.assign(bytes.data() + at, bytes.data() + std::min(size, at + step));
        at += buffer.size();
        const char* p = buffer.data();
        const char* const end = p + buffer.size();
        while (scanner.next(p, end, line)) {
            chunked.emplace_back(line.text());
        }
        std::fill(buffer.begin(), buffer.end(), '#');
        step = 1 + (step * 31 + 7) % 97;
    }
    if (scanner.last(line)) {
        chunked.emplace_back(line.text());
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
