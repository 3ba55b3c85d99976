#include "screens/session.h"

#include "base/diagnostics.h"
#include "core/vault_service.h"
#include "platform/preferences.h"
#include "platform/session_token.h"
#include "ui/secret_clipboard.h"

namespace session {

QCoro::Task<bool> endSession()
{
    // A copied password must not outlive the session it was copied in.
    ui::SecretClipboard::instance().clearNow();
    const platform::SessionToken token = co_await platform::readSessionToken();
    // The token goes here first: a sign-in made while the service is still being told (after
    // a lock, say) stores a new one that must not be removed afterwards.
    const bool removed = co_await platform::preferences().clear(settings::token);
    if (token.found()) {
        const vault::Reply reply = co_await vault::send(vault::logout(token.value));
        const vault::Verdict verdict = vault::judgeLogout(reply);
        if (verdict.outcome != vault::Outcome::Success &&
            verdict.outcome != vault::Outcome::Refused)
            diag::line(QStringLiteral("Logout: the service did not end the session: ") +
                       verdict.message);
    }
    co_return removed;
}

} // namespace session
