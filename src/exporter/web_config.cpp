#include "exporter/web_config.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <memory>
#include <set>

namespace kalmo::exporter {
namespace {

// Keys of the format that are known, and not implemented here.
const std::set<std::string> kUnsupportedTop = {"http_server_config"};
const std::set<std::string> kUnsupportedTls = {"client_auth_type",
                                               "client_ca_file",
                                               "client_allowed_sans",
                                               "cipher_suites",
                                               "curve_preferences",
                                               "min_version",
                                               "max_version",
                                               "prefer_server_cipher_suites",
                                               "cert",
                                               "key"};

struct Refusal {
    int line;
    QString what;
};

int line_of(const YAML::Node& node) {
    return node.Mark().line + 1;
}

std::string scalar(const YAML::Node& node, const char* what) {
    if (!node.IsScalar()) {
        throw Refusal{line_of(node), QStringLiteral("%1 must be a text").arg(QLatin1String(what))};
    }
    return node.Scalar();
}

bool is_bcrypt(const QByteArray& hash) {
    return hash.startsWith("$2a$") || hash.startsWith("$2b$") || hash.startsWith("$2y$");
}

// crypt_rn with its work area on the heap: it is about 32 KB.
std::optional<QByteArray> crypt_text(const QByteArray& phrase, const QByteArray& setting) {
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(phrase.constData(), setting.constData(), data.get(),
                               static_cast<int>(sizeof(crypt_data)));
    // crypt_rn gives no value on failure; some methods give "*..." instead.
    if (!out || out[0] == '*') {
        return std::nullopt;
    }
    return QByteArray(out);
}

WebConfig parse(const YAML::Node& root) {
    WebConfig c;
    if (!root || root.IsNull()) {
        return c;  // an empty file: plain HTTP, no authentication
    }
    if (!root.IsMap()) {
        throw Refusal{line_of(root), QStringLiteral("expected keys such as tls_server_config")};
    }
    for (const auto& entry : root) {
        const std::string key = scalar(entry.first, "a key");
        const YAML::Node& value = entry.second;
        if (key == "tls_server_config") {
            if (value.IsNull()) {
                continue;
            }
            if (!value.IsMap()) {
                throw Refusal{line_of(value), QStringLiteral("tls_server_config must hold keys")};
            }
            for (const auto& tls : value) {
                const std::string k = scalar(tls.first, "a key");
                if (k == "cert_file") {
                    c.cert_file = QString::fromStdString(scalar(tls.second, "cert_file"));
                    c.cert_line = line_of(tls.first);
                } else if (k == "key_file") {
                    c.key_file = QString::fromStdString(scalar(tls.second, "key_file"));
                    c.key_line = line_of(tls.first);
                } else if (kUnsupportedTls.count(k)) {
                    throw Refusal{line_of(tls.first),
                                  QStringLiteral("tls_server_config: %1 is not supported by "
                                                 "kalmo-exporter")
                                      .arg(QString::fromStdString(k))};
                } else {
                    throw Refusal{line_of(tls.first),
                                  QStringLiteral("tls_server_config: unknown key '%1'")
                                      .arg(QString::fromStdString(k))};
                }
            }
            if (c.cert_file.isEmpty() != c.key_file.isEmpty() ||
                (c.cert_file.isEmpty() && (c.cert_line || c.key_line))) {
                throw Refusal{line_of(value),
                              QStringLiteral("tls_server_config needs both cert_file and "
                                             "key_file")};
            }
        } else if (key == "basic_auth_users") {
            if (value.IsNull()) {
                continue;
            }
            if (!value.IsMap()) {
                throw Refusal{line_of(value),
                              QStringLiteral("basic_auth_users must map user names to bcrypt "
                                             "hashes")};
            }
            for (const auto& user : value) {
                const QByteArray name =
                    QByteArray::fromStdString(scalar(user.first, "a user name"));
                const QByteArray hash =
                    QByteArray::fromStdString(scalar(user.second, "a password hash"));
                if (name.isEmpty() || name.contains(':')) {
                    throw Refusal{line_of(user.first),
                                  QStringLiteral("user name '%1' is empty or has a ':'")
                                      .arg(QString::fromUtf8(name))};
                }
                if (c.users.count(name)) {
                    throw Refusal{
                        line_of(user.first),
                        QStringLiteral("user '%1' is given twice").arg(QString::fromUtf8(name))};
                }
                if (!is_bcrypt(hash) || !crypt_text(QByteArray(), hash)) {
                    throw Refusal{line_of(user.second),
                                  QStringLiteral("the password of '%1' is no bcrypt hash "
                                                 "(make one with htpasswd -nBC 10 %1)")
                                      .arg(QString::fromUtf8(name))};
                }
                c.users[name] = hash;
            }
        } else if (kUnsupportedTop.count(key)) {
            throw Refusal{line_of(entry.first),
                          QStringLiteral("%1 is not supported by kalmo-exporter")
                              .arg(QString::fromStdString(key))};
        } else {
            throw Refusal{line_of(entry.first),
                          QStringLiteral("unknown key '%1' (expected tls_server_config or "
                                         "basic_auth_users)")
                              .arg(QString::fromStdString(key))};
        }
    }
    return c;
}

QString resolved(const QString& config_path, const QString& file) {
    return QFileInfo(config_path).dir().absoluteFilePath(file);
}

}  // namespace

WebConfigResult read_web_config(const QString& path) {
    WebConfigResult r;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("cannot read web config '%1': %2")
                      .arg(path, QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                                         : file.errorString());
        return r;
    }
    // A web config is a few lines; a bigger file is no web config.
    const QByteArray bytes = file.read(1 << 20);
    try {
        r.config = parse(YAML::Load(bytes.toStdString()));
    } catch (const Refusal& e) {
        r.error = QStringLiteral("%1:%2: %3").arg(path).arg(e.line).arg(e.what);
    } catch (const YAML::Exception& e) {
        r.error = QStringLiteral("%1:%2: %3")
                      .arg(path)
                      .arg(e.mark.line + 1)
                      .arg(QString::fromStdString(e.msg));
    }
    return r;
}

