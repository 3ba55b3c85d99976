#pragma once

#include "http_message.h"

#include <QString>

#include <functional>

namespace vaultd {

// Maps method and path to a handler. A route either matches its path exactly or, for paths
// that end in an id, matches its prefix followed by one segment without a further '/'.
class Router
{
public:
    // The segment after an id route's prefix; empty for exact routes.
    using Handler = std::function<HttpResponse(const HttpRequest&, const QString& idSegment)>;

    struct Result
    {
        HttpResponse response;
        QString routeLabel; // path pattern for the request log, never the raw ids
    };

    void add(const QByteArray& method, const QString& path, Handler handler);
    void addWithId(const QByteArray& method, const QString& prefix, Handler handler);
    Result dispatch(const HttpRequest& request) const;

private:
    struct Route
    {
        QByteArray method;
        QString path;
        bool takesId;
        Handler handler;
    };
    bool matches(const Route& route, const QString& path, QString* idSegment) const;

    QList<Route> m_routes;
};

} // namespace vaultd
