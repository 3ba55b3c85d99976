#include "screens/profile_screen.h"

#include "core/diagnostics.h"
#include "platform/preferences.h"

QCoro::Task<ProfileResult> fetchProfileData()
{
    const platform::Read<QString> stored =
        co_await platform::preferences().text(QString::fromLatin1(platform::keys::token));
    // A store that cannot be read counts as no token; the request still goes out.
    const QString token = stored.value.value_or(QString());
    diag::line(QStringLiteral("testing token ") +
               (token.isEmpty() ? QStringLiteral("missing") : QStringLiteral("found")));

    const vault::Reply reply = co_await vault::send(vault::getProfile(token));
    const vault::Verdict verdict = vault::judgeProfile(reply);
    ProfileResult result;
    result.ok = verdict.outcome == vault::Outcome::Success;
    if (result.ok)
        result.object = verdict.payload;
    else
        result.error = verdict.message;
    co_return result;
}
