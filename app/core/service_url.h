#pragma once
// The base URL of the vault service: where it comes from, what is accepted, and the
// one value that every request of this process is made against.
//
// Accepted: "https://host[:port]" for any host, and "http://host[:port]" only for a
// loopback host (127.0.0.0/8, ::1, localhost), since plain http would expose the
// session token on the wire. Nothing else: no other scheme, no user name or password,
// no path but "/", no query, no fragment. A trailing slash is dropped.

#include <QString>

#include <optional>

namespace vault {

inline constexpr auto defaultServiceUrl = "http://127.0.0.1:8787";
inline constexpr auto serviceUrlEnvironmentVariable = "VAULT_SERVICE_URL";

// A checked candidate: the normalised base URL (no trailing slash), or why it was refused.
struct ServiceUrl
{
    QString url;
    QString error;

    bool valid() const { return error.isEmpty(); }
};

// Pure: checks one candidate text (surrounding blanks are ignored).
ServiceUrl checkServiceUrl(const QString& candidate);

// Pure: the command line wins over the environment, which wins over the setting; an
// empty environment variable or setting counts as unset. The default when none is given.
QString pickServiceUrl(const std::optional<QString>& commandLine,
                       const std::optional<QString>& environment,
                       const std::optional<QString>& setting);

// What start-up calls once: picks from the command-line value, VAULT_SERVICE_URL and the
// stored setting, checks the choice and makes it current.
ServiceUrl configureServiceUrl(const std::optional<QString>& commandLine,
                               const std::optional<QString>& setting);

// The base URL that requests use. While it is invalid, every request fails before
// sending with its error. Until set, it is the default.
ServiceUrl setCurrentServiceUrl(const QString& candidate);
ServiceUrl currentServiceUrl();

} // namespace vault
