// --web-config files: what a good one gives, and each wrong one refused with
// its line. Certificates and password hashes are made here, at test time.

#include <crypt.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QTemporaryDir>
#include <cstdio>

#include "exporter/web_config.h"

namespace kalmo::testing {
namespace {

using exporter::password_matches;
using exporter::read_web_config;
using exporter::tls_configuration;

QByteArray random_password() {
    QByteArray p;
    for (int i = 0; i < 16; ++i) {
        p += static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    }
    return p;
}

// A bcrypt hash of `password` by the system's crypt, at the least cost, so
// the test stays fast.
QByteArray bcrypt(const QByteArray& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting));
    crypt_data data{};
    const char* out = crypt_rn(password.constData(), setting, &data, sizeof data);
    EXPECT_TRUE(out);
    return out ? QByteArray(out) : QByteArray();
}

// A throwaway certificate and key in `folder`, made for this run only.
void make_key_pair(const QString& folder, const char* cert, const char* key,
                   const char* curve = "prime256v1") {
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                   QStringLiteral("ec_paramgen_curve:%1").arg(QLatin1String(curve)), "-nodes",
                   "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=kalmo-test"});
    ASSERT_TRUE(openssl.waitForFinished(30'000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
}

class WebConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(keys_->isValid());
        make_key_pair(keys_->path(), "cert.pem", "key.pem");
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString put(const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("web.yml"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    static QByteArray key_path(const char* name) {
        return QDir(keys_->path()).filePath(QString::fromLatin1(name)).toUtf8();
    }
    static inline QTemporaryDir* keys_ = new QTemporaryDir;
    QTemporaryDir dir;
};

TEST_F(WebConfig, GoodFilesGiveTlsAndUsers) {
    const QByteArray password = random_password();
    const QByteArray hash = bcrypt(password);
    const QString path =
        put("# for Prometheus\ntls_server_config:\n  cert_file: " + key_path("cert.pem") +
            "\n  key_file: " + key_path("key.pem") + "\nbasic_auth_users:\n  prometheus: " + hash +
            "\n  \"other one\": '" + bcrypt(random_password()) + "'\n");
    const auto r = read_web_config(path);
    ASSERT_TRUE(r.config) << r.error.toStdString();
    EXPECT_EQ(r.config->users.size(), 2u);
    EXPECT_EQ(r.config->users.at("prometheus"), hash);
    EXPECT_EQ(r.config->cert_line, 3);
    QString error;
    const auto tls = tls_configuration(path, *r.config, error);
    ASSERT_TRUE(tls) << error.toStdString();
    EXPECT_FALSE(tls->localCertificate().isNull());
    EXPECT_FALSE(tls->privateKey().isNull());

    EXPECT_TRUE(password_matches(password, hash));
    EXPECT_FALSE(password_matches(password + "x", hash));
    EXPECT_FALSE(password_matches(QByteArray(), hash));

    // Relative paths are from the file's folder; either part may be left
    // out; an empty file is plain HTTP.
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(key_path("cert.pem")), dir.filePath("c.pem")));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(key_path("key.pem")), dir.filePath("k.pem")));
    const auto relative =
        read_web_config(put("tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n"));
    ASSERT_TRUE(relative.config) << relative.error.toStdString();
    EXPECT_TRUE(relative.config->users.empty());
    EXPECT_TRUE(tls_configuration(dir.filePath("web.yml"), *relative.config, error))
        << error.toStdString();
    const auto empty = read_web_config(put(""));
    ASSERT_TRUE(empty.config);
    EXPECT_TRUE(empty.config->cert_file.isEmpty());
    EXPECT_TRUE(empty.config->users.empty());
}

