#include "transfer/import_plan.h"

#include "core/dialling_codes.h"
#include "core/record_validation.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace transfer {

namespace {

// The dialling codes of the record sheet's country selector.
const QStringList& diallingCodes()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const records::DiallingCountry& row : records::diallingCountries())
            if (!list.contains(row.code)) list.append(row.code);
        return list;
    }();
    return codes;
}

bool allDigits(const QString& s)
{
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QString withoutSeparators(QString s)
{
    static const QRegularExpression separators(QStringLiteral("[\\s\\-().]"));
    return s.remove(separators);
}

bool isEmail(const QString& s)
{
    return !s.trimmed().isEmpty() && !records::validateValue(ContactType::email, s).has_value();
}

// "pin" as a word of its own: "PIN", "PC pin", "pin-code", not "pinterest" or "spin".
bool mentionsPin(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("(^|[^a-z])pin($|[^a-z])"),
                                         QRegularExpression::CaseInsensitiveOption);
    return word.match(text).hasMatch();
}

// The PIN an entry holds, if it is one.
std::optional<QString> pinOf(const SourceEntry& e)
{
    bool marked = mentionsPin(e.title);
    for (const QString& g : e.groupPath)
        marked = marked || mentionsPin(g);
    for (const auto& [name, value] : e.fields) {
        if (mentionsPin(name) && allDigits(value.trimmed()) && e.password.isEmpty())
            return value.trimmed();
        marked = marked || mentionsPin(name);
    }
    if (marked && allDigits(e.password.trimmed())) return e.password.trimmed();
    return std::nullopt;
}

QString recordKey(ContactType type, const QString& value)
{
    QString v = value;
    if (type == ContactType::email || type == ContactType::website) v = v.toLower();
    if (type == ContactType::website) {
        v = websiteHost(value);
        if (v.isEmpty()) v = value.toLower();
    }
    if (type == ContactType::phone) v = withoutSeparators(value);
    return QString::number(int(type)) + u'|' + v;
}

} // namespace

std::optional<QString> phoneRecordValue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (!t.startsWith(u'+')) {
        const QString digits = withoutSeparators(t);
        if (!allDigits(digits) || records::validateValue(ContactType::phone, digits))
            return std::nullopt;
        return digits;
    }
    QString code;
    QString national;
    const qsizetype blank = t.indexOf(u' ');
    if (blank > 1 && allDigits(t.mid(1, blank - 1))) {
        // Written apart: the code is whatever stands before the blank, known or not.
        code = t.left(blank);
        national = withoutSeparators(t.mid(blank + 1));
    } else {
        const QString digits = withoutSeparators(t.mid(1));
        if (!allDigits(digits)) return std::nullopt;
        for (const QString& c : diallingCodes())
            if (digits.startsWith(c.mid(1)) && c.size() > code.size()) code = c;
        if (code.isEmpty()) return std::nullopt;
        national = digits.mid(code.size() - 1);
    }
    if (!allDigits(national) || records::validateValue(ContactType::phone, national))
        return std::nullopt;
    return code + u' ' + national;
}

QString websiteHost(const QString& url)
{
    const QString t = url.trimmed();
    if (t.isEmpty()) return {};
    // Only web addresses: an app's or a file's address names no site.
    const QUrl u = QUrl::fromUserInput(t);
    if (!u.isValid() ||
        (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
        return {};
    QString host = u.host().toLower();
    if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
    if (records::validateValue(ContactType::website, host)) return {};
    return host;
}

ImportPlan planImport(const QList<SourceEntry>& entries)
{
    ImportPlan plan;
    QHash<QString, qsizetype> recordAt;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const SourceEntry& e = entries.at(i);
        const QString user = e.userName.trimmed();
        const std::optional<QString> phone = phoneRecordValue(user);
        const bool email = isEmail(user);
        const QString host = websiteHost(e.url);

        ContactType type = ContactType::website;
        QString value;
        QString password = e.password;
        if (!host.isEmpty()) {
            value = host;
        } else if (email) {
            type = ContactType::email;
            value = user;
        } else if (phone) {
            type = ContactType::phone;
            value = *phone;
        } else if (const std::optional<QString> pin = pinOf(e)) {
            type = ContactType::pcPin;
            value = *pin;
            password = *pin;
        } else {
            plan.unplaced.append(int(i));
            continue;
        }

        PlannedCredential pc;
        pc.sourceIndex = int(i);
        pc.leftOut = e.leftOut;
        CredentialRecord& c = pc.credential;
        c.name = e.title;
        if (phone)
            c.phone = QString(*phone).remove(u' ');
        else
            c.email = user;
        c.password = password;
        c.createdDate = e.created;
        if (e.expires)
            c.nextReminderDate = *e.expires;
        else
            pc.usesDefaultChangeDate = true;

        const QString key = recordKey(type, value);
        auto it = recordAt.find(key);
        if (it == recordAt.end()) {
            it = recordAt.insert(key, plan.records.size());
            plan.records.append(PlannedRecord{type, value, {}});
        }
        plan.records[*it].credentials.append(std::move(pc));
    }
    return plan;
}

Duplicates findDuplicates(const ImportPlan& plan, const QList<ExistingRecord>& vault)
{
    QHash<QString, const ExistingRecord*> existing;
    for (const ExistingRecord& r : vault)
        existing.insert(recordKey(r.type, r.value), &r);
    const auto sameContact = [](const CredentialRecord& a, const CredentialRecord& b) {
        return a.email.trimmed().compare(b.email.trimmed(), Qt::CaseInsensitive) == 0 &&
               withoutSeparators(a.phone) == withoutSeparators(b.phone);
    };
    Duplicates d;
    for (const PlannedRecord& r : plan.records) {
        const ExistingRecord* match = existing.value(recordKey(r.type, r.value));
        d.records.append(match != nullptr);
        QList<bool> creds;
        for (const PlannedCredential& pc : r.credentials) {
            bool found = false;
            if (match) {
                for (const CredentialRecord& c : match->credentials) {
                    if (c.name == pc.credential.name && sameContact(c, pc.credential) &&
                        c.password == pc.credential.password) {
                        found = true;
                        break;
                    }
                }
            }
            creds.append(found);
        }
        d.credentials.append(creds);
    }
    return d;
}

} // namespace transfer
