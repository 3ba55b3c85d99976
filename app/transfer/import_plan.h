#pragma once
// What an import would add to the vault: each source entry becomes one credential under one
// record, and a check of which of those the vault already holds.

#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "transfer/source_entry.h"
#include "transfer/vault_record.h"

#include <QList>
#include <QString>

#include <optional>

namespace transfer {

struct PlannedCredential
{
    int sourceIndex = -1;        // the entry it came from
    CredentialRecord credential; // no id and no vault id yet
    // No expiry in the source: the credential form's default change date is to be used.
    bool usesDefaultChangeDate = false;
    QList<LeftOut> leftOut;
};

struct PlannedRecord
{
    ContactType type = ContactType::website;
    // As the record sheet saves it: a website's host, an e-mail address, a phone's
    // "+code number" (a number without a code is its digits alone), a PC pin.
    QString value;
    QList<PlannedCredential> credentials;
};

struct ImportPlan
{
    QList<PlannedRecord> records;
    QList<int> unplaced; // included entries with no value for their kind of record
};

// What the person chose for one entry before importing.
struct EntryChoice
{
    bool included = true;
    std::optional<ContactType> kind; // none: the kind suggestedKind() gives
};

// The kind of record an entry goes under unless the person chooses another, by these rules
// in order: an entry with a web address goes under a website record (one per host, without
// "www."); otherwise an e-mail user name gives an e-mail record and a phone number a phone
// record; a PIN (digits only, with "PIN" in the title, a group or a field's name) gives a
// PC pin record. Nothing when no rule fits.
std::optional<ContactType> suggestedKind(const SourceEntry& entry);
// The value of the record an entry goes under as `kind`, or nothing when it has none for
// that kind (no web address, a user name that is no e-mail address or phone number, no
// PIN). Chosen as a PC pin, a password of digits alone is the PIN.
std::optional<QString> recordValueAs(const SourceEntry& entry, ContactType kind);

// Each included entry becomes one credential under the record of its kind, entries with
// the same record sharing it; an entry that only names its record (as an export writes a
// record without credentials: titled with the value, no password) gives the record alone. A user
// name that is neither an e-mail address nor a phone number is kept in the credential's e-mail
// field. `choices` is per entry; entries past its end take the defaults.
ImportPlan planImport(const QList<SourceEntry>& entries, const QList<EntryChoice>& choices = {});

// A phone number as a record holds it: "+code number" with the code split off by the
// dialling codes the record sheet offers (a code written apart with a blank is kept even
// when unknown), or the digits alone. Nothing when `text` is no phone number.
std::optional<QString> phoneRecordValue(const QString& text);

// The host a website record is kept under, lower case and without "www."; empty when the
// address has no usable host.
QString websiteHost(const QString& url);

// Two records are the same when this key is: the kind and the value as normalised for it
// (hosts and e-mail addresses in lower case, phone numbers without separators).
QString recordKey(ContactType type, const QString& value);

struct Duplicates
{
    QList<bool> records;            // per planned record: already in the vault
    QList<QList<bool>> credentials; // per planned record and credential
};

// A record is already there when one of the same kind has the same value (hosts, e-mail
// addresses and phone digits compared as normalised); a credential when the matching
// record holds one with the same name, e-mail or phone, and password.
Duplicates findDuplicates(const ImportPlan& plan, const QList<VaultRecord>& vault);

} // namespace transfer
