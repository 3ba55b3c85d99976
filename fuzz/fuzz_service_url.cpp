// The service URL rules on any text (a setting, the environment or the command line).
//
// What must hold: a refused text gets a reason that never repeats it (it may hold a user
// name and password); an accepted one is normalised to scheme and host (and port), https
// unless the host is loopback, without user, path, query or fragment, no trailing slash,
// and checking the normal form again accepts it unchanged.

#include "fuzz_check.h"

#include "core/service_url.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const vault::ServiceUrl checked = vault::checkServiceUrl(text);
    if (!checked.valid()) {
        FUZZ_CHECK(checked.url.isEmpty());
        FUZZ_CHECK(checked.error.startsWith("Invalid service URL: "));
        // One of the fixed reasons: never the text itself, which may hold a password.
        static const QStringList reasons = {
            "it is empty",
            "it is not a valid URL",
            "the scheme must be https (http only for a loopback host)",
            "it has no host",
            "it must not contain a user name or password",
            "port 0 is not a valid port",
            "it must not have a query",
            "it must not have a fragment",
            "it must not have a path",
            "plain http is allowed only for a loopback host (127.0.0.0/8, ::1, localhost); use "
            "https",
        };
        FUZZ_CHECK(reasons.contains(checked.error.mid(21)));
        return 0;
    }
    const QUrl url(checked.url, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid() && !url.host().isEmpty());
    FUZZ_CHECK(url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
               !url.hasFragment());
    FUZZ_CHECK(!checked.url.endsWith('/'));
    if (url.scheme() == "http") {
        const QHostAddress address(url.host());
        FUZZ_CHECK(url.host().compare("localhost", Qt::CaseInsensitive) == 0 ||
                   (!address.isNull() && address.isLoopback()));
    } else {
        FUZZ_CHECK(url.scheme() == "https");
    }
    FUZZ_CHECK(url.port() != 0);
    const vault::ServiceUrl again = vault::checkServiceUrl(checked.url);
    FUZZ_CHECK(again.valid() && again.url == checked.url);

    // The first source given wins; an empty environment or setting counts as unset.
    FUZZ_CHECK(vault::pickServiceUrl(text, QString(), QString()) == text);
    FUZZ_CHECK(vault::pickServiceUrl(std::nullopt, text, "x") ==
               (text.trimmed().isEmpty() ? "x" : text));
    return 0;
}
