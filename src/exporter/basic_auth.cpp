/*
 * Reads user and password out of an Authorization header, compares them with the configured users,
 * and keeps digests of headers that passed. The two halves do not call each other: the caller asks
 * passed() first and calls remember() only after check_password() succeeded, giving both the same
 * millisecond clock. PassedChecks takes no lock, so its calls must not overlap.
 */
#include "exporter/basic_auth.h"

#include <QCryptographicHash>
#include <algorithm>

#include "exporter/web_config.h"

namespace kalmo::exporter {

std::optional<Credentials> basic_credentials(QByteArrayView authorization) {
    const QByteArrayView scheme("basic");
    // The length test must come first: a bare "Basic" is 5 bytes, and index 5 would lie past its
    // end.
    if (authorization.size() <= scheme.size() ||
        authorization.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0 ||
        authorization[scheme.size()] != ' ') {
        return std::nullopt;
    }
    const QByteArray token = authorization.sliced(scheme.size()).toByteArray().trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(
        token, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (token.isEmpty() || !decoded) {
        return std::nullopt;
    }
    const QByteArray& pair = *decoded;
    // The first colon splits, so "ann:a:b" gives user "ann" and password "a:b".
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0 || pair.contains('\0')) {
        return std::nullopt;
    }
    return Credentials{pair.left(colon), pair.mid(colon + 1)};
}

bool check_password(const Users& users, QByteArrayView authorization) {
    // An empty user list means no authentication: any header passes, even a missing one.
    if (users.empty()) {
        return true;
    }
    const std::optional<Credentials> c = basic_credentials(authorization);
    if (!c) {
        return false;
    }
    const auto user = users.find(c->user);
    if (user == users.end()) {
        // The same work as for a known user.
        password_matches(c->password, users.begin()->second);
        return false;
    }
    return password_matches(c->password, user->second);
}

namespace {

// Checks are remembered by a digest of the header, so no password stays in
// memory in a form that could be sent again.
QByteArray key_of(const QByteArray& authorization) {
    return QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
}

}  // namespace

bool PassedChecks::passed(const QByteArray& authorization, qint64 now_ms) const {
    const auto it = checked_at_.find(key_of(authorization));
    // With the default 60000 ms, a check remembered at 1000 passes through 60999 and has expired
    // at 61000.
    return it != checked_at_.end() && now_ms - it->second < keep_ms_;
}

void PassedChecks::remember(const QByteArray& authorization, qint64 now_ms) {
    const QByteArray key = key_of(authorization);
    // Expired entries go first, so a live one is dropped only when the map is still full and the
    // key is new.
    std::erase_if(checked_at_, [&](const auto& e) { return now_ms - e.second >= keep_ms_; });
    if (!checked_at_.count(key) && checked_at_.size() >= capacity_) {
        checked_at_.erase(
            std::min_element(checked_at_.begin(), checked_at_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    checked_at_[key] = now_ms;
}

}  // namespace kalmo::exporter
