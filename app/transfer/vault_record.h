#pragma once
// One vault record with its credentials, as an export writes it and as an import compares
// against what the vault holds.

#include "core/contact_entry.h"
#include "core/credential_record.h"

#include <QList>
#include <QString>

namespace transfer {

struct VaultRecord
{
    ContactType type = ContactType::website;
    QString value;
    QList<CredentialRecord> credentials;
    QString id; // the service's id; empty for one that is not in the vault
};

} // namespace transfer
