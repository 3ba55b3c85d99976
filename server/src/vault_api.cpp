/*
 * Answers the vault's HTTP API: a sign-in with account key and passcode yields a session token,
 * which then opens profile, records and credentials. The constructor fills the route table;
 * checkHead() can refuse on the request head alone, and handle() runs the route's handler, which
 * looks the session up again and works only with its account id. Sign-in replies later:
 * validateOtpCode() counts the attempt and hands the hashing to m_pool, and finishSignIn()
 * compares and answers. Throttling lives in memory in m_sources, while failure counts and
 * lock-outs live in the storage and so outlast a restart.
 */
#include "vault_api.h"

#include "crypto.h"
#include "form_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>
#include <cmath>

namespace vaultd {

namespace {

// The setting that checkVersion() compares with; while it is absent no version is too old.
const QString kMinimumVersionKey = QStringLiteral("minimum_version");

// Builds the envelope of every accepted request. "success" is the text "1" while "status" is a
// boolean, and data is null when there is none.
HttpResponse success(const QString& message, const QJsonValue& data = QJsonValue::Null,
                     const QJsonObject& topLevel = {})
{
    // The extra fields go in first, so the four fixed ones win if a name occurs twice.
    QJsonObject envelope = topLevel;
    envelope.insert(QStringLiteral("success"), QStringLiteral("1"));
    envelope.insert(QStringLiteral("status"), true);
    envelope.insert(QStringLiteral("message"), message);
    envelope.insert(QStringLiteral("data"), data);
    return HttpResponse::json(200, envelope);
}

HttpResponse badRequest(const QString& message)
{
    return jsonError(400, message);
}

// One text for every storage failure, so the client learns nothing about its cause.
HttpResponse storageFailure()
{
    return jsonError(500, QStringLiteral("The vault could not be read or written. Try again."));
}

// Unknown ids and ids of other accounts get the very same answer.
HttpResponse recordNotFound()
{
    return jsonError(404, QStringLiteral("Vault record not found."));
}

// Also the answer to an id that parseId() refuses, so a malformed id looks like an unknown one.
HttpResponse credentialNotFound()
{
    return jsonError(404, QStringLiteral("Credential not found."));
}

// The reply to a change of one row: `done` when it happened, `notFound` when the account
// has no such row, the generic failure otherwise.
HttpResponse outcomeReply(Outcome outcome, const HttpResponse& done, HttpResponse (*notFound)())
{
    // Without a default case the compiler can warn about a new outcome; until it is handled it
    // ends as a storage failure. notFound is passed as a function and called only when needed,
    // while `done` is built beforehand in any case.
    switch (outcome) {
    case Outcome::Done:
        return done;
    case Outcome::NotFound:
        return notFound();
    case Outcome::Failed:
        break;
    }
    return storageFailure();
}

// "Multipart/Form-Data; boundary=Ab" gives "multipart/form-data". The boundary has to be read from
// the header itself, because lower-casing would change it.
QByteArray mediaTypeOf(const HttpRequest& request)
{
    const QByteArray value = request.header("Content-Type");
    const qsizetype semi = value.indexOf(';');
    return (semi < 0 ? value : value.left(semi)).trimmed().toLower();
}

// A positive decimal id as it appears in paths and fields.
std::optional<qint64> parseId(const QString& text)
{
    // At most 18 digits, so the largest id, 999999999999999999, still fits in 64 bits and the
    // conversion cannot overflow. "0", "007" and "+5" do not match.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,17}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return text.toLongLong();
}

// Either fields is set, or error holds the finished reply; the other one means nothing.
struct FormResult
{
    std::optional<FormFields> fields;
    HttpResponse error;
};

// A wrong media type gives 415 before the body is parsed, a malformed body 400 with the parser's
// own message.
FormResult readUrlEncoded(const HttpRequest& request)
{
    if (mediaTypeOf(request) != "application/x-www-form-urlencoded")
        return {std::nullopt, jsonError(415, QStringLiteral("Send the fields as "
                                                            "application/x-www-form-urlencoded."))};
    FormParseResult parsed = parseUrlEncodedForm(request.body);
    if (!parsed.fields) return {std::nullopt, badRequest(parsed.error)};
    return {std::move(parsed.fields), {}};
}

// Works like readUrlEncoded(), but needs the boundary from the header before it can parse.
FormResult readMultipart(const HttpRequest& request)
{
    if (mediaTypeOf(request) != "multipart/form-data")
        return {std::nullopt,
                jsonError(415, QStringLiteral("Send the fields as multipart/form-data."))};
    const auto boundary = multipartBoundary(request.header("Content-Type"));
    if (!boundary)
        return {std::nullopt, badRequest(QStringLiteral("The multipart body names no boundary."))};
    FormParseResult parsed = parseMultipartForm(request.body, *boundary);
    if (!parsed.fields) return {std::nullopt, badRequest(parsed.error)};
    return {std::move(parsed.fields), {}};
}

// Gives the value, or fills *error with the reply and returns nothing. Callers ask for one field
// after another, so the first missing one is reported.
std::optional<QString> requiredField(const FormFields& fields, const QString& name,
                                     HttpResponse* error)
{
    const auto value = fields.value(name);
    // Trimming is for this test only: a blank value counts as missing, but " ab " is returned with
    // its spaces.
    if (!value || value->trimmed().isEmpty()) {
        *error = badRequest(QStringLiteral("The field \"%1\" is required.").arg(name));
        return std::nullopt;
    }
    return value;
}

// Whole seconds with a Z at the end, as in 2030-01-02T03:04:05Z.
QString isoUtc(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODate);
}

// An absent value becomes JSON null rather than an empty text, so a client can tell the two apart.
QJsonValue optionalJson(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The same answer for a missing, unknown, expired or idle session.
HttpResponse unauthorised()
{
    return jsonError(401, QStringLiteral("Your session has ended or is not valid. "
                                         "Please sign in again."));
}

// With 0 seconds the Retry-After header is left out, as for a lock that no waiting ends.
HttpResponse tooMany(const QString& message, qint64 retryAfterSeconds)
{
    HttpResponse response = jsonError(429, message);
    if (retryAfterSeconds > 0)
        response.extraHeaders.append({"Retry-After", QByteArray::number(retryAfterSeconds)});
    return response;
}

// Whole hours are named as hours: 3600 gives "1 hour", 7200 "2 hours". Anything else is in
// minutes: 5400 gives "90 minutes". Seconds beyond a full minute are dropped, so callers pass the
// full length of a lock and not a time partly run down.
QString lockLength(qint64 seconds)
{
    if (seconds % 3600 == 0)
        return seconds == 3600 ? QStringLiteral("1 hour")
                               : QStringLiteral("%1 hours").arg(seconds / 3600);
    return QStringLiteral("%1 minutes").arg(seconds / 60);
}

// The answer to a bucket that is locked: the same for real and made-up account keys.
HttpResponse lockedAnswer(const SignInGuard& guard, const QDateTime& now, bool justLocked)
{
    // Must come first: a permanent lock has no lockedUntil, which is read below. For the rest, the
    // guard has to be locked with an end time.
    if (guard.lockoutLevel >= kPermanentLockoutLevel)
        return tooMany(QStringLiteral("Too many wrong passcodes. Sign-in is locked until an "
                                      "administrator unlocks it."),
                       0);
    const qint64 left = now.secsTo(*guard.lockedUntil);
    if (justLocked)
        return tooMany(QStringLiteral("Too many wrong passcodes. Sign-in is locked for %1.")
                           .arg(lockLength(left)),
                       left);
    // Rounds up, so 61 seconds read as 2 minutes and a last second as 1, never as 0.
    return tooMany(QStringLiteral("Too many wrong passcodes. Sign-in is locked; try again in %1 "
                                  "minute(s).")
                       .arg((left + 59) / 60),
                   left);
}

// A lock that ends exactly now is over. The level stays behind after it, which makes the next lock
// longer.
bool isLocked(const SignInGuard& guard, const QDateTime& now)
{
    return guard.lockoutLevel >= kPermanentLockoutLevel ||
           (guard.lockedUntil && *guard.lockedUntil > now);
}

// One more wrong passcode in a bucket; true when it locks the bucket now.
bool countFailure(SignInGuard* guard, const QDateTime& now)
{
    // Up to the limit only the count goes up. The failure that reaches it starts the count again
    // at 0 and raises the level by one: from 0 to 1 the lock lasts kLockoutSeconds[0]. At the
    // permanent level there is no end time, so the table is read only for the levels below it.
    if (++guard->failedAttempts < kMaxFailedSignIns) return false;
    guard->failedAttempts = 0;
    guard->lockoutLevel = std::min(guard->lockoutLevel + 1, kPermanentLockoutLevel);
    if (guard->lockoutLevel < kPermanentLockoutLevel)
        guard->lockedUntil = now.addSecs(kLockoutSeconds[guard->lockoutLevel - 1]);
    else
        guard->lockedUntil.reset();
    return true;
}

// Names of the guards that belong to no account, as the database keeps them.
QByteArray sourceSubject(const QHostAddress& address)
{
    // The words "source:" and "key:" keep addresses and account keys apart, as both are subjects
    // of the same loose guards.
    return "source:" + sourceKey(address);
}

QByteArray unknownSubject(const QString& accountKey)
{
    // The typed text is digested, so the guards hold no account key in plain form, nor anything
    // else typed into that field by mistake.
    return "key:" + crypto::tokenDigest(accountKey);
}

// The bucket for all devices that have not yet signed in to the account. A known device uses its
// digest instead.
const QByteArray kSharedBucket = "shared";
// Upper limit for m_sources, which would otherwise grow with every address that tries to sign in.
constexpr int kMaxTrackedKeys = 10000;
// Wrong passcodes from one address are added up over an hour, counted from the first of them.
constexpr qint64 kSourceWindowSeconds = 60 * 60;
constexpr qsizetype kFormBodyLimit = 8 * 1024;
// A JSON record or a multipart credential: a few 4 KiB fields, escaped at worst.
constexpr qsizetype kRecordBodyLimit = 64 * 1024;

// Used for the route and again in checkHead() to pick out sign-ins for throttling; if the two
// differed, sign-ins would no longer be throttled.
const QString kSignInPath = QStringLiteral("/api/validate-otp-code");

} // namespace

// Registers every route. In a plain route the two flags say whether the path ends in an id and
// whether checkHead() demands a session; addAuthenticated() takes only the first and always sets
// the second.
VaultApi::VaultApi(Storage& storage, const Clock& clock, ApiSettings settings)
    : m_storage(storage), m_clock(clock), m_settings(std::move(settings))
{
    // Keeps at least one worker when the setting is 0 or negative, as sign-ins would otherwise
    // wait for ever.
    m_pool.setMaxThreadCount(std::max(1, m_settings.kdfThreads));
    // Adapts a method that returns its response to the router's reply callback; the reply is given
    // before the handler returns.
    auto sync = [](auto body) {
        return [body](const HttpRequest& r, const QString& id, const Router::Reply& reply) {
            reply(body(r, id));
        };
    };
    m_router.add({"POST", QStringLiteral("/api/check-version"), false, false, kFormBodyLimit,
                  sync([this](const HttpRequest& r, const QString&) { return checkVersion(r); })});
    // Does not use sync, because the reply comes only after the hashing, when this call has long
    // returned.
    m_router.add({"POST", kSignInPath, false, false, kFormBodyLimit,
                  [this](const HttpRequest& r, const QString&, const Router::Reply& reply) {
                      validateOtpCode(r, reply);
                  }});
    // Registered directly rather than through addAuthenticated(), since logout() needs the token
    // itself and not the account id. The session is still demanded by the second flag.
    m_router.add({"POST", QStringLiteral("/api/logout"), false, true, kFormBodyLimit,
                  sync([this](const HttpRequest& r, const QString&) { return logout(r); })});
    addAuthenticated(
        "GET", QStringLiteral("/api/get-profile"), false, 0,
        [this](const HttpRequest&, const QString&, qint64 account) { return getProfile(account); });
    addAuthenticated("GET", QStringLiteral("/api/vault/list/"), false, 0,
                     [this](const HttpRequest& r, const QString&, qint64 account) {
                         return listRecords(r, account);
                     });
    // No id means a new record; the edit route calls the same method with one.
    addAuthenticated("POST", QStringLiteral("/api/vault/add/"), false, kRecordBodyLimit,
                     [this](const HttpRequest& r, const QString&, qint64 account) {
                         return saveRecord(r, account, std::nullopt);
                     });
    // The id comes from the path as text. One that parseId() refuses is answered as not found
    // before the body is looked at.
    addAuthenticated("POST", QStringLiteral("/api/vault/edit/"), true, kRecordBodyLimit,
                     [this](const HttpRequest& r, const QString& id, qint64 account) {
                         const auto recordId = parseId(id);
                         return recordId ? saveRecord(r, account, recordId) : recordNotFound();
                     });
    addAuthenticated("GET", QStringLiteral("/api/vault/delete/"), true, 0,
                     [this](const HttpRequest&, const QString& id, qint64 account) {
                         return deleteRecord(account, id);
                     });
    addAuthenticated("POST", QStringLiteral("/api/credential/list/"), false, kFormBodyLimit,
                     [this](const HttpRequest& r, const QString&, qint64 account) {
                         return listCredentials(r, account);
                     });
    // Follows the pattern of the records: saveCredential() adds without an id and updates with
    // one.
    addAuthenticated("POST", QStringLiteral("/api/credential/add/"), false, kRecordBodyLimit,
                     [this](const HttpRequest& r, const QString&, qint64 account) {
                         return saveCredential(r, account, std::nullopt);
                     });
    addAuthenticated("POST", QStringLiteral("/api/credential/edit/"), true, kRecordBodyLimit,
                     [this](const HttpRequest& r, const QString& id, qint64 account) {
                         const auto credentialId = parseId(id);
                         return credentialId ? saveCredential(r, account, credentialId)
                                             : credentialNotFound();
                     });
    addAuthenticated("GET", QStringLiteral("/api/credential/delete/"), true, 0,
                     [this](const HttpRequest&, const QString& id, qint64 account) {
                         return deleteCredential(account, id);
                     });
    addAuthenticated("GET", QStringLiteral("/api/expiring-credentials"), false, 0,
                     [this](const HttpRequest&, const QString&, qint64 account) {
                         return expiringCredentials(account);
                     });
}

// Waiting keeps this object alive for workers that still refer to it. Results queued but not yet
// delivered are dropped together with m_context, so those sign-ins get no reply and their attempts
// stay counted.
VaultApi::~VaultApi()
{
    // Hashings still running post their results to m_context, which goes with us.
    m_pool.waitForDone();
}

// Wraps a handler so that it runs only with a live session and receives the account id from that
// session, never from the request's own fields.
template <typename F>
void VaultApi::addAuthenticated(const QByteArray& method, const QString& path, bool takesId,
                                qsizetype bodyLimit, F handler)
{
    m_router.add({method, path, takesId, true, bodyLimit,
                  [this, handler](const HttpRequest& request, const QString& id,
                                  const Router::Reply& reply) {
                      // Looked up again although checkHead() did so: the session may have ended
                      // while the body was arriving, and the handler needs the account id.
                      const auto account = sessionAccount(request);
                      reply(account ? handler(request, id, *account) : unauthorised());
                  }});
}

// Decides on the head alone, in this order: origin, route, session, sign-in throttle. A request
// that fails early costs no database query and takes no throttle token. When it passes, the
// verdict carries the route's body limit.
HttpService::HeadVerdict VaultApi::checkHead(const HttpRequest& head)
{
    // The service has no browser clients: a request that a web page made (any page, with
    // the user's network position) is refused before it costs or learns anything.
    if (head.hasHeader("Origin"))
        return {jsonError(403, QStringLiteral("Requests from web pages are not accepted.")),
                QStringLiteral("(refused)"), 0};
    const Router::Lookup found = m_router.find(head.method, head.path);
    if (!found.route) return {found.refusal, found.routeLabel, 0};
    // Refused before the body is read, so a sender without a session cannot make the service take
    // in a large one.
    if (found.route->needsSession && !sessionAccount(head))
        return {unauthorised(), found.routeLabel, 0};
    if (found.route->path == kSignInPath) {
        // Refused before the body is read and before any hashing.
        if (auto refusal = takeSignInToken(head)) return {refusal, found.routeLabel, 0};
    }
    return {std::nullopt, found.routeLabel, found.route->bodyLimit};
}

// Finds the route anew rather than relying on checkHead(), and passes on the router's refusal if
// there is none.
void VaultApi::handle(const HttpRequest& request, Respond respond)
{
    const Router::Lookup found = m_router.find(request.method, request.path);
    if (!found.route) {
        respond({*found.refusal, found.routeLabel});
        return;
    }
    // Taken out of the lookup because a sign-in replies after this method has returned, when
    // `found` is gone.
    const QString label = found.routeLabel;
    found.route->handler(request, found.idSegment, [respond, label](HttpResponse response) {
        respond({std::move(response), label});
    });
}

// Finds the account of the token in "Authorization: Token ...", with the scheme in any case. Only
// the digest goes to the storage. A hit may also renew the session's last use there.
std::optional<qint64> VaultApi::sessionAccount(const HttpRequest& request) const
{
    const QByteArray value = request.header("Authorization");
    static const QByteArray scheme = "Token ";
    // The first test refuses a header that ends right after the scheme, so the token is never
    // empty; the upper bound keeps overlong headers from being digested.
    if (value.size() <= scheme.size() || value.size() > 512 ||
        value.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString token = QString::fromLatin1(value.mid(scheme.size()));
    return m_storage.accountForSession(crypto::tokenDigest(token), m_clock.now(),
                                       m_settings.sessionIdleSeconds);
}

// Ends only the session whose token was sent; other sessions of the account go on.
HttpResponse VaultApi::logout(const HttpRequest& request) const
{
    const QByteArray value = request.header("Authorization");
    // The 6 is the length of "Token ". The header is not checked yet, but the text is used only
    // after sessionAccount() has accepted it.
    const QString token = QString::fromLatin1(value.mid(6));
    if (!sessionAccount(request)) return unauthorised();
    const auto removed = m_storage.deleteSession(crypto::tokenDigest(token));
    if (!removed) return storageFailure();
    // The session was there a moment ago but is gone now, as when two sign-outs arrive together;
    // the second gets the usual 401.
    if (!*removed) return unauthorised();
    return success(QStringLiteral("Signed out."));
}

// Returns the throttle state of the request's address and creates it when new. The reference
// points into m_sources, so it must not be kept across another call, which may insert or erase
// entries.
VaultApi::SourceState& VaultApi::source(const HttpRequest& request)
{
    if (m_sources.size() >= kMaxTrackedKeys) {
        // Forget sources that are neither locked nor throttled; if that is not enough, any.
        const QDateTime now = m_clock.now();
        // An entry not used for more than ten minutes goes. Its owner gets a fresh one with a full
        // allowance next time.
        for (auto it = m_sources.begin(); it != m_sources.end();)
            it = it->refilled.secsTo(now) > 60 * 10 ? m_sources.erase(it) : std::next(it);
        if (m_sources.size() >= kMaxTrackedKeys) m_sources.erase(m_sources.begin());
    }
    const QByteArray key = sourceKey(request.peer);
    auto it = m_sources.find(key);
    if (it == m_sources.end()) {
        SourceState fresh;
        // A new source starts with the full burst, so its first few sign-ins are not slowed.
        fresh.tokens = m_settings.signInBurst;
        fresh.refilled = m_clock.now();
        it = m_sources.insert(key, fresh);
    }
    return *it;
}

// A token bucket: tokens come back with time up to the burst, and each sign-in takes one. With 10
// per minute and 0.2 left, 3 seconds add 0.5; 0.7 is below 1, the missing 0.3 takes 1.8 seconds,
// and the reply says 2. Gives nothing when the sign-in may go on.
std::optional<HttpResponse> VaultApi::takeSignInToken(const HttpRequest& request)
{
    SourceState& state = source(request);
    const QDateTime now = m_clock.now();
    // A clock set back counts as no time passed, so it cannot take tokens away.
    const double elapsed = std::max<qint64>(0, state.refilled.msecsTo(now)) / 1000.0;
    state.tokens = std::min<double>(m_settings.signInBurst,
                                    state.tokens + elapsed * m_settings.signInPerMinute / 60.0);
    // Moved on even when the request is refused, because the time up to now has already been
    // turned into tokens.
    state.refilled = now;
    if (state.tokens < 1.0) {
        // The lower bound of 1 avoids a division by zero when the rate is set to 0.
        const double wait = (1.0 - state.tokens) * 60.0 / std::max(1, m_settings.signInPerMinute);
        return tooMany(QStringLiteral("Too many sign-in attempts. Please wait a moment."),
                       qint64(std::ceil(wait)));
    }
    state.tokens -= 1.0;
    return std::nullopt;
}

// Gives the refusal for an address locked by countSourceFailure(), or nothing when it may try. It
// counts nothing itself. A guard that cannot be read refuses as well, so a storage failure does
// not lift the lock.
std::optional<HttpResponse> VaultApi::sourceLocked(const HttpRequest& request)
{
    const QDateTime now = m_clock.now();
    const auto state = m_storage.looseGuard(sourceSubject(request.peer), now);
    if (!state) return storageFailure();
    if (!state->lockedUntil || *state->lockedUntil <= now) return std::nullopt;
    const qint64 left = now.secsTo(*state->lockedUntil);
    return tooMany(QStringLiteral("Too many wrong passcodes from this address. Try again in %1 "
                                  "minute(s).")
                       .arg((left + 59) / 60),
                   left);
}

// Adds one wrong passcode to the address, whichever account it was for, and locks the address at
// the limit. The change runs inside changeLooseGuard(), which reads and writes the guard. False
// means that it could not be stored.
bool VaultApi::countSourceFailure(const HttpRequest& request)
{
    const QDateTime now = m_clock.now();
    const int limit = m_settings.sourceFailureLimit;
    return m_storage
        .changeLooseGuard(
            sourceSubject(request.peer), now,
            [&now, limit](SignInGuard& state) {
                // The hour runs from its first failure and does not slide; the next failure after
                // it starts a new one at 0. The lock-out level survives this unless the last lock
                // ended more than a day ago.
                if (!state.windowStart.isValid() ||
                    state.windowStart.secsTo(now) >= kSourceWindowSeconds) {
                    state.failedAttempts = 0;
                    state.windowStart = now;
                    // A source quiet for a day starts its lock-outs again from
                    // the shortest.
                    if (state.lockedUntil && state.lockedUntil->secsTo(now) > 24 * 60 * 60)
                        state.lockoutLevel = 0;
                }
                // The failure that reaches the limit is the one that locks: with a limit of 20,
                // the twentieth.
                if (++state.failedAttempts < limit) return;
                state.failedAttempts = 0;
                state.windowStart = now;
                // Stops at 3, so an address always gets an end time, never a permanent lock; many
                // people may share one.
                state.lockoutLevel = std::min(state.lockoutLevel + 1, 3);
                state.lockedUntil = now.addSecs(kLockoutSeconds[state.lockoutLevel - 1]);
            })
        .has_value();
}

// Checks the form, the address and the bucket, counts the attempt, and only then starts the
// hashing. Each step before the count may refuse without leaving a trace in the guards. The reply
// is given exactly once, here on a refusal or otherwise by finishSignIn().
void VaultApi::validateOtpCode(const HttpRequest& request, const Router::Reply& reply)
{
    FormResult form = readUrlEncoded(request);
    if (!form.fields) return reply(form.error);
    HttpResponse error;
    const auto accountKey = requiredField(*form.fields, QStringLiteral("account_key"), &error);
    if (!accountKey) return reply(error);
    const auto deviceId = requiredField(*form.fields, QStringLiteral("device_id"), &error);
    if (!deviceId) return reply(error);
    const auto code = requiredField(*form.fields, QStringLiteral("otp_code"), &error);
    if (!code) return reply(error);
    // A code of the wrong shape cannot be right, so it is refused without being counted or hashed.
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(*code).hasMatch())
        return reply(badRequest(QStringLiteral("The passcode must be six digits.")));
    if (auto locked = sourceLocked(request)) return reply(*locked);

    // One time serves the whole attempt, so the lock is tested, set and later reported against the
    // same moment.
    const QDateTime now = m_clock.now();
    const auto account = m_storage.accountByKey(*accountKey);
    // Devices that never signed in share one bucket per account, and known ones have their own.
    // Guesses from elsewhere can thus lock the shared bucket while the owner's known device still
    // gets in.
    QByteArray bucket = kSharedBucket;
    if (account) {
        const QByteArray device = crypto::tokenDigest(*deviceId);
        if (m_storage.isKnownDevice(account->id, device)) bucket = device;
    }
    // Hashing takes a worker; when all are taken and the queue is full, say so at once,
    // before anything is counted.
    if (m_kdfInFlight >= std::max(1, m_settings.kdfThreads) + m_settings.kdfQueue) {
        HttpResponse busy =
            jsonError(503, QStringLiteral("The service is busy. Please try again in a moment."));
        busy.extraHeaders.append({QByteArray("Retry-After"), QByteArray("1")});
        return reply(busy);
    }
    // The attempt counts as a wrong one before its passcode is compared, in the transaction
    // that reads the bucket; a success clears it again. So however many attempts arrive at
    // once, through however many instances, no more are compared than the bucket allows.
    // Made-up keys are counted like real ones, so that a 429 tells nothing about which keys
    // exist.
    bool wasLocked = false;
    bool lockedNow = false;
    // Runs inside the storage call and reports through the two flags, both of which are set anew
    // on each run. A bucket already locked is left alone, so more attempts do not lengthen its
    // lock.
    auto count = [&](SignInGuard& guard) {
        lockedNow = false;
        wasLocked = isLocked(guard, now);
        if (!wasLocked) lockedNow = countFailure(&guard, now);
    };
    const auto guard = account
                           ? m_storage.changeSignInGuard(account->id, bucket, now, count)
                           : m_storage.changeLooseGuard(unknownSubject(*accountKey), now, count);
    if (!guard) return reply(storageFailure());
    // Only a lock from before this attempt ends here. When this very attempt caused the lock, its
    // passcode is still compared: if right, recordSignIn() clears the guard, and if wrong,
    // finishSignIn() reports the lock.
    if (wasLocked) return reply(lockedAnswer(*guard, now, false));

    // Unknown keys cost the same hashing as real ones, so timing does not tell them apart.
    const QByteArray salt = account ? account->passcodeSalt : QByteArray(crypto::kSaltBytes, '\0');
    // The count comes from the account, so accounts hashed with another number of iterations can
    // still sign in.
    const int iterations = account ? account->iterations : crypto::kDefaultPbkdf2Iterations;
    // Unknown keys take the pepper step as well; of the accounts only those with scheme 1 do,
    // since the other hashes were stored without it.
    const bool peppered = !account || account->passcodeScheme == 1;
    const QByteArray pepper = m_settings.pepper;
    const QString passcode = *code;
    // Raised before the worker starts, so that the busy test also sees hashings still waiting in
    // the queue.
    ++m_kdfInFlight;
    QPointer<QObject> context(&m_context);
    // Carries all that finishSignIn() needs, as the locals of this method are gone by the time the
    // hash is ready.
    const Attempt attempt{request, account, bucket, *guard, lockedNow, now};
    // The worker only computes. The storage and the counters are left to the queued call, which
    // runs on the thread of m_context.
    m_pool.start([this, context, passcode, salt, iterations, peppered, pepper, attempt, reply]() {
        QByteArray derived = crypto::derivePasscodeHash(passcode, salt, iterations);
        if (peppered) derived = crypto::pepperHash(derived, pepper);
        QMetaObject::invokeMethod(
            context.data(),
            [this, attempt, derived, reply]() {
                // Lowered first, so that a place is free again whichever way the sign-in ends.
                --m_kdfInFlight;
                finishSignIn(attempt, derived, reply);
            },
            Qt::QueuedConnection);
    });
}

// Compares the hash and ends the attempt. The bucket was already charged in validateOtpCode(), so
// success has to clear it, while a wrong passcode adds only to the address.
void VaultApi::finishSignIn(const Attempt& attempt, const QByteArray& derived,
                            const Router::Reply& reply)
{
    const auto& account = attempt.account;
    // An unknown account goes the way of a wrong passcode, with the same replies. The comparison
    // takes constant time, so it does not show how much of the hash was right.
    if (account && crypto::constantTimeEquals(derived, account->passcodeHash)) {
        // Read afresh, because the hashing may have waited in the queue and the session should
        // count from now.
        const QDateTime now = m_clock.now();
        // The body parsed without error in validateOtpCode(), which also required this field, so
        // the fields are there.
        const QString deviceId = parseUrlEncodedForm(attempt.request.body)
                                     .fields->value(QStringLiteral("device_id"))
                                     .value_or(QString());
        // The client gets the token in this one reply; the storage receives only its digest and
        // cannot give it out again.
        const QString token = crypto::newSessionToken();
        if (!m_storage.recordSignIn(account->id, attempt.bucket, crypto::tokenDigest(deviceId),
                                    crypto::tokenDigest(token), deviceId, now,
                                    now.addSecs(m_settings.sessionSeconds)))
            return reply(storageFailure());
        return reply(
            success(QStringLiteral("Signed in."), QJsonObject{{QStringLiteral("token"), token}}));
    }
    // If the failure cannot be stored, the answer is a storage error and does not say whether the
    // passcode was wrong.
    if (!countSourceFailure(attempt.request)) return reply(storageFailure());
    // Uses the time of counting, so the full length is named. Two seconds later a lock of 900
    // seconds would have 898 left and would read as "14 minutes".
    if (attempt.lockedNow) return reply(lockedAnswer(attempt.guard, attempt.countedAt, true));
    reply(jsonError(401, QStringLiteral("Wrong passcode. Please try again.")));
}

// Tells an application whether its version is still supported. It needs no session, so it can be
// asked before signing in.
HttpResponse VaultApi::checkVersion(const HttpRequest& request) const
{
    FormResult form = readUrlEncoded(request);
    if (!form.fields) return form.error;
    HttpResponse error;
    const auto sent = requiredField(*form.fields, QStringLiteral("version"), &error);
    if (!sent) return error;
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(*sent, &suffix);
    // The suffix is where the number ended: "1.2beta" parses as 1.2 but stops at 3 of 7 characters
    // and is refused.
    if (version.isNull() || suffix != sent->size())
        return badRequest(QStringLiteral("\"version\" must look like 1.2."));

    const auto minimumText = m_storage.setting(kMinimumVersionKey);
    // A missing setting, or one that is no version, gives a null version, and then every client
    // passes.
    const QVersionNumber minimum =
        minimumText ? QVersionNumber::fromString(*minimumText) : QVersionNumber();
    // Segments compare as numbers, so 1.10 passes a minimum of 1.9. With equal beginnings the
    // longer one is greater, so 1.2 is below a minimum of 1.2.0.
    if (!minimum.isNull() && version < minimum) {
        // Refused on a 200: the application only reads the flag of a 200 reply.
        return HttpResponse::json(
            200, {{QStringLiteral("success"), QStringLiteral("0")},
                  {QStringLiteral("status"), false},
                  {QStringLiteral("message"),
                   QStringLiteral("This version is no longer supported. Please update to "
                                  "version %1 or later.")
                       .arg(minimum.toString())},
                  {QStringLiteral("data"),
                   QJsonObject{{QStringLiteral("minimum_version"), minimum.toString()}}}});
    }
    return success(QStringLiteral("This version is supported."),
                   QJsonObject{{QStringLiteral("minimum_version"),
                                minimum.isNull() ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(minimum.toString())}});
}

HttpResponse VaultApi::getProfile(qint64 accountId) const
{
    const auto account = m_storage.accountById(accountId);
    // The id comes from a live session, so a missing account is answered as a storage failure and
    // not as a 404.
    if (!account) return storageFailure();
    return success(QStringLiteral("Profile loaded."),
                   QJsonObject{{QStringLiteral("customer_name"), account->customerName},
                               {QStringLiteral("expiry_date"), account->expiryDate}});
}

// Lists the account's records, all of them or one category. A query without "category" filters
// nothing, while an unknown category is refused instead of giving an empty list.
HttpResponse VaultApi::listRecords(const HttpRequest& request, qint64 accountId) const
{
    std::optional<QString> category;
    if (!request.query.isEmpty()) {
        const FormParseResult query = parseUrlEncodedForm(request.query);
        if (!query.fields) return badRequest(QStringLiteral("The query is malformed."));
        if (const auto filter = query.fields->value(QStringLiteral("category"))) {
            // The listing words; phone records are saved as "phone_number".
            if (*filter == QLatin1String("phone"))
                category = QStringLiteral("phone_number");
            else if (*filter == QLatin1String("email") || *filter == QLatin1String("website") ||
                     *filter == QLatin1String("pc_pin"))
                category = *filter;
            else
                return badRequest(QStringLiteral("Unknown category; use email, phone, website or "
                                                 "pc_pin."));
        }
    }
    const auto records = m_storage.listRecords(accountId, category);
    if (!records) return storageFailure();
    QJsonArray items;
    for (const VaultRecord& r : *records) {
        items.append(QJsonObject{{QStringLiteral("id"), r.id},
                                 {QStringLiteral("category"), r.category},
                                 {QStringLiteral("title"), r.title},
                                 {QStringLiteral("phone_pincode"), optionalJson(r.phonePincode)},
                                 {QStringLiteral("entity_id"), r.entityId},
                                 {QStringLiteral("created_at"), isoUtc(r.createdAt)}});
    }
    return success(QStringLiteral("Vault records loaded."), items);
}

// Adds a record, or replaces the one with recordId. The account id always comes from the session,
// so the storage can refuse a record of another account as not found.
HttpResponse VaultApi::saveRecord(const HttpRequest& request, qint64 accountId,
                                  std::optional<qint64> recordId) const
{
    if (mediaTypeOf(request) != "application/json")
        return jsonError(415, QStringLiteral("Send the record as application/json."));
    // Checking the fields is left to parseRecordBody(); a record that comes back is taken over as
    // it is.
    const RecordBodyResult parsed = parseRecordBody(request.body);
    if (!parsed.record) return badRequest(parsed.error);

    VaultRecord record;
    record.category = parsed.record->category;
    record.title = parsed.record->title;
    record.phonePincode = parsed.record->phonePincode;
    record.createdAt = m_clock.now();
    if (recordId) {
        record.id = *recordId;
        // The success reply is built before the outcome is known and sent only for Outcome::Done.
        return outcomeReply(m_storage.updateRecord(accountId, record),
                            success(QStringLiteral("Vault record updated."),
                                    QJsonObject{{QStringLiteral("id"), record.id}}),
                            recordNotFound);
    }
    const auto id = m_storage.addRecord(accountId, record);
    if (!id) return storageFailure();
    return success(QStringLiteral("Vault record added."), QJsonObject{{QStringLiteral("id"), *id}});
}

// An id that parseId() refuses never reaches the storage.
HttpResponse VaultApi::deleteRecord(qint64 accountId, const QString& idSegment) const
{
    const auto id = parseId(idSegment);
    if (!id) return recordNotFound();
    return outcomeReply(m_storage.deleteRecord(accountId, *id),
                        success(QStringLiteral("Record deleted successfully")), recordNotFound);
}

HttpResponse VaultApi::listCredentials(const HttpRequest& request, qint64 accountId) const
{
    FormResult form = readMultipart(request);
    if (!form.fields) return form.error;
    HttpResponse error;
    const auto vaultText = requiredField(*form.fields, QStringLiteral("vault_id"), &error);
    if (!vaultText) return error;
    const auto vaultId = parseId(*vaultText);
    if (!vaultId) return recordNotFound();
    // Fetched only to see that the record exists in this account; the title itself is not used.
    // Without it a foreign record id would give an empty list instead of a 404.
    const auto title = m_storage.recordTitle(accountId, *vaultId);
    if (!title) return recordNotFound();
    const auto credentials = m_storage.listCredentials(accountId, *vaultId);
    if (!credentials) return storageFailure();
    QJsonArray items;
    for (const Credential& c : *credentials) {
        // The id is sent under two names, "id" and "credential_id". Password and pin go out in
        // plain text, as the application shows them.
        items.append(
            QJsonObject{{QStringLiteral("id"), c.id},
                        {QStringLiteral("credential_id"), c.id},
                        {QStringLiteral("vault_id"), c.vaultId},
                        {QStringLiteral("name"), c.name},
                        {QStringLiteral("phone_number"), c.phoneNumber},
                        {QStringLiteral("email"), c.email},
                        {QStringLiteral("password"), c.password},
                        {QStringLiteral("pc_pin"), c.pcPin},
                        {QStringLiteral("created_date"), isoUtc(c.createdDate)},
                        {QStringLiteral("expiration_date"),
                         c.expirationDate ? QJsonValue(c.expirationDate->toString(Qt::ISODate))
                                          : QJsonValue(QJsonValue::Null)}});
    }
    return success(QStringLiteral("Credentials loaded."), items);
}

// Adds a credential, or updates the one with credentialId. Only "vault_id" is required; any other
// field left out is stored as empty text, except for the pin of an update.
HttpResponse VaultApi::saveCredential(const HttpRequest& request, qint64 accountId,
                                      std::optional<qint64> credentialId) const
{
    FormResult form = readMultipart(request);
    if (!form.fields) return form.error;
    const FormFields& fields = *form.fields;
    HttpResponse error;
    const auto vaultText = requiredField(fields, QStringLiteral("vault_id"), &error);
    if (!vaultText) return error;
    const auto vaultId = parseId(*vaultText);
    if (!vaultId) return recordNotFound();

    Credential c;
    c.vaultId = *vaultId;
    c.name = fields.value(QStringLiteral("name")).value_or(QString());
    c.phoneNumber = fields.value(QStringLiteral("phone_number")).value_or(QString());
    c.email = fields.value(QStringLiteral("email")).value_or(QString());
    c.password = fields.value(QStringLiteral("password")).value_or(QString());
    // Kept as an optional because an update treats the two cases differently: no field keeps the
    // stored pin, while an empty field replaces it with nothing.
    const auto pcPin = fields.value(QStringLiteral("pc_pin"));
    c.pcPin = pcPin.value_or(QString());
    c.createdDate = m_clock.now();
    const QString expiry = fields.value(QStringLiteral("expiration_date")).value_or(QString());
    // No date, or an empty one, means that the credential does not expire.
    if (!expiry.isEmpty()) {
        static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        const QDate date = QDate::fromString(expiry, Qt::ISODate);
        // Both tests are needed: the pattern fixes the shape, and the date itself rules out days
        // such as 2030-02-30.
        if (!dateForm.match(expiry).hasMatch() || !date.isValid())
            return badRequest(QStringLiteral("\"expiration_date\" must be a date as YYYY-MM-DD."));
        c.expirationDate = date;
    }

    if (credentialId) {
        c.id = *credentialId;
        // The edit form has no pin field: a pin not sent is kept, not wiped.
        return outcomeReply(m_storage.updateCredential(accountId, c, !pcPin.has_value()),
                            success(QStringLiteral("Credential updated"),
                                    QJsonObject{{QStringLiteral("credential_id"), c.id}}),
                            credentialNotFound);
    }
    const auto id = m_storage.addCredential(accountId, c);
    if (!id) return storageFailure();
    // An id of 0 reports that the vault record is not one of this account's, which is a 404 and
    // not a failure.
    if (*id == 0) return recordNotFound();
    // The application reads the new id from the top level.
    return success(QStringLiteral("Credential added"),
                   QJsonObject{{QStringLiteral("credential_id"), *id}},
                   QJsonObject{{QStringLiteral("credential_id"), *id}});
}

// Works like deleteRecord(), with the not-found answer for credentials.
HttpResponse VaultApi::deleteCredential(qint64 accountId, const QString& idSegment) const
{
    const auto id = parseId(idSegment);
    if (!id) return credentialNotFound();
    return outcomeReply(m_storage.deleteCredential(accountId, *id),
                        success(QStringLiteral("Credential deleted")), credentialNotFound);
}

HttpResponse VaultApi::expiringCredentials(qint64 accountId) const
{
    // Taken once, so the end of the window and the days remaining are counted from the same day
    // even around midnight.
    const QDate today = m_clock.today();
    const auto expiring =
        m_storage.expiringCredentials(accountId, today.addDays(kExpiringWindowDays));
    if (!expiring) return storageFailure();
    QJsonArray items;
    for (const ExpiringCredential& e : *expiring) {
        // days_remaining is 0 for a credential that expires today and 1 for tomorrow; a date
        // already past would give a negative number.
        items.append(
            QJsonObject{{QStringLiteral("credential_id"), e.credentialId},
                        {QStringLiteral("name"), e.name},
                        {QStringLiteral("expiration_date"), e.expirationDate.toString(Qt::ISODate)},
                        {QStringLiteral("days_remaining"), today.daysTo(e.expirationDate)},
                        {QStringLiteral("vault_title"), e.vaultTitle}});
    }
    return success(QStringLiteral("Expiring credentials loaded."), items);
}

} // namespace vaultd
