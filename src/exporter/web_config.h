#pragma once
// --web-config FILE: TLS and basic authentication for the exporter's
// endpoint, in the web configuration format the Prometheus project's own
// exporters read, so a site keeps one kind of file for all of them:
//
//   tls_server_config:
//     cert_file: /etc/kalmo/exporter.crt
//     key_file: /etc/kalmo/exporter.key
//   basic_auth_users:
//     prometheus: $2y$10$...   # a bcrypt hash, e.g. from htpasswd -nBC 10
//
// Relative paths are taken from the file's own folder. min_version,
// max_version (TLS12 or TLS13) and cipher_suites (by their IANA names, for
// TLS 1.2; TLS 1.3 keeps its own) are honoured; without them TLS 1.2 offers
// only ECDHE key exchange with AEAD ciphers, and TLS 1.3 its usual suites.
// Keys of that format this exporter does not implement are refused, never
// ignored, so a site never believes in a protection it does not have.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <array>
#include <map>
#include <optional>

namespace kalmo::exporter {

struct WebConfig {
    // Both set, or neither (no TLS).
    QString cert_file;
    QString key_file;
    int cert_line = 0;  // 1-based lines of the keys, for messages
    int key_line = 0;
    QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;  // from min_version and max_version
    // TLS 1.2 suites by OpenSSL's names, in order; empty: the defaults.
    QList<QByteArray> cipher_suites;
    int cipher_line = 0;
    // User name to bcrypt hash; empty: no authentication.
    std::map<QByteArray, QByteArray> users;
};

struct WebConfigResult {
    std::optional<WebConfig> config;
    QString error;  // "FILE:LINE: what is wrong", when there is no config
};

// Reads and checks the file: its YAML, its keys, both TLS files named, and
// every hash a bcrypt hash the system's crypt accepts.
WebConfigResult read_web_config(const QString& path);
// The same for the file's text; `path` names it in messages.
WebConfigResult parse_web_config(const QByteArray& text, const QString& path);

// The server side of TLS from the certificate (with any chain after it) and
// the private key (RSA or EC, PEM); no value, with the reason naming the
// config file's line, when they cannot be loaded.
std::optional<QSslConfiguration> tls_configuration(const QString& config_path,
                                                   const WebConfig& config, QString& error);

// The TLS of a web config, whose certificate and key files are read again
// when they change, so a renewed certificate is served without a restart.
class TlsFiles {
public:
    TlsFiles(QString config_path, WebConfig config)
        : config_path_(std::move(config_path)), config_(std::move(config)) {}
    // Reads both files; false with the reason (as tls_configuration gives
    // it) when they cannot be loaded.
    bool load(QString& error);
    // Looks at the files again when they changed since the last load or
    // attempt. True when a new certificate and key were loaded; false with
    // `error` set when changed files cannot be loaded, the last good
    // configuration kept.
    bool reload_if_changed(QString& error);
    const QSslConfiguration& configuration() const { return tls_; }

private:
    // What tells a changed file: its inode, size and change times, for the
    // certificate and the key.
    using Stamp = std::array<qint64, 10>;
    Stamp stamp() const;

    QString config_path_;
    WebConfig config_;
    QSslConfiguration tls_;
    Stamp loaded_{};
    Stamp tried_{};
};

// True when `password` matches the bcrypt `hash`, by the system's crypt.
bool password_matches(const QByteArray& password, const QByteArray& hash);

}  // namespace kalmo::exporter
