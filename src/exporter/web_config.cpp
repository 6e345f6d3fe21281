#include "exporter/web_config.h"

#include <crypt.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <memory>
#include <set>
#include <utility>

namespace kalmo::exporter {
namespace {

// Keys of the format that are known, and not implemented here.
const std::set<std::string> kUnsupportedTop = {"http_server_config"};
const std::set<std::string> kUnsupportedTls = {"client_auth_type",
                                               "client_ca_file",
                                               "client_allowed_sans",
                                               "curve_preferences",
                                               "prefer_server_cipher_suites",
                                               "cert",
                                               "key"};

// TLS 1.2 suites by their IANA names, as the web config names them, and
// OpenSSL's names for them. TLS 1.3 suites may be named too; as with the
// Prometheus exporters, they change nothing.
const std::map<std::string, QByteArray> kTls12Suites = {
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
};
const std::set<std::string> kTls13Suites = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                            "TLS_CHACHA20_POLY1305_SHA256"};
// Without cipher_suites: forward secrecy and authenticated encryption only.
const QList<QByteArray> kDefaultTls12Suites = {
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"};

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

// htpasswd's highest cost; each step doubles the time of a check, and at 31
// one check takes days.
constexpr int kMostBcryptCost = 17;

int bcrypt_cost(const QByteArray& hash) {
    return hash.mid(4, 2).toInt();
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

// 2 for TLS12, 3 for TLS13.
int tls_version(const YAML::Node& node, const char* key) {
    const std::string v = scalar(node, key);
    if (v == "TLS12") {
        return 2;
    }
    if (v == "TLS13") {
        return 3;
    }
    if (v == "TLS10" || v == "TLS11") {
        throw Refusal{line_of(node), QStringLiteral("tls_server_config: %1: %2 is no longer "
                                                    "offered; TLS12 or TLS13")
                                         .arg(QLatin1String(key), QString::fromStdString(v))};
    }
    throw Refusal{
        line_of(node),
        QStringLiteral("tls_server_config: %1 must be TLS12 or TLS13").arg(QLatin1String(key))};
}

// The TLS versions a config allows, and the line that named the last of
// them; kept across the whole file, as a second tls_server_config adds to
// the first.
struct VersionRange {
    int min = 2;
    int max = 3;
    int line = 0;
};

// cipher_suites: a list of TLS 1.2 suites by their IANA names; TLS 1.3
// names are accepted and change nothing.
void parse_cipher_suites(const YAML::Node& key, const YAML::Node& list, WebConfig& c) {
    c.cipher_line = line_of(key);
    if (!list.IsSequence() || list.size() == 0) {
        throw Refusal{line_of(list), QStringLiteral("tls_server_config: cipher_suites must "
                                                    "list suites")};
    }
    for (const auto& suite : list) {
        const std::string name = scalar(suite, "a cipher suite");
        if (const auto known = kTls12Suites.find(name); known != kTls12Suites.end()) {
            c.cipher_suites << known->second;
        } else if (!kTls13Suites.count(name)) {
            throw Refusal{line_of(suite), QStringLiteral("tls_server_config: unknown cipher "
                                                         "suite '%1'")
                                              .arg(QString::fromStdString(name))};
        }
    }
}

// The checks that need the whole tls_server_config, and the protocol its
// versions leave.
void check_tls(const YAML::Node& value, const VersionRange& versions, WebConfig& c) {
    if (c.cert_file.isEmpty() != c.key_file.isEmpty() ||
        (c.cert_file.isEmpty() && (c.cert_line || c.key_line))) {
        throw Refusal{line_of(value), QStringLiteral("tls_server_config needs both cert_file and "
                                                     "key_file")};
    }
    if (versions.min > versions.max) {
        throw Refusal{versions.line, QStringLiteral("tls_server_config: min_version is above "
                                                    "max_version")};
    }
    if (versions.min == 3 && !c.cipher_suites.isEmpty()) {
        throw Refusal{c.cipher_line,
                      QStringLiteral("tls_server_config: cipher_suites are for TLS 1.2, "
                                     "which min_version TLS13 leaves out")};
    }
    c.protocol = versions.min == 3   ? QSsl::TlsV1_3OrLater
                 : versions.max == 2 ? QSsl::TlsV1_2
                                     : QSsl::TlsV1_2OrLater;
}

void parse_tls(const YAML::Node& value, VersionRange& versions, WebConfig& c) {
    if (value.IsNull()) {
        return;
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
        } else if (k == "min_version") {
            versions.min = tls_version(tls.second, "min_version");
            versions.line = line_of(tls.first);
        } else if (k == "max_version") {
            versions.max = tls_version(tls.second, "max_version");
            versions.line = line_of(tls.first);
        } else if (k == "cipher_suites") {
            parse_cipher_suites(tls.first, tls.second, c);
        } else if (kUnsupportedTls.count(k)) {
            throw Refusal{line_of(tls.first), QStringLiteral("tls_server_config: %1 is not "
                                                             "supported by kalmo-exporter")
                                                  .arg(QString::fromStdString(k))};
        } else {
            throw Refusal{line_of(tls.first), QStringLiteral("tls_server_config: unknown key '%1'")
                                                  .arg(QString::fromStdString(k))};
        }
    }
    check_tls(value, versions, c);
}

// One entry of basic_auth_users: a usable name, given once, with a bcrypt
// hash the system's crypt takes at a cost a check can afford.
void parse_user(const YAML::Node& key, const YAML::Node& value, WebConfig& c) {
    const QByteArray name = QByteArray::fromStdString(scalar(key, "a user name"));
    const QByteArray hash = QByteArray::fromStdString(scalar(value, "a password hash"));
    if (name.isEmpty() || name.contains(':')) {
        throw Refusal{
            line_of(key),
            QStringLiteral("user name '%1' is empty or has a ':'").arg(QString::fromUtf8(name))};
    }
    if (c.users.count(name)) {
        throw Refusal{line_of(key),
                      QStringLiteral("user '%1' is given twice").arg(QString::fromUtf8(name))};
    }
    if (is_bcrypt(hash) && bcrypt_cost(hash) > kMostBcryptCost) {
        throw Refusal{line_of(value), QStringLiteral("the password hash of '%1' has cost %2, more "
                                                     "than %3: each check would take minutes or "
                                                     "more")
                                          .arg(QString::fromUtf8(name))
                                          .arg(bcrypt_cost(hash))
                                          .arg(kMostBcryptCost)};
    }
    if (!is_bcrypt(hash) || !crypt_text(QByteArray(), hash)) {
        throw Refusal{line_of(value), QStringLiteral("the password of '%1' is no bcrypt hash "
                                                     "(make one with htpasswd -nBC 10 %1)")
                                          .arg(QString::fromUtf8(name))};
    }
    c.users[name] = hash;
}

void parse_users(const YAML::Node& value, WebConfig& c) {
    if (value.IsNull()) {
        return;
    }
    if (!value.IsMap()) {
        throw Refusal{line_of(value), QStringLiteral("basic_auth_users must map user names to "
                                                     "bcrypt hashes")};
    }
    for (const auto& user : value) {
        parse_user(user.first, user.second, c);
    }
}

WebConfig parse(const YAML::Node& root) {
    WebConfig c;
    VersionRange versions;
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
            parse_tls(value, versions, c);
        } else if (key == "basic_auth_users") {
            parse_users(value, c);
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

// Whether the private key is the certificate's. Qt cannot tell (it has no
// way to the public half of a private key), and a certificate renewed a
// moment before its key would otherwise be served with the old key, failing
// every handshake.
bool key_fits(const QByteArray& cert_pem, const QByteArray& key_pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
        BIO_new_mem_buf(cert_pem.constData(), static_cast<int>(cert_pem.size())), BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(key_pem.constData(), static_cast<int>(key_pem.size())), BIO_free);
    if (!cert_bio || !key_bio) {
        return false;
    }
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
    // No pass phrase: an encrypted key is refused, never asked for on a
    // terminal.
    pem_password_cb* no_phrase = [](char*, int, int, void*) { return 0; };
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_phrase, nullptr), EVP_PKEY_free);
    const bool fits = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    // What failed stays out of the queue the TLS connections read theirs from.
    ERR_clear_error();
    return fits;
}

}  // namespace

