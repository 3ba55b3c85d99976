/*
 * Turns source entries into planned vault records and compares the plan with the vault.
 * planImport() settles a kind for each included entry, derives the record's value from it and
 * files the credential under the record with the same recordKey(). findDuplicates() looks records
 * up by that same key, so both agree on what counts as one record. suggestedKind() and
 * recordValueAs() share the text checks at the top, which keeps a suggested kind from ending up
 * without a value.
 */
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
    // Built on the first call and kept, so the returned reference stays valid. Rows that repeat a
    // code are dropped.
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
    // Empty text is not a number, so an empty password is never taken for a PIN.
    if (s.isEmpty()) return false;
    // Compares with '0' to '9' because QChar::isDigit() would also accept the digits of other
    // scripts.
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QString withoutSeparators(QString s)
{
    // "(030) 12-34.5" becomes "03012345". Other signs such as "/" or a second "+" stay in and make
    // the later allDigits() check fail.
    static const QRegularExpression separators(QStringLiteral("[\\s\\-().]"));
    return s.remove(separators);
}

bool isEmail(const QString& s)
{
    // validateValue() returns a problem or nothing, so an empty result means that the address
    // passes.
    return !s.trimmed().isEmpty() && !records::validateValue(ContactType::email, s).has_value();
}

// "pin" as a word of its own: "PIN", "PC pin", "pin-code", not "pinterest" or "spin".
bool mentionsPin(const QString& text)
{
    // Ignoring case also applies to [^a-z], so "SPIN" fails like "spin". A digit counts as a
    // word's edge: "PIN2" matches.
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
        // A field's own value counts only when there is no password. With the password "abc" and a
        // field "PIN" of 1234 the result is nothing; with the password 5678 it is 5678, because
        // the field's name then merely marks the entry.
        if (mentionsPin(name) && allDigits(value.trimmed()) && e.password.isEmpty())
            return value.trimmed();
        marked = marked || mentionsPin(name);
    }
    if (marked && allDigits(e.password.trimmed())) return e.password.trimmed();
    return std::nullopt;
}

// The entry an export writes for a record without credentials: named by the record's value
// (a PC pin by its kind) and holding nothing else.
bool isRecordOnly(const SourceEntry& e, ContactType type, const QString& value)
{
    const QString title = e.title.trimmed();
    const QString user = e.userName.trimmed();
    // The PIN itself must not show in a title, so the kind's label stands there and the value is
    // compared with the password.
    if (type == ContactType::pcPin)
        return title == contactTypeLabel(type) && user.isEmpty() && e.password.trimmed() == value;
    // For the other kinds any password makes the entry a real credential. The user name may repeat
    // the value, as it can for an e-mail or phone record.
    return e.password.isEmpty() && title.compare(value, Qt::CaseInsensitive) == 0 &&
           (user.isEmpty() || user.compare(value, Qt::CaseInsensitive) == 0);
}

} // namespace

QString recordKey(ContactType type, const QString& value)
{
    QString v = value;
    if (type == ContactType::email || type == ContactType::website) v = v.toLower();
    if (type == ContactType::website) {
        v = websiteHost(value);
        if (v.isEmpty()) v = value.toLower();
    }
    if (type == ContactType::phone) v = withoutSeparators(value);
    // The kind goes in front so that equal text under two kinds stays apart. For a phone the blank
    // after the code is gone but the plus stays: "+49 30123" and "+4930123" are one record,
    // "30123" is another.
    return QString::number(int(type)) + u'|' + v;
}

