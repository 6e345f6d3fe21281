#include "exporter/quiet_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kalmo::exporter {
namespace {

QString kind_of(QtMsgType type, const char* category, const QString& message) {
    QString key = QString::number(static_cast<int>(type)) + u'|' +
                  QString::fromUtf8(category ? category : "") + u'|';
    bool in_digits = false;
    for (const QChar c : message) {
        if (c.isDigit()) {
            if (!in_digits) {
                key += u'#';
            }
            in_digits = true;
        } else {
            key += c;
            in_digits = false;
        }
    }
    return key;
}

}  // namespace

std::optional<QString> MessageThrottle::pass(QtMsgType type, const char* category,
                                             const QString& message, qint64 now_ms) {
    const auto line = throttle_.offer(kind_of(type, category, message), message, now_ms);
    if (!line) {
        return std::nullopt;
    }
    return counted(*line);
}

QStringList MessageThrottle::due(qint64 now_ms, bool all) {
    QStringList out;
    for (const LineThrottle::Line& line : all ? throttle_.drain(now_ms) : throttle_.due(now_ms)) {
        out << counted(line);
    }
    return out;
}

namespace {

QMutex throttle_mutex;
MessageThrottle* throttle = nullptr;
QElapsedTimer* throttle_clock = nullptr;
bool flush_armed = false;  // a timer on the main thread will write what is held back

void write_line(const QString& line) {
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", name.isEmpty() ? "kalmo-exporter" : name.constData(),
                 line.toLocal8Bit().constData());
}

void flush_due();

// On the main thread: a single-shot timer for the first held-back message,
// or nothing (and disarmed) when none is held back any more.
void schedule_flush() {
    qint64 wait = 0;
    {
        const QMutexLocker lock(&throttle_mutex);
        const auto next = throttle->next_due();
        if (!next) {
            flush_armed = false;
            return;
        }
        wait = std::max<qint64>(*next - throttle_clock->elapsed(), 0);
    }
    QTimer::singleShot(std::chrono::milliseconds(wait), QCoreApplication::instance(), flush_due);
}

void flush_due() {
    QStringList lines;
    {
        const QMutexLocker lock(&throttle_mutex);
        lines = throttle->due(throttle_clock->elapsed());
    }
    for (const QString& line : lines) {
        write_line(line);
    }
    schedule_flush();
}

// When the application ends, nothing held back may be lost with it.
void flush_all() {
    QStringList lines;
    {
        const QMutexLocker lock(&throttle_mutex);
        lines = throttle->due(throttle_clock->elapsed(), true);
    }
    for (const QString& line : lines) {
        write_line(line);
    }
}

void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QStringList lines;
    bool arm = false;
    if (type == QtFatalMsg) {
        lines << message;
    } else {
        const QMutexLocker lock(&throttle_mutex);
        // Held-back messages whose minute is over go first: none is written
        // after a newer one.
        const qint64 now = throttle_clock->elapsed();
        lines = throttle->due(now);
        const auto line = throttle->pass(type, context.category, message, now);
        if (line) {
            lines << *line;
        }
        arm = !line && !flush_armed;
        flush_armed = flush_armed || arm;
    }
    for (const QString& line : lines) {
        write_line(line);
    }
    // Messages come from any thread; the timer lives on the main one. Posted
    // outside the lock: posting may itself have something to say.
    if (arm) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, schedule_flush, Qt::QueuedConnection);
        } else {
            // No event loop (yet, or any more): the next message passed
            // carries the count instead.
            const QMutexLocker lock(&throttle_mutex);
            flush_armed = false;
        }
    }
}

}  // namespace

void install_quiet_message_handler() {
    // Kept for the program's whole life: messages come until its very end.
    static MessageThrottle the_throttle;
    static QElapsedTimer the_clock;
    the_clock.start();
    throttle = &the_throttle;
    throttle_clock = &the_clock;
    qInstallMessageHandler(quiet_handler);
    qAddPostRoutine(flush_all);
}

}  // namespace kalmo::exporter
