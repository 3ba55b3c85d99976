#pragma once
// Reading the session token before an authenticated request. A failed secret store is
// told apart from a token that is simply not there, so that the user is not told to
// sign in again when the store could not be read.

#include <QCoroTask>
#include <QString>

namespace platform {

// What a screen shows when no token is stored (or an empty one).
inline constexpr auto tokenMissingText = "Authentication token not found!";

struct SessionToken
{
    enum class Status {
        Found,       // value holds the token, never empty
        Missing,     // nothing stored, or an empty text
        StoreFailed, // the store could not be read; error says why
    };

    Status status = Status::Missing;
    QString value;
    QString error;

    bool found() const { return status == Status::Found; }
    // Why there is no token to send, in the words a screen shows: tokenMissingText, or that
    // the secret store could not be read (with the store's reason). Empty when found.
    QString problem() const;
};

// Reads settings::token from the registered preferences store.
QCoro::Task<SessionToken> readSessionToken();

} // namespace platform
