#pragma once
// Basic authentication for the exporter's endpoint: reading the
// Authorization header, the bcrypt check of the password (slow on purpose,
// so the server runs it off its answering thread), and the memory of checks
// that passed, so a scraper with the right password costs one bcrypt a
// minute rather than one a scrape.

#include <QByteArray>
#include <QByteArrayView>
#include <map>
#include <optional>

namespace kalmo::exporter {

struct Credentials {
    QByteArray user;
    QByteArray password;
};

// The user and password of a "Basic" Authorization header (the scheme in
// any case); no value for another scheme, bad base64, no ':', or a NUL in
// either part (crypt would stop reading the password there, so
// "right\0anything" would pass as "right").
std::optional<Credentials> basic_credentials(QByteArrayView authorization);

// User name to bcrypt hash.
using Users = std::map<QByteArray, QByteArray>;

// True when the header names a user of `users` with the right password.
// An unknown user costs one bcrypt like a known one, so the time taken does
// not tell which names exist; a header that is not Basic costs none.
bool check_password(const Users& users, QByteArrayView authorization);

// Headers whose check passed, each remembered for `keep_ms` from its check,
// at most `capacity` of them (the oldest forgotten first). Only passed
// checks are kept, so a client without a password cannot fill it.
class PassedChecks {
public:
    explicit PassedChecks(qint64 keep_ms = 60'000, std::size_t capacity = 16)
        : keep_ms_(keep_ms), capacity_(capacity) {}
    bool passed(const QByteArray& authorization, qint64 now_ms) const;
    void remember(const QByteArray& authorization, qint64 now_ms);
    void clear() { checked_at_.clear(); }

private:
    qint64 keep_ms_;
    std::size_t capacity_;
    std::map<QByteArray, qint64> checked_at_;
};

}  // namespace kalmo::exporter
