#pragma once

#include "http_message.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vaultd {

// Maps method and path to a handler. A route either matches its path exactly or, for paths
// that end in an id, matches its prefix followed by one segment without a further '/'.
class Router
{
public:
    // A handler answers through `reply`, at once or later.
    using Reply = std::function<void(HttpResponse)>;
    // The segment after an id route's prefix; empty for exact routes.
    using Handler =
        std::function<void(const HttpRequest&, const QString& idSegment, const Reply& reply)>;

    struct Route
    {
        QByteArray method;
        QString path;
        bool takesId = false;
        bool needsSession = false;
        qsizetype bodyLimit = 0; // the largest body a legitimate request carries
        Handler handler;
    };

    // What is known from a request's method and path alone.
    struct Lookup
    {
        const Route* route = nullptr; // null: no route for this method and path
        QString routeLabel;           // path pattern for the request log, never the raw ids
        QString idSegment;
        std::optional<HttpResponse> refusal; // 404 or 405 when there is no route
    };

    void add(Route route) { m_routes.append(std::move(route)); }
    Lookup find(const QByteArray& method, const QString& path) const;

private:
    bool matches(const Route& route, const QString& path, QString* idSegment) const;

    QList<Route> m_routes;
};

} // namespace vaultd
