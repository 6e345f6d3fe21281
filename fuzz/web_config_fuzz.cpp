// The exporter's web config reader on arbitrary text: a config or a message
// that names the file and a line, never a crash or a hang (a bcrypt cost
// too high to check is refused before anything is hashed).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "exporter/web_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = QStringLiteral("/etc/kalmo/web.yml");
    const auto r = kalmo::exporter::parse_web_config(text, path);
    if (r.config.has_value() == !r.error.isEmpty()) {
        std::abort();
    }
    if (r.config) {
        // Both TLS files, or neither; every user with a hash.
        if (r.config->cert_file.isEmpty() != r.config->key_file.isEmpty()) {
            std::abort();
        }
        for (const auto& [user, hash] : r.config->users) {
            if (user.isEmpty() || user.contains(':') || hash.isEmpty()) {
                std::abort();
            }
        }
    } else if (!r.error.startsWith(path + u':')) {
        std::abort();
    }
    return 0;
}
