#pragma once

#include "clock.h"
#include "http_message.h"
#include "router.h"
#include "storage.h"

#include <optional>

namespace vaultd {

inline constexpr int kMaxFailedSignIns = 5;
inline constexpr qint64 kLockoutSeconds = 15 * 60;
inline constexpr qint64 kSessionSeconds = 24 * 60 * 60;
inline constexpr int kExpiringWindowDays = 30;

// The twelve endpoints of the vault service: request checks, ownership and reply envelopes.
class VaultApi
{
public:
    VaultApi(Storage& storage, const Clock& clock);

    Router::Result handle(const HttpRequest& request) const;

private:
    HttpResponse checkVersion(const HttpRequest& request) const;
    HttpResponse validateOtpCode(const HttpRequest& request) const;
    HttpResponse getProfile(qint64 accountId) const;
    HttpResponse listRecords(const HttpRequest& request, qint64 accountId) const;
    HttpResponse saveRecord(const HttpRequest& request, qint64 accountId,
                            std::optional<qint64> recordId) const;
    HttpResponse deleteRecord(qint64 accountId, const QString& idSegment) const;
    HttpResponse listCredentials(const HttpRequest& request, qint64 accountId) const;
    HttpResponse saveCredential(const HttpRequest& request, qint64 accountId,
                                std::optional<qint64> credentialId) const;
    HttpResponse deleteCredential(qint64 accountId, const QString& idSegment) const;
    HttpResponse expiringCredentials(qint64 accountId) const;

    // Wraps a handler that needs a live session: answers 401 without one.
    template <typename F> Router::Handler authenticated(F handler) const;
    std::optional<qint64> sessionAccount(const HttpRequest& request) const;

    Storage& m_storage;
    const Clock& m_clock;
    Router m_router;
};

} // namespace vaultd
