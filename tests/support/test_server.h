#pragma once
// A scriptable vault service for tests: an HTTP/1.1 server on 127.0.0.1 (a free port)
// that records every request in arrival order and answers from a script.
//
// Answers come first from the queue (enqueue), then from the reply set for the request's
// path (on), else 404. The server never closes a connection by itself unless a reply says
// so, so a test can see whether the client closed it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The first value of a header, found case-insensitively; nothing when absent.
std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name);

struct RecordedRequest
{
    int connection = -1; // index of the connection it arrived on
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;   // before "?", still percent-encoded
    QByteArray query;  // after "?", still encoded; empty when there was none
    bool hasQuery = false;
    HeaderList headers; // names as sent, in order
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const
    {
        return findHeader(headers, name);
    }
};

struct ScriptedReply
{
    enum class Action {
        Answer,      // send the reply (after `delayMs`)
        NeverAnswer, // keep the connection open and say nothing
        Close,       // close the connection without answering (after `delayMs`)
    };

    Action action = Action::Answer;
    int status = 200;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0;            // before the reply starts
    int bodyByteIntervalMs = 0; // > 0: the body goes out one byte at a time, this far apart
    bool closeAfter = false;    // close the connection once the reply is out

    // status with "Content-Type: application/json" (no charset) and the given body.
    static ScriptedReply json(int status, const QByteArray& body);
    static ScriptedReply withContentType(int status, const QByteArray& contentType,
                                         const QByteArray& body);
    static ScriptedReply never();
    static ScriptedReply close();
};

// One part of a multipart/form-data body.
struct FormPart
{
    HeaderList headers; // names as sent
    QByteArray name;    // from content-disposition
    QByteArray body;
};

// Splits a body by the boundary of `contentType`; nothing when either is malformed.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType,
                                              const QByteArray& body);
// name=value&... with "+" for space and percent escapes, decoded as UTF-8; nothing when a
// pair has no "=" or an escape is broken.
std::optional<QList<QPair<QString, QString>>> parseForm(const QByteArray& body);
// The fields of a multipart request as (name, value) in order; empty when it is not one.
QList<QPair<QString, QString>> formFields(const RecordedRequest& request);

class TestServer : public QObject
{
    Q_OBJECT
public:
    explicit TestServer(QObject* parent = nullptr);
    ~TestServer() override;

    // Listens on 127.0.0.1 at a free port; false when that fails.
    bool listen();
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    void enqueue(const ScriptedReply& reply);
    void on(const QByteArray& path, const ScriptedReply& reply);
    void clearScript();

    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    // Runs the event loop until `count` requests have arrived or the time is up.
    bool waitForRequests(int count, int timeoutMs = 5000);

    int connectionCount() const { return int(m_connections.size()); }
    // Whether the client has closed connection `index` (the server never does unless told).
    bool clientClosed(int index) const;
    bool waitForClientClosed(int index, int timeoutMs = 5000);

private:
    struct Connection
    {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        bool busy = false; // answering a request; later ones wait
        bool closedByClient = false;
        bool closedByServer = false;
    };

    void accept();
    void readFrom(int index);
    void answer(int index, const ScriptedReply& reply);
    void finishAnswer(int index, bool close);
    ScriptedReply scriptFor(const RecordedRequest& request);

    QTcpServer* m_server = nullptr;
    std::vector<Connection> m_connections;
    std::vector<RecordedRequest> m_requests;
    QList<ScriptedReply> m_queue;
    std::map<QByteArray, ScriptedReply> m_byPath;
};

} // namespace testsupport
