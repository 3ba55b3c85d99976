#include "vault_api.h"

#include "crypto.h"
#include "form_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVersionNumber>

namespace vaultd {

namespace {

const QString kMinimumVersionKey = QStringLiteral("minimum_version");

HttpResponse success(const QString& message, const QJsonValue& data = QJsonValue::Null,
                     const QJsonObject& topLevel = {})
{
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

HttpResponse storageFailure()
{
    return jsonError(500, QStringLiteral("The vault could not be read or written. Try again."));
}

// Unknown ids and ids of other accounts get the very same answer.
HttpResponse recordNotFound()
{
    return jsonError(404, QStringLiteral("Vault record not found."));
}

HttpResponse credentialNotFound()
{
    return jsonError(404, QStringLiteral("Credential not found."));
}

QByteArray mediaTypeOf(const HttpRequest& request)
{
    const QByteArray value = request.header("Content-Type");
    const qsizetype semi = value.indexOf(';');
    return (semi < 0 ? value : value.left(semi)).trimmed().toLower();
}

// A positive decimal id as it appears in paths and fields.
std::optional<qint64> parseId(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,17}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return text.toLongLong();
}

struct FormResult
{
    std::optional<FormFields> fields;
    HttpResponse error;
};

FormResult readUrlEncoded(const HttpRequest& request)
{
    if (mediaTypeOf(request) != "application/x-www-form-urlencoded")
        return {std::nullopt, jsonError(415, QStringLiteral("Send the fields as "
                                                            "application/x-www-form-urlencoded."))};
    FormParseResult parsed = parseUrlEncodedForm(request.body);
    if (!parsed.fields) return {std::nullopt, badRequest(parsed.error)};
    return {std::move(parsed.fields), {}};
}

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

std::optional<QString> requiredField(const FormFields& fields, const QString& name,
                                     HttpResponse* error)
{
    const auto value = fields.value(name);
    if (!value || value->trimmed().isEmpty()) {
        *error = badRequest(QStringLiteral("The field \"%1\" is required.").arg(name));
        return std::nullopt;
    }
    return value;
}

// A JSON text member: absent gives nothing, anything else than text (or null when allowed)
// is an error.
struct JsonText
{
    bool ok = true;
    std::optional<QString> value;
};

JsonText jsonText(const QJsonObject& object, const QString& key, bool nullAllowed,
                  HttpResponse* error)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || (nullAllowed && v.isNull())) return {};
    if (!v.isString()) {
        *error = badRequest(QStringLiteral("\"%1\" must be text.").arg(key));
        return {false, {}};
    }
    if (v.toString().toUtf8().size() > kMaxFieldBytes) {
        *error = badRequest(QStringLiteral("\"%1\" is longer than 4 KiB.").arg(key));
        return {false, {}};
    }
    return {true, v.toString()};
}

QString isoUtc(const QDateTime& when)
{
    return when.toUTC().toString(Qt::ISODate);
}

