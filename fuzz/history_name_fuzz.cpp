// The day-log name check on arbitrary texts: whatever it lets through is a
// bare, printable file name that cannot leave the working directory.

#include <QByteArrayList>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "daylog/day_log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three history boxes from the input, split at 0xFF bytes, decoded as
    // UTF-8 (as typed) and as UTF-16 (anything a QString can hold).
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\xFF');
    const auto part = [&](int i) {
        return i < parts.size() ? QString::fromUtf8(parts[i]) : QString();
    };
    const QString utf16(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    for (const QString& name : {kalmo::daylog::day_log_name(part(0), part(1), part(2)), utf16,
                                QString::fromUtf8(bytes)}) {
        if (!kalmo::daylog::safe_day_log_name(name))
            continue;
        if (name.isEmpty() || name == u"." || name == u"..")
            std::abort();
        for (QChar c : name) {
            if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() >= 0x7F)
                std::abort();
        }
        // As bytes on disk the name is the same text: nothing was hidden in it.
        if (QString::fromLocal8Bit(name.toLocal8Bit()) != name)
            std::abort();
    }
    return 0;
}
