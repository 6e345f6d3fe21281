#include "exporter/quiet_log.h"

#include <QCoreApplication>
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
    QString key = kind_of(type, category, message);
    auto it = kinds_.find(key);
    if (it == kinds_.end()) {
        if (static_cast<int>(kinds_.size()) >= max_kinds_ - 1) {
            key = QStringLiteral("(others)");
            it = kinds_.find(key);
        }
        if (it == kinds_.end()) {
            kinds_[key] = Kind{now_ms, 0};
            return message;
        }
    }
    Kind& kind = it->second;
    if (now_ms - kind.passed_at < window_ms_) {
        ++kind.held;
        return std::nullopt;
    }
    QString line = message;
    if (kind.held > 0) {
        line += QStringLiteral(" (%1 more like this held back in the last %2 s)")
                    .arg(kind.held)
                    .arg((now_ms - kind.passed_at) / 1000);
    }
    kind = Kind{now_ms, 0};
    return line;
}

namespace {

QMutex throttle_mutex;
MessageThrottle* throttle = nullptr;
QElapsedTimer* throttle_clock = nullptr;

void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::optional<QString> line;
    if (type == QtFatalMsg) {
        line = message;
    } else {
        const QMutexLocker lock(&throttle_mutex);
        line = throttle->pass(type, context.category, message, throttle_clock->elapsed());
    }
    if (line) {
        const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
        std::fprintf(stderr, "%s: %s\n", name.isEmpty() ? "kalmo-exporter" : name.constData(),
                     line->toLocal8Bit().constData());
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
}

}  // namespace kalmo::exporter