QJsonValue optionalJson(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

VaultApi::VaultApi(Storage& storage, const Clock& clock) : m_storage(storage), m_clock(clock)
{
    m_router.add("POST", QStringLiteral("/api/check-version"),
                 [this](const HttpRequest& r, const QString&) { return checkVersion(r); });
    m_router.add("POST", QStringLiteral("/api/validate-otp-code"),
                 [this](const HttpRequest& r, const QString&) { return validateOtpCode(r); });
    m_router.add("GET", QStringLiteral("/api/get-profile"),
                 authenticated([this](const HttpRequest&, const QString&, qint64 account) {
                     return getProfile(account);
                 }));
    m_router.add("GET", QStringLiteral("/api/vault/list/"),
                 authenticated([this](const HttpRequest& r, const QString&, qint64 account) {
                     return listRecords(r, account);
                 }));
    m_router.add("POST", QStringLiteral("/api/vault/add/"),
                 authenticated([this](const HttpRequest& r, const QString&, qint64 account) {
                     return saveRecord(r, account, std::nullopt);
                 }));
    m_router.addWithId(
        "POST", QStringLiteral("/api/vault/edit/"),
        authenticated([this](const HttpRequest& r, const QString& id, qint64 account) {
            const auto recordId = parseId(id);
            return recordId ? saveRecord(r, account, recordId) : recordNotFound();
        }));
    m_router.addWithId("GET", QStringLiteral("/api/vault/delete/"),
                       authenticated([this](const HttpRequest&, const QString& id, qint64 account) {
                           return deleteRecord(account, id);
                       }));
    m_router.add("POST", QStringLiteral("/api/credential/list/"),
                 authenticated([this](const HttpRequest& r, const QString&, qint64 account) {
                     return listCredentials(r, account);
                 }));
    m_router.add("POST", QStringLiteral("/api/credential/add/"),
                 authenticated([this](const HttpRequest& r, const QString&, qint64 account) {
                     return saveCredential(r, account, std::nullopt);
                 }));
    m_router.addWithId(
        "POST", QStringLiteral("/api/credential/edit/"),
        authenticated([this](const HttpRequest& r, const QString& id, qint64 account) {
            const auto credentialId = parseId(id);
            return credentialId ? saveCredential(r, account, credentialId) : credentialNotFound();
        }));
    m_router.addWithId("GET", QStringLiteral("/api/credential/delete/"),
                       authenticated([this](const HttpRequest&, const QString& id, qint64 account) {
                           return deleteCredential(account, id);
                       }));
    m_router.add("GET", QStringLiteral("/api/expiring-credentials"),
                 authenticated([this](const HttpRequest&, const QString&, qint64 account) {
                     return expiringCredentials(account);
                 }));
}

Router::Result VaultApi::handle(const HttpRequest& request) const
{
    return m_router.dispatch(request);
}

template <typename F> Router::Handler VaultApi::authenticated(F handler) const
{
    return [this, handler](const HttpRequest& request, const QString& id) {
        const auto account = sessionAccount(request);
        if (!account)
            return jsonError(401, QStringLiteral("Your session has ended or is not valid. "
                                                 "Please sign in again."));
        return handler(request, id, *account);
    };
}

std::optional<qint64> VaultApi::sessionAccount(const HttpRequest& request) const
{
    const QByteArray value = request.header("Authorization");
    static const QByteArray scheme = "Token ";
    if (value.size() <= scheme.size() || value.size() > 512 ||
        value.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString token = QString::fromLatin1(value.mid(scheme.size()));
    return m_storage.accountForSession(crypto::tokenDigest(token), m_clock.now());
}

HttpResponse VaultApi::checkVersion(const HttpRequest& request) const
{
    FormResult form = readUrlEncoded(request);
    if (!form.fields) return form.error;
    HttpResponse error;
    const auto sent = requiredField(*form.fields, QStringLiteral("version"), &error);
    if (!sent) return error;
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(*sent, &suffix);
    if (version.isNull() || suffix != sent->size())
        return badRequest(QStringLiteral("\"version\" must look like 1.2."));

    const auto minimumText = m_storage.setting(kMinimumVersionKey);
    const QVersionNumber minimum =
        minimumText ? QVersionNumber::fromString(*minimumText) : QVersionNumber();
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

HttpResponse VaultApi::validateOtpCode(const HttpRequest& request) const
{
    FormResult form = readUrlEncoded(request);
    if (!form.fields) return form.error;
    HttpResponse error;
    const auto accountKey = requiredField(*form.fields, QStringLiteral("account_key"), &error);
    if (!accountKey) return error;
    const auto deviceId = requiredField(*form.fields, QStringLiteral("device_id"), &error);
    if (!deviceId) return error;
    const auto code = requiredField(*form.fields, QStringLiteral("otp_code"), &error);
    if (!code) return error;
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(*code).hasMatch())
        return badRequest(QStringLiteral("The passcode must be six digits."));

    const HttpResponse wrong = jsonError(401, QStringLiteral("Wrong passcode. Please try again."));
    const QDateTime now = m_clock.now();
    const auto account = m_storage.accountByKey(*accountKey);
    if (!account) {
        // Same work as for a real account, so timing does not tell which keys exist.
        crypto::derivePasscodeHash(*code, QByteArray(crypto::kSaltBytes, '\0'),
                                   crypto::kDefaultPbkdf2Iterations);
        return wrong;
    }
    if (account->lockedUntil && *account->lockedUntil > now) {
        const qint64 minutes = (now.secsTo(*account->lockedUntil) + 59) / 60;
        HttpResponse locked = jsonError(
            429, QStringLiteral("Too many wrong passcodes. Sign-in is locked; try again in %1 "
                                "minute(s).")
                     .arg(minutes));
        locked.extraHeaders.append(
            {"Retry-After", QByteArray::number(now.secsTo(*account->lockedUntil))});
        return locked;
    }

    const QByteArray derived =
        crypto::derivePasscodeHash(*code, account->passcodeSalt, account->iterations);
    if (!crypto::constantTimeEquals(derived, account->passcodeHash)) {
        const int failed = account->failedAttempts + 1;
        if (failed >= kMaxFailedSignIns) {
            if (!m_storage.recordFailedSignIn(account->id, 0, now.addSecs(kLockoutSeconds)))
                return storageFailure();
            HttpResponse locked = jsonError(
                429, QStringLiteral("Too many wrong passcodes. Sign-in is locked for 15 minutes."));
            locked.extraHeaders.append({"Retry-After", QByteArray::number(kLockoutSeconds)});
            return locked;
        }
        if (!m_storage.recordFailedSignIn(account->id, failed, std::nullopt))
            return storageFailure();
        return wrong;
    }

    const QString token = crypto::newSessionToken();
    if (!m_storage.recordSignIn(account->id, crypto::tokenDigest(token), *deviceId, now,
                                now.addSecs(kSessionSeconds)))
        return storageFailure();
    return success(QStringLiteral("Signed in."), QJsonObject{{QStringLiteral("token"), token}});
}

HttpResponse VaultApi::getProfile(qint64 accountId) const
{
    const auto account = m_storage.accountById(accountId);
    if (!account) return storageFailure();
    return success(QStringLiteral("Profile loaded."),
                   QJsonObject{{QStringLiteral("customer_name"), account->customerName},
                               {QStringLiteral("expiry_date"), account->expiryDate}});
}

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

HttpResponse VaultApi::saveRecord(const HttpRequest& request, qint64 accountId,
                                  std::optional<qint64> recordId) const
{
    if (mediaTypeOf(request) != "application/json")
        return jsonError(415, QStringLiteral("Send the record as application/json."));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return badRequest(QStringLiteral("The body must be one JSON object."));
    const QJsonObject body = doc.object();

    HttpResponse error;
    const JsonText category = jsonText(body, QStringLiteral("category"), false, &error);
    const JsonText title =
        category.ok ? jsonText(body, QStringLiteral("title"), false, &error) : JsonText{false, {}};
    const JsonText pincode = title.ok
                                 ? jsonText(body, QStringLiteral("phone_pincode"), true, &error)
                                 : JsonText{false, {}};
    if (!category.ok || !title.ok || !pincode.ok) return error;
    static const QStringList categories = {QStringLiteral("email"), QStringLiteral("phone_number"),
                                           QStringLiteral("website"), QStringLiteral("pc_pin")};
    if (!category.value || !categories.contains(*category.value))
        return badRequest(QStringLiteral("\"category\" must be email, phone_number, website or "
                                         "pc_pin."));
    if (!title.value || title.value->trimmed().isEmpty())
        return badRequest(QStringLiteral("\"title\" is required."));

    VaultRecord record;
    record.category = *category.value;
    record.title = *title.value;
    record.phonePincode = pincode.value;
    record.createdAt = m_clock.now();
    if (recordId) {
        record.id = *recordId;
        switch (m_storage.updateRecord(accountId, record)) {
        case Outcome::Done:
            return success(QStringLiteral("Vault record updated."),
                           QJsonObject{{QStringLiteral("id"), record.id}});
        case Outcome::NotFound:
            return recordNotFound();
        case Outcome::Failed:
            return storageFailure();
        }
    }
    const auto id = m_storage.addRecord(accountId, record);
    if (!id) return storageFailure();
    return success(QStringLiteral("Vault record added."), QJsonObject{{QStringLiteral("id"), *id}});
}

HttpResponse VaultApi::deleteRecord(qint64 accountId, const QString& idSegment) const
{
    const auto id = parseId(idSegment);
    if (!id) return recordNotFound();
    switch (m_storage.deleteRecord(accountId, *id)) {
    case Outcome::Done:
        return success(QStringLiteral("Record deleted successfully"));
    case Outcome::NotFound:
        return recordNotFound();
    case Outcome::Failed:
        break;
    }
    return storageFailure();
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
    const auto title = m_storage.recordTitle(accountId, *vaultId);
    if (!title) return recordNotFound();
    const auto credentials = m_storage.listCredentials(accountId, *vaultId);
    if (!credentials) return storageFailure();
    QJsonArray items;
    for (const Credential& c : *credentials) {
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
    const auto pcPin = fields.value(QStringLiteral("pc_pin"));
    c.pcPin = pcPin.value_or(QString());
    c.createdDate = m_clock.now();
    const QString expiry = fields.value(QStringLiteral("expiration_date")).value_or(QString());
    if (!expiry.isEmpty()) {
        static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        const QDate date = QDate::fromString(expiry, Qt::ISODate);
        if (!dateForm.match(expiry).hasMatch() || !date.isValid())
            return badRequest(QStringLiteral("\"expiration_date\" must be a date as YYYY-MM-DD."));
        c.expirationDate = date;
    }

    if (credentialId) {
        c.id = *credentialId;
        // The edit form has no pin field: a pin not sent is kept, not wiped.
        switch (m_storage.updateCredential(accountId, c, !pcPin.has_value())) {
        case Outcome::Done:
            return success(QStringLiteral("Credential updated"),
                           QJsonObject{{QStringLiteral("credential_id"), c.id}});
        case Outcome::NotFound:
            return credentialNotFound();
        case Outcome::Failed:
            return storageFailure();
        }
    }
    const auto id = m_storage.addCredential(accountId, c);
    if (!id) return storageFailure();
    if (*id == 0) return recordNotFound();
    // The application reads the new id from the top level.
    return success(QStringLiteral("Credential added"),
                   QJsonObject{{QStringLiteral("credential_id"), *id}},
                   QJsonObject{{QStringLiteral("credential_id"), *id}});
}

HttpResponse VaultApi::deleteCredential(qint64 accountId, const QString& idSegment) const
{
    const auto id = parseId(idSegment);
    if (!id) return credentialNotFound();
    switch (m_storage.deleteCredential(accountId, *id)) {
    case Outcome::Done:
        return success(QStringLiteral("Credential deleted"));
    case Outcome::NotFound:
        return credentialNotFound();
    case Outcome::Failed:
        break;
    }
    return storageFailure();
}

HttpResponse VaultApi::expiringCredentials(qint64 accountId) const
{
    const QDate today = m_clock.today();
    const auto expiring =
        m_storage.expiringCredentials(accountId, today.addDays(kExpiringWindowDays));
    if (!expiring) return storageFailure();
    QJsonArray items;
    for (const ExpiringCredential& e : *expiring) {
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
