#pragma once

#include "http_message.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace vaultd {

// A small HTTP/1.1 server: one request per connection, answered and then closed. It owns
// the size caps and time limits; what to answer is left to the handler.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        HttpResponse response;
        QString routeLabel;
    };
    using Handler = std::function<Answer(const HttpRequest&)>;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    // Serve HTTPS with this certificate chain and private key (PEM files).
    bool useTls(const QString& certFile, const QString& keyFile, QString* error);
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    bool isTls() const { return m_tls; }
    // Milliseconds a client may take to send its whole request.
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }

private:
    void acceptPending();
    void serve(QTcpSocket* socket);
    void logRequest(const QByteArray& method, const QString& label, int status) const;

    Handler m_handler;
    QTcpServer* m_server = nullptr;
    QSslConfiguration m_ssl;
    bool m_tls = false;
    int m_requestTimeoutMs = 15000;
};

} // namespace vaultd
