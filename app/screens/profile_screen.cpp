/*
 * Reads the stored session token, sends the profile request with it and turns the judged reply
 * into one ProfileResult for the caller.
 */
#include "screens/profile_screen.h"

#include "base/diagnostics.h"
#include "platform/session_token.h"

QCoro::Task<ProfileResult> fetchProfileData()
{
    const platform::SessionToken token = co_await platform::readSessionToken();
    // Without a token the request still goes out, with an empty one; the line says which.
    QString found = QStringLiteral("found");
    if (token.status == platform::SessionToken::Status::Missing)
        found = QStringLiteral("missing");
    else if (token.status == platform::SessionToken::Status::StoreFailed)
        found = QStringLiteral("missing (") + token.problem() + QLatin1Char(')');
    // Only the outcome of the read goes into this line; token.value must stay out of it.
    diag::line(QStringLiteral("testing token ") + found);

    const vault::Reply reply = co_await vault::send(vault::getProfile(token.value));
    const vault::Verdict verdict = vault::judgeProfile(reply);
    ProfileResult result;
    // Exactly one of object and error is filled: the payload on Success, the verdict's message on
    // any other outcome.
    result.ok = verdict.outcome == vault::Outcome::Success;
    if (result.ok)
        result.object = verdict.payload;
    else
        result.error = verdict.message;
    co_return result;
}