WebConfigResult read_web_config(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        WebConfigResult r;
        r.error = QStringLiteral("cannot read web config '%1': %2")
                      .arg(path, QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                                         : file.errorString());
        return r;
    }
    // A web config is a few lines; a bigger file is no web config.
    return parse_web_config(file.read(1 << 20), path);
}

WebConfigResult parse_web_config(const QByteArray& text, const QString& path) {
    WebConfigResult r;
    try {
        r.config = parse(YAML::Load(text.toStdString()));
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
    if (!key_fits(chain.first().toPem(), key_bytes)) {
        return refuse(config.key_line,
                      QStringLiteral("key_file '%1' is not the key of the certificate in '%2'")
                          .arg(key_path, cert_path));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are checked by password, if at all
    // Nothing is verified, so no authority is needed: without this, each
    // handshake looks for the certificate's issuer in the system's
    // certificate folders (nine failed stats, or a file read when the
    // issuer is there), since every connection gets a TLS context of its own.
    tls.setCaCertificates({});
    tls.setProtocol(config.protocol);
    // The TLS 1.2 suites asked for (or the defaults), then TLS 1.3's own,
    // which this TLS library offers whatever the list.
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    QList<QSslCipher> ciphers;
    for (const QByteArray& name :
         config.cipher_suites.isEmpty() ? kDefaultTls12Suites : config.cipher_suites) {
        const auto it = std::find_if(supported.begin(), supported.end(), [&](const QSslCipher& c) {
            return c.name() == QLatin1String(name) && c.protocol() != QSsl::TlsV1_3;
        });
        if (it != supported.end()) {
            ciphers << *it;
        }
    }
    if (ciphers.isEmpty()) {
        return refuse(config.cipher_line,
                      QStringLiteral("none of the cipher_suites is offered by this TLS library"));
    }
    for (const QSslCipher& c : supported) {
        if (c.protocol() == QSsl::TlsV1_3) {
            ciphers << c;
        }
    }
    tls.setCiphers(ciphers);
    // Renegotiation is never wanted by a scraper, and lets a client make
    // the server do a handshake's work again and again.
    tls.setSslOption(QSsl::SslOptionDisableLegacyRenegotiation, true);
    return tls;
}

bool TlsFiles::load(QString& error) {
    tried_ = stamp();
    const std::optional<QSslConfiguration> tls = tls_configuration(config_path_, config_, error);
    if (!tls) {
        return false;
    }
    tls_ = *tls;
    loaded_ = tried_;
    return true;
}

bool TlsFiles::reload_if_changed(QString& error) {
    const Stamp now = stamp();
    // Not again while the files stay as they were when last loaded or
    // found wrong: a wrong file is told once, not at every look.
    if (now == loaded_ || now == tried_) {
        return false;
    }
    return load(error);
}

TlsFiles::Stamp TlsFiles::stamp() const {
    Stamp s{};
    std::size_t i = 0;
    for (const QString& file : {config_.cert_file, config_.key_file}) {
        struct stat st {};
        if (::stat(QFile::encodeName(resolved(config_path_, file)).constData(), &st) == 0) {
            for (const qint64 v : {qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
                                   qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_nsec)}) {
                s[i++] = v;
            }
        } else {
            i += 5;
        }
    }
    return s;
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
