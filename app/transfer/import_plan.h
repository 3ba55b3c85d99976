#pragma once
// What an import would add to the vault: each source entry becomes one credential under one
// record, and a check of which of those the vault already holds.

#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "transfer/source_entry.h"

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
    QList<int> unplaced; // entries with no web address, no usable user name and no PIN
};

// The rules, in order: an entry with a web address goes under a website record (one per
// host, without "www."); otherwise an e-mail user name gives an e-mail record and a phone
// number a phone record; a PIN (digits only, with "PIN" in the title, a group or a field's
// name) gives a PC pin record. A user name that is neither an e-mail address nor a phone
// number is kept in the credential's e-mail field.
ImportPlan planImport(const QList<SourceEntry>& entries);

// A phone number as a record holds it: "+code number" with the code split off by the
// dialling codes the record sheet offers (a code written apart with a blank is kept even
// when unknown), or the digits alone. Nothing when `text` is no phone number.
std::optional<QString> phoneRecordValue(const QString& text);

// The host a website record is kept under, lower case and without "www."; empty when the
// address has no usable host.
QString websiteHost(const QString& url);

// What the vault already holds, as far as duplicates go.
struct ExistingRecord
{
    ContactType type = ContactType::website;
    QString value;
    QList<CredentialRecord> credentials;
};

struct Duplicates
{
    QList<bool> records;            // per planned record: already in the vault
    QList<QList<bool>> credentials; // per planned record and credential
};

// A record is already there when one of the same kind has the same value (hosts, e-mail
// addresses and phone digits compared as normalised); a credential when the matching
// record holds one with the same name, e-mail or phone, and password.
Duplicates findDuplicates(const ImportPlan& plan, const QList<ExistingRecord>& vault);

} // namespace transfer
