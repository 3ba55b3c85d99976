#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>

class QNetworkAccessManager;

// A blocking HTTP client for the tests: each call runs an event loop until the reply is in,
// so an in-process server on the same thread keeps serving meanwhile.
class ApiClient
{
public:
    struct Reply
    {
        int status = 0; // 0 when no HTTP reply came
        QByteArray body;
        QJsonObject json;
        bool isJsonObject = false;
        QByteArray contentType;
        QString networkError;
    };
    using Fields = QList<QPair<QString, QString>>;

    explicit ApiClient(QString baseUrl);
    ~ApiClient();

    void setToken(const QString& token) { m_token = token; }
    // Sends this exact Authorization value instead of one built from the token.
    void setAuthorization(const QByteArray& value) { m_authorization = value; }
    void trust(const QSslCertificate& certificate) { m_ca = {certificate}; }

    Reply get(const QString& path);
    Reply postForm(const QString& path, const Fields& fields);
    Reply postJson(const QString& path, const QJsonObject& body);
    Reply postMultipart(const QString& path, const Fields& fields);
    Reply send(const QByteArray& method, const QString& path, const QByteArray& contentType,
               const QByteArray& body);

    // Signs in and keeps the token for later requests; empty when refused.
    QString signIn(const QString& accountKey, const QString& passcode);

private:
    QByteArray authorization() const;

    QString m_base;
    QString m_token;
    QByteArray m_authorization;
    QList<QSslCertificate> m_ca;
    QNetworkAccessManager* m_manager;
};

// Sends raw bytes over a plain socket and returns whatever comes back until the server
// closes the connection (or the time runs out).
QByteArray rawExchange(quint16 port, const QByteArray& request, int timeoutMs = 5000);
// The status code of a raw HTTP reply, 0 when unreadable.
int rawStatus(const QByteArray& reply);
