// --web-config files: what a good one gives, and each wrong one refused with
// its line. Certificates and password hashes are made here, at test time.

#include <crypt.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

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

class WebConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(keys_->isValid());
        // A throwaway certificate and key, made for this run only.
        QProcess openssl;
        openssl.setWorkingDirectory(keys_->path());
        openssl.start(
            QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=kalmo-test"});
        ASSERT_TRUE(openssl.waitForFinished(30'000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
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

}  // namespace
}  // namespace kalmo::testing