TEST_F(WebConfig, WrongFilesAreRefusedWithTheirLine) {
    const QByteArray hash = bcrypt(random_password());
    const struct {
        QByteArray text;
        const char* says;  // after "web.yml:"
    } cases[] = {
        {"tls_server_config:\n  cert_file: a\n  key_file: b\nhttp_server_config:\n  http2: true\n",
         "4: http_server_config is not supported"},
        {"basic_auth_users:\n  a: " + hash + "\ntls_config:\n  cert_file: x\n",
         "3: unknown key 'tls_config'"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: "
         "RequireAndVerifyClientCert\n",
         "4: tls_server_config: client_auth_type is not supported"},
        {"tls_server_config:\n  cert_file: a\n  keyfile: b\n", "3: tls_server_config: unknown key"},
        {"\ntls_server_config:\n  cert_file: a\n", "3: tls_server_config needs both"},
        {"basic_auth_users:\n  alice: secret\n", "2: the password of 'alice' is no bcrypt hash"},
        {"basic_auth_users:\n  alice: $2y$10$tooshort\n", "2: the password of 'alice'"},
        {"basic_auth_users:\n  \"a:b\": " + hash + "\n", "2: user name 'a:b'"},
        {"basic_auth_users:\n  - alice\n", "2: basic_auth_users must map"},
        {"basic_auth_users:\n  alice: [1, 2]\n", "2: a password hash must be a text"},
        {"tls_server_config:\n  cert_file: a\n key_file: b\n", "3:"},  // YAML: bad indent
        {"- just\n- a list\n", "1: expected keys"},
        {"tls_server_config: [\n", "2:"},  // YAML: unclosed
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS11\n",
         "4: tls_server_config: min_version: TLS11 is no longer offered"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  max_version: 1.3\n",
         "4: tls_server_config: max_version must be TLS12 or TLS13"},
        {"tls_server_config:\n  min_version: TLS13\n  max_version: TLS12\n  cert_file: a\n"
         "  key_file: b\n",
         "3: tls_server_config: min_version is above max_version"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites:\n"
         "    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n    - TLS_RSA_WITH_RC4_128_SHA\n",
         "6: tls_server_config: unknown cipher suite 'TLS_RSA_WITH_RC4_128_SHA'"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: all\n",
         "4: tls_server_config: cipher_suites must list suites"},
        // A check at cost 31 takes days: refused before anything is hashed.
        {"basic_auth_users:\n  alice: "
         "$2y$31$a5Pv7IiLld/0wFJIacNCMOJEDs1kS3xGeaTiY0/uiGphz4kik3ffK\n",
         "2: the password hash of 'alice' has cost 31, more than 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto r = read_web_config(put(c.text));
        EXPECT_FALSE(r.config);
        const QString expected = dir.filePath("web.yml") + u':' + QString::fromUtf8(c.says);
        EXPECT_TRUE(r.error.startsWith(expected)) << r.error.toStdString();
    }
    const auto missing = read_web_config(dir.filePath("none.yml"));
    EXPECT_FALSE(missing.config);
    EXPECT_TRUE(missing.error.contains("none.yml")) << missing.error.toStdString();
}

