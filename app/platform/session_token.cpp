/*
 * Maps a read of the token preference onto three states and words them for a screen. A read error
 * takes precedence over the value, and StoreFailed keeps the reason that problem() later quotes.
 */
#include "platform/session_token.h"

#include "platform/preferences.h"

namespace platform {

QString SessionToken::problem() const
{
    switch (status) {
    case Status::Found:
        return QString();
    case Status::Missing:
        return QString::fromLatin1(tokenMissingText);
    case Status::StoreFailed:
        return QStringLiteral("The secret store could not be read: %1").arg(error);
    }
    return QString();
}

QCoro::Task<SessionToken> readSessionToken()
{
    const Read<QString> read = co_await preferences().read(settings::token);
    // Nothing stored or an empty text keeps the default status, Missing.
    SessionToken token;
    if (read.failed()) {
        token.status = SessionToken::Status::StoreFailed;
        token.error = read.error;
    } else if (read.value && !read.value->isEmpty()) {
        token.status = SessionToken::Status::Found;
        token.value = *read.value;
    }
    co_return token;
}

} // namespace platform
