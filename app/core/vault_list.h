#pragma once
// The vault record list from the list endpoint's reply: judged by that endpoint's rules and
// mapped to records in one step that may run on any thread, so that a vault of 100,000
// records never holds up the user-interface thread.
//
// The usual reply (UTF-8, well formed, "success" "1", every item of the expected kinds) is
// read in one forward pass of a streaming parser straight into records (every member read
// whole, so that nothing malformed is skipped); every other reply takes the general path
// (makeReply(), judgeVaultList(), ContactEntry::fromListItem()), so that each rule and each
// failure text is exactly that path's.

#include "core/contact_entry.h"
#include "core/vault_service.h"

#include <QDateTime>

#include <optional>
#include <vector>

namespace vault {

struct RecordList
{
    // Success: the records are in `entries` (the payload stays null). Otherwise the text to
    // show; an item that cannot be a record gives a Failure with "Network error: " and why.
    Verdict verdict;
    std::vector<ContactEntry> entries;
};

// `reply` as send() handed it, parsed or not (Request::parseReply).
RecordList readRecordList(Reply reply, const QDateTime& now);
// The general path alone: what readRecordList() must always agree with.
RecordList readRecordListGenerally(Reply reply, const QDateTime& now);
// The fast path alone: nothing when the reply must take the general one.
std::optional<RecordList> readRecordListQuickly(Reply& reply, const QDateTime& now);

} // namespace vault
