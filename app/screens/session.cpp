#include "screens/session.h"

#include "core/diagnostics.h"
#include "core/vault_service.h"
#include "platform/preferences.h"

namespace session {

QCoro::Task<bool> endSession()
{
    auto& store = platform::preferences();
    const QString key = QString::fromLatin1(platform::keys::token);
    const platform::Read<QString> stored = co_await store.text(key);
    const QString token = stored.value.value_or(QString());
    if (!token.isEmpty()) {
        const vault::Reply reply = co_await vault::send(vault::logout(token));
        const vault::Verdict verdict = vault::judgeLogout(reply);
        if (verdict.outcome != vault::Outcome::Success && verdict.outcome != vault::Outcome::Refused)
            diag::line(QStringLiteral("Logout: the service did not end the session: ") +
                       verdict.message);
    }
    co_return co_await store.remove(key);
}

} // namespace session
