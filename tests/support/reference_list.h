#pragma once
// The reference vault service's list reply for `count` records, exactly as it builds it:
// the envelope, and per record the same fields, types and key order ("entity_id" and
// "created_at" filled in). Record i (from 1) has id i, kind i % 4 (email, phone_number,
// website, pc_pin), title "user<i, six digits>@example.org", and "+44" as dialling code
// for phone numbers. About 16.6 MiB for 100,000 records.

#include <QByteArray>

namespace testsupport {

QByteArray referenceVaultList(int count);

} // namespace testsupport
