/*
 * Sends the tests' HTTP requests and turns each reply into a plain struct, waiting for it in a
 * nested event loop. The request methods go through makeRequest, which applies the Authorization
 * value and the extra CA in one place, and end in finish, which waits, copies what the tests look
 * at and disposes of the reply. signIn stores a token that authorization() turns into a header for
 * later calls, unless an explicit value was set. rawExchange and rawStatus share none of that
 * state: they work on bare bytes, for requests that must go out exactly as written.
 */
#include "api_client.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

ApiClient::ApiClient(QString baseUrl)
    : m_base(std::move(baseUrl)), m_manager(new QNetworkAccessManager)
{
}

ApiClient::~ApiClient()
{
    delete m_manager;
}

static ApiClient::Reply finish(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting makes the reply emit finished, which quits the loop. The loop is also the timer's
    // context object, so the timer dies with it and cannot touch the reply after this function has
    // returned.
    QTimer::singleShot(20000, &loop, [reply]() { reply->abort(); });
    // A reply that is already finished has emitted its signal, and exec would wait for one that
    // does not come again.
    if (!reply->isFinished()) loop.exec();
    ApiClient::Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // Qt reports a 404 or a 500 as an error too. Only a reply without a status, where toInt above
    // gave 0, counts as a network failure here.
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.networkError = reply->errorString();
    const QJsonDocument doc = QJsonDocument::fromJson(out.body);
    out.isJsonObject = doc.isObject();
    out.json = doc.object();
    reply->deleteLater();
    return out;
}

static QNetworkRequest makeRequest(const QString& url, const QByteArray& authorization,
                                   const QList<QSslCertificate>& ca)
{
    QNetworkRequest request{QUrl(url)};
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    if (!ca.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ca);
        request.setSslConfiguration(ssl);
    }
    return request;
}

QByteArray ApiClient::authorization() const
{
    // The test is isNull, so an override that is empty but not null still wins over the token;
    // makeRequest then sends no header at all.
    if (!m_authorization.isNull()) return m_authorization;
    return m_token.isEmpty() ? QByteArray() : "Token " + m_token.toUtf8();
}

ApiClient::Reply ApiClient::get(const QString& path)
{
    return finish(m_manager->get(makeRequest(m_base + path, authorization(), m_ca)));
}

ApiClient::Reply ApiClient::postForm(const QString& path, const Fields& fields)
{
    QByteArrayList pairs;
    // Both sides are percent-encoded: "+1 555" goes out as "%2B1%20555", so the plus is not read
    // back as a space.
    for (const auto& [name, value] : fields)
        pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    return send("POST", path, "application/x-www-form-urlencoded", pairs.join('&'));
}

ApiClient::Reply ApiClient::postJson(const QString& path, const QJsonObject& body)
{
    return send("POST", path, "application/json", QJsonDocument(body).toJson());
}

ApiClient::Reply ApiClient::postMultipart(const QString& path, const Fields& fields)
{
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    QNetworkReply* reply =
        m_manager->post(makeRequest(m_base + path, authorization(), m_ca), multipart);
    // The body must live as long as the upload reads from it; as a child of the reply it is freed
    // together with it.
    multipart->setParent(reply);
    return finish(reply);
}

ApiClient::Reply ApiClient::send(const QByteArray& method, const QString& path,
                                 const QByteArray& contentType, const QByteArray& body)
{
    QNetworkRequest request = makeRequest(m_base + path, authorization(), m_ca);
    if (!contentType.isEmpty()) request.setRawHeader("Content-Type", contentType);
    return finish(m_manager->sendCustomRequest(request, method, body));
}

QString ApiClient::signIn(const QString& accountKey, const QString& passcode)
{
    const Reply reply = postForm(QStringLiteral("/api/validate-otp-code"),
                                 {{QStringLiteral("account_key"), accountKey},
                                  {QStringLiteral("device_id"), QStringLiteral("test-device")},
                                  {QStringLiteral("otp_code"), passcode}});
    // A refusal leaves m_token as it was, so a token from an earlier sign-in stays in use.
    if (reply.status != 200) return {};
    m_token = reply.json.value(QStringLiteral("data"))
                  .toObject()
                  .value(QStringLiteral("token"))
                  .toString();
    return m_token;
}

QByteArray rawExchange(quint16 port, const QByteArray& request, int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&]() { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop,
                     [&]() { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    // Picks up bytes that arrived together with the close. After a timeout or an error the partial
    // reply is returned, possibly empty.
    received += socket.readAll();
    return received;
}

int rawStatus(const QByteArray& reply)
{
    if (!reply.startsWith("HTTP/1.1 ")) return 0;
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not Found" gives "404".
    return reply.mid(9, 3).toInt();
}
