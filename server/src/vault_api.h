#pragma once

#include "clock.h"
#include "http_message.h"
#include "http_server.h"
#include "router.h"
#include "storage.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <optional>

namespace vaultd {

inline constexpr int kMaxFailedSignIns = 5;
inline constexpr int kExpiringWindowDays = 30;

struct ApiSettings
{
    qint64 sessionSeconds = 24 * 60 * 60;     // absolute cap from sign-in
    qint64 sessionIdleSeconds = 12 * 60 * 60; // ends a session unused this long
    QByteArray pepper;                        // keyed into every new passcode hash
    int kdfThreads = 1;                       // passcode hashing off the event loop
    int kdfQueue = 8;                         // hashings that may wait; beyond: 503
    int signInBurst = 10;                     // sign-in requests per source at once...
    int signInPerMinute = 10;                 // ...and refilled at this rate
    int sourceFailureLimit = 20;              // wrong passcodes per source within an hour
};

// Lock-out lengths after the 1st, 2nd and 3rd lock of a bucket; after the 4th only
// `vaultd account unlock` opens it again.
inline constexpr qint64 kLockoutSeconds[] = {15 * 60, 60 * 60, 4 * 60 * 60};
inline constexpr int kPermanentLockoutLevel = 4;

// The vault endpoints behind the HTTP server: request checks, ownership, sign-in guards and
// reply envelopes. Everything but passcode hashing runs on the event loop's thread.
class VaultApi final : public HttpService
{
public:
    VaultApi(Storage& storage, const Clock& clock, ApiSettings settings = {});
    ~VaultApi() override;

    HeadVerdict checkHead(const HttpRequest& head) override;
    void handle(const HttpRequest& request, Respond respond) override;

    // Hashings waiting or running (for tests and the benchmark's curiosity).
    int kdfInFlight() const { return m_kdfInFlight; }

private:
    // The sign-in rate of one source address. It stays in this instance's memory: it spares
    // this instance's hashing workers. Wrong passcodes per source, which decide lock-outs,
    // are counted in the database, across instances.
    struct SourceState
    {
        double tokens = 0;
        QDateTime refilled;
    };

    // A sign-in attempt while its passcode is hashed: already counted against its bucket.
    struct Attempt
    {
        HttpRequest request;
        std::optional<Account> account; // none for a made-up key
        QByteArray bucket;
        SignInGuard guard;      // the bucket as the count left it
        bool lockedNow = false; // this attempt's count locked the bucket
        QDateTime countedAt;
    };

    HttpResponse checkVersion(const HttpRequest& request) const;
    void validateOtpCode(const HttpRequest& request, const Router::Reply& reply);
    HttpResponse logout(const HttpRequest& request) const;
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

    // Adds a route whose handler needs a live session: answers 401 without one.
    template <typename F>
    void addAuthenticated(const QByteArray& method, const QString& path, bool takesId,
                          qsizetype bodyLimit, F handler);
    std::optional<qint64> sessionAccount(const HttpRequest& request) const;

    // Sign-in guards.
    SourceState& source(const HttpRequest& request);
    std::optional<HttpResponse> takeSignInToken(const HttpRequest& request);
    std::optional<HttpResponse> sourceLocked(const HttpRequest& request);
    bool countSourceFailure(const HttpRequest& request);
    void finishSignIn(const Attempt& attempt, const QByteArray& derived,
                      const Router::Reply& reply);

    Storage& m_storage;
    const Clock& m_clock;
    ApiSettings m_settings;
    Router m_router;
    QHash<QByteArray, SourceState> m_sources;
    QObject m_context; // receives finished hashings on the event loop's thread
    QThreadPool m_pool;
    int m_kdfInFlight = 0;
};

} // namespace vaultd
