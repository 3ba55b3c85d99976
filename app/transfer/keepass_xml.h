#pragma once
// The XML document of a KeePass database: inside a KDBX file (protected values hidden by
// the inner stream) or as KeePassXC exports it (everything in clear).

#include "transfer/source_entry.h"
#include "transfer/transfer_crypto.h"

#include <QByteArray>

namespace transfer {

// The entries of `xml`, outside the recycle bin. `stream` uncovers protected values (null
// for an export in clear); `headerHash`, when not empty, must match the document's own
// header hash (KDBX 3.1). A document type declaration is refused, as is nesting deeper
// than the limit.
ReadResult readKeePassXml(const QByteArray& xml, crypto::InnerStream* stream,
                          const QByteArray& headerHash, SourceFormat format);

// Whether `text` starts like a KeePass XML document.
bool looksLikeKeePassXml(const QByteArray& text);

} // namespace transfer
