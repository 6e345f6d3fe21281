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
// Relative paths are taken from the file's own folder. Keys of that format
// this exporter does not implement are refused, never ignored, so a site
// never believes in a protection it does not have.

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <map>
#include <optional>

namespace kalmo::exporter {

struct WebConfig {
    // Both set, or neither (no TLS).
    QString cert_file;
    QString key_file;
    int cert_line = 0;  // 1-based lines of the keys, for messages
    int key_line = 0;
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

// The server side of TLS from the certificate (with any chain after it) and
// the private key (RSA or EC, PEM); no value, with the reason naming the
// config file's line, when they cannot be loaded.
std::optional<QSslConfiguration> tls_configuration(const QString& config_path,
                                                   const WebConfig& config, QString& error);

// True when `password` matches the bcrypt `hash`, by the system's crypt.
bool password_matches(const QByteArray& password, const QByteArray& hash);

}  // namespace kalmo::exporter
