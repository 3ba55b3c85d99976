/*
 * Decides which base URL the vault service is reached at and holds the outcome for the whole
 * process. configureServiceUrl gathers the candidates, pickServiceUrl chooses one by precedence
 * without judging it, and checkServiceUrl turns it into a normalised URL or an error. The outcome,
 * good or bad, replaces the single value behind current(), so a refused choice stays visible as an
 * error instead of giving way to another source. currentServiceUrl hands out a copy, which a later
 * change does not touch.
 */
#include "core/service_url.h"

#include <QHostAddress>
#include <QUrl>

namespace vault {

namespace {

ServiceUrl refused(const QString& why)
{
    // The candidate itself is not repeated: it may hold a user name and password.
    return ServiceUrl{QString(), QStringLiteral("Invalid service URL: ") + why};
}

// QHostAddress parses literal addresses and looks up no names, so any host name but localhost
// gives a null address and is not loopback, even if it would resolve to 127.0.0.1.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Trims only for the test: a value of blanks counts as unset, while any other is returned as given
// and trimmed later by checkServiceUrl.
std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    return value;
}

// The static sits inside the function so that the default is checked on first use, whatever the
// initialisation order of other globals.
ServiceUrl& current()
{
    static ServiceUrl value = checkServiceUrl(QString::fromLatin1(defaultServiceUrl));
    return value;
}

} // namespace

ServiceUrl checkServiceUrl(const QString& candidate)
{
    const QString text = candidate.trimmed();
    if (text.isEmpty()) return refused(QStringLiteral("it is empty"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return refused(QStringLiteral("it is not a valid URL"));

    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refused(QStringLiteral("the scheme must be https (http only for a loopback host)"));
    if (url.host().isEmpty()) return refused(QStringLiteral("it has no host"));
    // An IPv6 zone ("%eth0") must be a plain interface name: anything else does not come
    // back the same from the URL's written form.
    const QString host = url.host();
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone >= 0) {
        for (const QChar c : QStringView(host).mid(zone + 1))
            if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || c == QLatin1Char('.') ||
                                        c == QLatin1Char('_') || c == QLatin1Char('-')))
                return refused(QStringLiteral("it is not a valid URL"));
    }
    if (url.authority().contains(QLatin1Char('@')))
        return refused(QStringLiteral("it must not contain a user name or password"));
    // port() is -1 when the URL names no port, so only an explicit 0 is refused here.
    if (url.port() == 0) return refused(QStringLiteral("port 0 is not a valid port"));
    // QUrl tells an empty query or fragment from an absent one, so a bare trailing "?" or "#" is
    // refused too.
    if (url.hasQuery()) return refused(QStringLiteral("it must not have a query"));
    if (url.hasFragment()) return refused(QStringLiteral("it must not have a fragment"));
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/"))
        return refused(QStringLiteral("it must not have a path"));
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return refused(QStringLiteral("plain http is allowed only for a loopback host "
                                      "(127.0.0.0/8, ::1, localhost); use https"));

    // Rebuilding from the three checked parts leaves out a path of "/". A port of -1 writes no
    // port, while 8443 ends the text in ":8443".
    QUrl normalised;
    normalised.setScheme(scheme);
    normalised.setHost(url.host());
    normalised.setPort(url.port());
    return ServiceUrl{normalised.toString(QUrl::FullyEncoded), QString()};
}

QString pickServiceUrl(const std::optional<QString>& commandLine,
                       const std::optional<QString>& environment,
                       const std::optional<QString>& setting)
{
    // An explicit command-line value is taken even when empty, so that it is refused
    // rather than silently replaced.
    if (commandLine) return *commandLine;
    if (auto value = nonEmpty(environment)) return *value;
    if (auto value = nonEmpty(setting)) return *value;
    return QString::fromLatin1(defaultServiceUrl);
}

ServiceUrl configureServiceUrl(const std::optional<QString>& commandLine,
                               const std::optional<QString>& setting)
{
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet(serviceUrlEnvironmentVariable))
        environment = qEnvironmentVariable(serviceUrlEnvironmentVariable);
    return setCurrentServiceUrl(pickServiceUrl(commandLine, environment, setting));
}

ServiceUrl setCurrentServiceUrl(const QString& candidate)
{
    current() = checkServiceUrl(candidate);
    return current();
}

ServiceUrl currentServiceUrl()
{
    return current();
}

} // namespace vault
