#pragma once
// Day-log fixture files for the window tests: records, writing, reading back.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

namespace kalmo::testing {

// The record of minute `hhmm` whose channel k reads base + k / 10, e.g. base
// 20 gives "20.1,20.2,...,20.9,hh:mm" (50 characters, no line end).
inline QByteArray record(const char* hhmm, double base = 20.0) {
    QByteArray line;
    for (int k = 1; k <= 9; ++k) {
        char field[16];
        std::snprintf(field, sizeof field, "%4.1f,", base + k / 10.0);
        line += field;
    }
    return line + hhmm;
}

inline QByteArray hhmm(int minute) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d", minute / 60, minute % 60);
    return s;
}

inline bool write_file(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace kalmo::testing
