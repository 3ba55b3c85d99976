#include "router.h"

namespace vaultd {

void Router::add(const QByteArray& method, const QString& path, Handler handler)
{
    m_routes.append({method, path, false, std::move(handler)});
}

void Router::addWithId(const QByteArray& method, const QString& prefix, Handler handler)
{
    m_routes.append({method, prefix, true, std::move(handler)});
}

bool Router::matches(const Route& route, const QString& path, QString* idSegment) const
{
    if (!route.takesId) return path == route.path;
    if (!path.startsWith(route.path)) return false;
    const QString rest = path.mid(route.path.size());
    if (rest.contains(QLatin1Char('/'))) return false;
    *idSegment = rest;
    return true;
}

Router::Result Router::dispatch(const HttpRequest& request) const
{
    QStringList allowed;
    QString label;
    for (const Route& route : m_routes) {
        QString id;
        if (!matches(route, request.path, &id)) continue;
        label = route.takesId ? route.path + QStringLiteral(":id") : route.path;
        if (route.method == request.method) return {route.handler(request, id), label};
        allowed.append(QString::fromLatin1(route.method));
    }
    if (!allowed.isEmpty()) {
        HttpResponse response = jsonError(
            405, QStringLiteral("Method %1 is not allowed here; use %2.")
                     .arg(QString::fromLatin1(request.method), allowed.join(QStringLiteral(", "))));
        response.extraHeaders.append({"Allow", allowed.join(QStringLiteral(", ")).toLatin1()});
        return {response, label};
    }
    return {jsonError(404, QStringLiteral("No such endpoint.")), QStringLiteral("(unknown)")};
}

} // namespace vaultd