std::optional<QSslConfiguration> tls_configuration(const QString& config_path,
                                                   const WebConfig& config, QString& error) {
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("%1: TLS is not available (no TLS library found)").arg(config_path);
        return std::nullopt;
    }
    const QString cert_path = resolved(config_path, config.cert_file);
    const QString key_path = resolved(config_path, config.key_file);
    const auto refuse = [&](int line, const QString& what) {
        error = QStringLiteral("%1:%2: %3").arg(config_path).arg(line).arg(what);
        return std::nullopt;
    };
    QFile cert_file(cert_path);
    if (!cert_file.open(QIODevice::ReadOnly)) {
        return refuse(config.cert_line, QStringLiteral("cannot read cert_file '%1': %2")
                                            .arg(cert_path, cert_file.errorString()));
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(cert_file.readAll(), QSsl::Pem);
    if (chain.isEmpty()) {
        return refuse(config.cert_line,
                      QStringLiteral("cert_file '%1' holds no PEM certificate").arg(cert_path));
    }
    QFile key_file(key_path);
    if (!key_file.open(QIODevice::ReadOnly)) {
        return refuse(
            config.key_line,
            QStringLiteral("cannot read key_file '%1': %2").arg(key_path, key_file.errorString()));
    }
    const QByteArray key_bytes = key_file.readAll();
    QSslKey key(key_bytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        key = QSslKey(key_bytes, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    }
    if (key.isNull()) {
        return refuse(config.key_line,
                      QStringLiteral("key_file '%1' holds no PEM private key (RSA or EC, "
                                     "unencrypted)")
                          .arg(key_path));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are checked by password, if at all
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

bool password_matches(const QByteArray& password, const QByteArray& hash) {
    const std::optional<QByteArray> got = crypt_text(password, hash);
    if (!got || got->size() != hash.size()) {
        return false;
    }
    // Every byte compared, so the time taken tells nothing of where they
    // differ.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < hash.size(); ++i) {
        diff |= static_cast<unsigned char>((*got)[i] ^ hash[i]);
    }
    return diff == 0;
}

}  // namespace kalmo::exporter
