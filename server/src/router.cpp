/*
 * Scans the routes in the order they were added: the first whose path and method both fit wins,
 * and failing that, whether any path fitted decides between 405 and 404.
 */
#include "router.h"

namespace vaultd {

bool Router::matches(const Route& route, const QString& path, QString* idSegment) const
{
    if (!route.takesId) return path == route.path;
    if (!path.startsWith(route.path)) return false;
    const QString rest = path.mid(route.path.size());
    // An empty rest passes: for prefix "/items/", the path "/items/" matches with an empty id,
    // "/items/7" gives "7" and "/items/7/x" does not match.
    if (rest.contains(QLatin1Char('/'))) return false;
    *idSegment = rest;
    return true;
}

Router::Lookup Router::find(const QByteArray& method, const QString& path) const
{
    QStringList allowed;
    Lookup out;
    for (const Route& route : m_routes) {
        QString id;
        if (!matches(route, path, &id)) continue;
        out.routeLabel = route.takesId ? route.path + QStringLiteral(":id") : route.path;
        if (route.method == method) {
            // Points into m_routes, so a later add() may invalidate it.
            out.route = &route;
            out.idSegment = id;
            return out;
        }
        // Keep scanning, as a later route may pair this path with the requested method.
        allowed.append(QString::fromLatin1(route.method));
    }
    if (!allowed.isEmpty()) {
        HttpResponse response = jsonError(
            405, QStringLiteral("Method %1 is not allowed here; use %2.")
                     .arg(QString::fromLatin1(method), allowed.join(QStringLiteral(", "))));
        response.extraHeaders.append({"Allow", allowed.join(QStringLiteral(", ")).toLatin1()});
        out.refusal = response;
        return out;
    }
    out.routeLabel = QStringLiteral("(unknown)");
    out.refusal = jsonError(404, QStringLiteral("No such endpoint."));
    return out;
}

} // namespace vaultd