std::optional<QString> phoneRecordValue(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // Without a plus no dialling code is looked for; the digits are kept as one run.
    if (!t.startsWith(u'+')) {
        const QString digits = withoutSeparators(t);
        if (!allDigits(digits) || records::validateValue(ContactType::phone, digits))
            return std::nullopt;
        return digits;
    }
    QString code;
    QString national;
    const qsizetype blank = t.indexOf(u' ');
    // At least one character must stand between the plus and the blank, and all of them must be
    // digits. "+49-30 12345" fails this and is split by the known codes instead.
    if (blank > 1 && allDigits(t.mid(1, blank - 1))) {
        // Written apart: the code is whatever stands before the blank, known or not.
        code = t.left(blank);
        national = withoutSeparators(t.mid(blank + 1));
    } else {
        const QString digits = withoutSeparators(t.mid(1));
        if (!allDigits(digits)) return std::nullopt;
        // The longest matching code wins, whatever the order of the list. Listed codes carry their
        // plus, which mid(1) skips.
        for (const QString& c : diallingCodes())
            if (digits.startsWith(c.mid(1)) && c.size() > code.size()) code = c;
        if (code.isEmpty()) return std::nullopt;
        // One less than the code's length, because `digits` has no plus: with "+49" listed,
        // "+4930123456" gives "30123456" and the result "+49 30123456".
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
    // fromUserInput() puts http before a bare "example.com", so that passes here, while a scheme
    // such as "androidapp" is turned away.
    if (!u.isValid() ||
        (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
        return {};
    QString host = u.host().toLower();
    if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
    // A host the record sheet's own check rejects is treated as no website at all, so the entry
    // can still go under another kind.
    if (records::validateValue(ContactType::website, host)) return {};
    return host;
}

std::optional<QString> recordValueAs(const SourceEntry& e, ContactType kind)
{
    const QString user = e.userName.trimmed();
    switch (kind) {
    case ContactType::website: {
        const QString host = websiteHost(e.url);
        return host.isEmpty() ? std::nullopt : std::optional(host);
    }
    case ContactType::email:
        return isEmail(user) ? std::optional(user) : std::nullopt;
    case ContactType::phone:
        return phoneRecordValue(user);
    case ContactType::pcPin:
        // Asked first because it can also find a PIN in a named field when the password is empty.
        if (const std::optional<QString> pin = pinOf(e)) return pin;
        // Chosen by the person: any password of digits alone is taken as the PIN.
        if (allDigits(e.password.trimmed())) return e.password.trimmed();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ContactType> suggestedKind(const SourceEntry& e)
{
    // The order decides: an entry with both a web address and an e-mail user name goes under the
    // website, and the e-mail address stays in its credential.
    if (!websiteHost(e.url).isEmpty()) return ContactType::website;
    const QString user = e.userName.trimmed();
    if (isEmail(user)) return ContactType::email;
    if (phoneRecordValue(user)) return ContactType::phone;
    if (pinOf(e)) return ContactType::pcPin;
    return std::nullopt;
}

ImportPlan planImport(const QList<SourceEntry>& entries, const QList<EntryChoice>& choices)
{
    ImportPlan plan;
    // Maps a record's key to its index in plan.records. An index stays right when append() moves
    // the list's storage; a pointer would not.
    QHash<QString, qsizetype> recordAt;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const SourceEntry& e = entries.at(i);
        const EntryChoice choice = i < choices.size() ? choices.at(i) : EntryChoice{};
        if (!choice.included) continue;
        const std::optional<ContactType> kind = choice.kind ? choice.kind : suggestedKind(e);
        const std::optional<QString> value = kind ? recordValueAs(e, *kind) : std::nullopt;
        // A chosen kind that yields no value leaves the entry unplaced; no other kind is tried in
        // its place.
        if (!value) {
            plan.unplaced.append(int(i));
            continue;
        }
        const ContactType type = *kind;
        const QString user = e.userName.trimmed();
        const std::optional<QString> phone = phoneRecordValue(user);

        const QString key = recordKey(type, *value);
        auto it = recordAt.find(key);
        if (it == recordAt.end()) {
            // The size before the append is the new record's index. The first entry also fixes the
            // spelling of the value that later entries with the same key share.
            it = recordAt.insert(key, plan.records.size());
            plan.records.append(PlannedRecord{type, *value, {}});
        }
        // Skipped only after the record has been added, so a record without credentials still
        // reaches the plan.
        if (isRecordOnly(e, type, *value)) continue;

        PlannedCredential pc;
        pc.sourceIndex = int(i);
        pc.leftOut = e.leftOut;
        CredentialRecord& c = pc.credential;
        c.name = e.title;
        // The credential holds the number without the blank, "+4930123456", whereas the record's
        // value keeps it.
        if (phone)
            c.phone = QString(*phone).remove(u' ');
        else
            c.email = user;
        // A PIN may come from a named field or have had blanks around it, so the record's value is
        // used and not the raw password.
        c.password = type == ContactType::pcPin ? *value : e.password;
        c.createdDate = e.created;
        if (e.expires)
            c.nextReminderDate = *e.expires;
        else
            pc.usesDefaultChangeDate = true;

        plan.records[*it].credentials.append(std::move(pc));
    }
    return plan;
}

Duplicates findDuplicates(const ImportPlan& plan, const QList<VaultRecord>& vault)
{
    QHash<QString, const VaultRecord*> existing;
    // The pointers refer into `vault`, which is not changed while they are in use.
    for (const VaultRecord& r : vault)
        existing.insert(recordKey(r.type, r.value), &r);
    // Both fields have to agree: the same e-mail address with different phone numbers is a
    // different contact. Separators are ignored because a planned phone number has none.
    const auto sameContact = [](const CredentialRecord& a, const CredentialRecord& b) {
        return a.email.trimmed().compare(b.email.trimmed(), Qt::CaseInsensitive) == 0 &&
               withoutSeparators(a.phone) == withoutSeparators(b.phone);
    };
    Duplicates d;
    for (const PlannedRecord& r : plan.records) {
        // A key that is not in the hash gives a null pointer, which stands for "no such record"
        // below.
        const VaultRecord* match = existing.value(recordKey(r.type, r.value));
        d.records.append(match != nullptr);
        QList<bool> creds;
        for (const PlannedCredential& pc : r.credentials) {
            bool found = false;
            if (match) {
                for (const CredentialRecord& c : match->credentials) {
                    // Name and password are compared exactly, including case; only the contact is
                    // normalised.
                    if (c.name == pc.credential.name && sameContact(c, pc.credential) &&
                        c.password == pc.credential.password) {
                        found = true;
                        break;
                    }
                }
            }
            // A record without a match still gets one false per credential, so the lists keep the
            // same indexes as the plan.
            creds.append(found);
        }
        d.credentials.append(creds);
    }
    return d;
}

} // namespace transfer