TEST_F(WebConfig, TlsFilesThatCannotBeLoadedAreRefusedWithTheirLine) {
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(key_path("cert.pem")), dir.filePath("c.pem")));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(key_path("key.pem")), dir.filePath("k.pem")));
    make_key_pair(dir.path(), "other_cert.pem", "other.pem");
    QFile junk(dir.filePath("junk.pem"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
    junk.close();
    const struct {
        QByteArray text;
        const char* says;
    } cases[] = {
        {"tls_server_config:\n  cert_file: none.pem\n  key_file: k.pem\n",
         "2: cannot read cert_file"},
        {"tls_server_config:\n  cert_file: k.pem\n  key_file: k.pem\n",
         "2: cert_file '"},  // a key is no certificate
        {"tls_server_config:\n  cert_file: c.pem\n\n  key_file: none.pem\n",
         "4: cannot read key_file"},
        {"tls_server_config:\n  cert_file: c.pem\n  key_file: junk.pem\n", "3: key_file '"},
        {"tls_server_config:\n  cert_file: c.pem\n  key_file: c.pem\n", "3: key_file '"},
        {"tls_server_config:\n  cert_file: c.pem\n  key_file: other.pem\n",
         "3: key_file '"},  // another certificate's key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString path = put(c.text);
        const auto r = read_web_config(path);
        ASSERT_TRUE(r.config) << r.error.toStdString();
        QString error;
        EXPECT_FALSE(tls_configuration(path, *r.config, error));
        EXPECT_TRUE(error.startsWith(path + u':' + QString::fromUtf8(c.says)))
            << error.toStdString();
    }
}

TEST_F(WebConfig, TlsVersionsAndSuitesAreHonoured) {
    const QByteArray files = "tls_server_config:\n  cert_file: " + key_path("cert.pem") +
                             "\n  key_file: " + key_path("key.pem") + "\n";
    const auto tls_of = [&](const QByteArray& more) {
        const QString path = put(files + more);
        const auto r = read_web_config(path);
        EXPECT_TRUE(r.config) << r.error.toStdString();
        QString error;
        auto tls = r.config ? tls_configuration(path, *r.config, error) : std::nullopt;
        EXPECT_TRUE(tls) << error.toStdString();
        return tls.value_or(QSslConfiguration());
    };
    const auto names = [](const QSslConfiguration& tls, QSsl::SslProtocol protocol) {
        QStringList out;
        for (const QSslCipher& c : tls.ciphers()) {
            if ((c.protocol() == QSsl::TlsV1_3) == (protocol == QSsl::TlsV1_3)) {
                out << c.name();
            }
        }
        return out;
    };
    // By default: TLS 1.2 and later, ECDHE and AEAD only in 1.2.
    const QSslConfiguration defaults = tls_of("");
    EXPECT_EQ(defaults.protocol(), QSsl::TlsV1_2OrLater);
    const QStringList tls12 = names(defaults, QSsl::TlsV1_2);
    EXPECT_EQ(tls12.size(), 6) << tls12.join(' ').toStdString();
    for (const QString& name : tls12) {
        EXPECT_TRUE(name.startsWith("ECDHE-") &&
                    (name.contains("-GCM-") || name.contains("CHACHA20-POLY1305")))
            << name.toStdString();
    }
    EXPECT_FALSE(names(defaults, QSsl::TlsV1_3).isEmpty());

    EXPECT_EQ(tls_of("  min_version: TLS13\n").protocol(), QSsl::TlsV1_3OrLater);
    EXPECT_EQ(tls_of("  max_version: TLS12\n").protocol(), QSsl::TlsV1_2);
    const QSslConfiguration chosen = tls_of(
        "  min_version: TLS12\n  cipher_suites:\n    - TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384\n"
        "    - TLS_AES_128_GCM_SHA256\n    - TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA\n");
    EXPECT_EQ(names(chosen, QSsl::TlsV1_2),
              (QStringList{"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-SHA"}));
}

// The serial number of the certificate `tls` serves.
QByteArray serial(const QSslConfiguration& tls) {
    return tls.localCertificate().serialNumber();
}

TEST_F(WebConfig, RenewedFilesAreReadAgainAndWrongOnesLeaveTheLastGood) {
    make_key_pair(dir.path(), "c.pem", "k.pem");
    const QString path = put("tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n");
    const auto r = read_web_config(path);
    ASSERT_TRUE(r.config) << r.error.toStdString();
    exporter::TlsFiles files(path, *r.config);
    QString error;
    ASSERT_TRUE(files.load(error)) << error.toStdString();
    const QByteArray first = serial(files.configuration());
    EXPECT_FALSE(files.reload_if_changed(error));  // nothing changed
    EXPECT_TRUE(error.isEmpty());

    // Renewed: both files replaced, as a renewal tool renames them in.
    QTemporaryDir renewal;
    make_key_pair(renewal.path(), "c.pem", "k.pem");
    for (const char* name : {"c.pem", "k.pem"}) {
        ASSERT_TRUE(::rename(QFile::encodeName(renewal.filePath(name)).constData(),
                             QFile::encodeName(dir.filePath(name)).constData()) == 0);
    }
    ASSERT_TRUE(files.reload_if_changed(error)) << error.toStdString();
    const QByteArray second = serial(files.configuration());
    EXPECT_NE(second, first);

    // Only the certificate renewed so far: its key is not the one in use,
    // so the pair in use stays, once told; then the key comes too.
    make_key_pair(renewal.path(), "c.pem", "k.pem");
    ASSERT_TRUE(::rename(QFile::encodeName(renewal.filePath("c.pem")).constData(),
                         QFile::encodeName(dir.filePath("c.pem")).constData()) == 0);
    EXPECT_FALSE(files.reload_if_changed(error));
    EXPECT_TRUE(error.contains("is not the key of the certificate")) << error.toStdString();
    EXPECT_EQ(serial(files.configuration()), second);
    error.clear();
    EXPECT_FALSE(files.reload_if_changed(error));
    EXPECT_TRUE(error.isEmpty());  // the same wrong files are not told again
    ASSERT_TRUE(::rename(QFile::encodeName(renewal.filePath("k.pem")).constData(),
                         QFile::encodeName(dir.filePath("k.pem")).constData()) == 0);
    ASSERT_TRUE(files.reload_if_changed(error)) << error.toStdString();
    EXPECT_NE(serial(files.configuration()), second);

    // A certificate file emptied in place: told, the last good one kept.
    const QByteArray third = serial(files.configuration());
    QFile cert(dir.filePath("c.pem"));
    ASSERT_TRUE(cert.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cert.close();
    EXPECT_FALSE(files.reload_if_changed(error));
    EXPECT_TRUE(error.contains("holds no PEM certificate")) << error.toStdString();
    EXPECT_EQ(serial(files.configuration()), third);
}

}  // namespace
}  // namespace kalmo::testing
