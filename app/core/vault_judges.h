#pragma once
// The judges: one per endpoint, each turns a Reply into a Verdict (the outcome, the text
// the screen shows for it, and the payload) by that endpoint's own rules, so that a screen
// never compares a flag itself.
//
// Diagnostic lines (through diag::line): judgeSaveRecord() writes "JSON Decode Error: " and
// judgeVersionCheck() writes "Version Check Network Error: ", each with the reason only,
// never the body.

#include "core/vault_reply.h"

#include <QString>

#include <optional>

namespace vault {

// ---- Verdicts ----------------------------------------------------------------------

enum class Outcome {
    Success,      // accepted by the endpoint's own test
    Refused,      // read, but the test says no (the version check: blocked)
    ServerStatus, // a status the endpoint does not read
    Failure,      // not sent, no connection, time-out, or an unreadable reply
};

struct Verdict
{
    Outcome outcome = Outcome::Failure;
    QString message;           // what the screen shows for this outcome
    Json payload;              // the endpoint's payload (see each judge); null otherwise
    std::optional<QString> id; // the saved record's or credential's id
    QString token;             // the sign-in's token, not trimmed
};

// Refused: the service blocks this version, `message` is the text to show. Success: carry
// on (any other status or flag). Failure: logged, carry on.
Verdict judgeVersionCheck(const Reply& reply);
// Success: `token`. Refused: "message" or "Invalid OTP code. Please try again.".
// Failure: "Error: " and the description.
Verdict judgeSignIn(const Reply& reply);
// The judges that hand on a payload take the reply by value: a caller that moves its reply
// in (std::move) has the payload moved out of it rather than copied.
// Success: `payload` is the whole object. ServerStatus: "Failed to load profile data".
Verdict judgeProfile(Reply reply);
// Success: `payload` is the "data" array. ServerStatus: "Server error: " and the code.
Verdict judgeVaultList(Reply reply);
// Any status is read. Success: `id` is `editedId`, else "data"."id", else the time in ms.
// Refused: "message" as text, or "Server Error: " and the code.
Verdict judgeSaveRecord(const Reply& reply, const std::optional<QString>& editedId);
Verdict judgeDeleteRecord(const Reply& reply);
// Success: `payload` is the array under "data", "credentials" or "results" (empty if none).
Verdict judgeCredentialList(Reply reply);
// Success: `id` is `editedId` for a change, else "credential_id" as text (or none).
Verdict judgeSaveCredential(const Reply& reply, const std::optional<QString>& editedId);
Verdict judgeDeleteCredential(const Reply& reply);
Verdict judgeDeleteReminder(const Reply& reply);
// Success: `payload` is the "data" array (empty when missing or null).
Verdict judgeExpiringCredentials(Reply reply);
// Success: 200 (the session is gone). Refused: 401, the service no longer knows the token,
// which leaves the same result. Anything else: ServerStatus or Failure; the caller removes
// the token locally all the same.
Verdict judgeLogout(const Reply& reply);

} // namespace vault
