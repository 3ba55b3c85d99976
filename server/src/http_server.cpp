#include "http_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace vaultd {

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

HttpServer::~HttpServer() = default;

bool HttpServer::useTls(const QString& certFile, const QString& keyFile, QString* error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("cannot read a PEM certificate from %1").arg(certFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the key file %1").arg(keyFile);
        return false;
    }
    const QByteArray pem = keyIn.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("cannot read an RSA or EC private key from %1").arg(keyFile);
        return false;
    }
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setLocalCertificate(chain.first());
    if (chain.size() > 1) m_ssl.setLocalCertificateChain(chain);
    m_ssl.setPrivateKey(key);
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    m_ssl.setProtocol(QSsl::TlsV1_2OrLater);
    m_tls = true;
    return true;
}

bool HttpServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (m_tls) {
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(m_ssl);
        ssl->setHandshakeTimeout(m_requestTimeoutMs);
        m_server = ssl;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
    if (!m_server->listen(address, port)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 HttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void HttpServer::acceptPending()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        serve(socket);
}

void HttpServer::logRequest(const QByteArray& method, const QString& label, int status) const
{
    // Method, route pattern and status only: never ids, queries, headers or bodies.
    std::fprintf(stderr, "%s %s %d\n", method.isEmpty() ? "-" : method.constData(),
                 qPrintable(label), status);
    std::fflush(stderr);
}

void HttpServer::serve(QTcpSocket* socket)
{
    auto parser = std::make_shared<HttpRequestParser>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);

    auto finish = [this, socket, timer](const HttpResponse& response, const QByteArray& method,
                                        const QString& label) {
        timer->stop();
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        logRequest(method, label, response.status);
        socket->write(response.serialize());
        socket->disconnectFromHost();
    };

    auto onReadable = [this, socket, parser, finish]() {
        const auto state = parser->feed(socket->readAll());
        switch (state) {
        case HttpRequestParser::State::NeedMore:
            return;
        case HttpRequestParser::State::HeadDone:
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            return;
        case HttpRequestParser::State::Error:
            finish(jsonError(parser->errorStatus(), parser->errorMessage()),
                   parser->request().method, QStringLiteral("(rejected)"));
            return;
        case HttpRequestParser::State::Complete: {
            const Answer answer = m_handler(parser->request());
            finish(answer.response, parser->request().method, answer.routeLabel);
            return;
        }
        }
    };

    connect(timer, &QTimer::timeout, socket, [parser, finish]() {
        finish(jsonError(408, QStringLiteral("The request took too long to arrive.")),
               parser->request().method, QStringLiteral("(timeout)"));
    });
    connect(socket, &QTcpSocket::readyRead, socket, onReadable);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](auto) {
        if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    });
    timer->start(m_requestTimeoutMs);
    if (socket->bytesAvailable() > 0) onReadable();
}

} // namespace vaultd
