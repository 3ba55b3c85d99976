#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace vaultd {

inline constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
inline constexpr qsizetype kMaxHeadBytes = 16 * 1024;
inline constexpr qsizetype kMaxRequestLineBytes = 8 * 1024;
inline constexpr int kMaxHeaderCount = 100;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QString path;       // target without the query, as sent
    QByteArray query;   // text after '?', still encoded
    HeaderList headers; // names kept as sent; look them up with header()
    QByteArray body;
    QHostAddress peer; // the connection's source address, for per-source limits

    // First value of a header, matched without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList extraHeaders;

    QByteArray serialize() const;
    static HttpResponse json(int status, const QJsonObject& object);
};

QByteArray reasonPhrase(int status);

// The reply envelope of a refusal: "success" "0", "status" false, a "message", null "data".
HttpResponse jsonError(int status, const QString& message);

// Reads one request from the bytes of a connection as they arrive, enforcing the size caps
// before buffering, so an oversized body is refused without being read.
class HttpRequestParser
{
public:
    // HeadReady: only with pauseAtHead, once the head is read and before any body byte is
    // taken; the caller decides on the head and then calls resume().
    enum class State { NeedMore, HeadDone, Complete, Error, HeadReady };

    // Stop after the head, so a request that will be refused is refused before its body.
    void setPauseAtHead(bool pause) { m_pauseAtHead = pause; }
    State feed(const QByteArray& bytes);
    // Continues after HeadReady with the largest body this request may carry.
    State resume(qsizetype bodyLimit);
    State state() const { return m_state; }
    // True once the head is read and the client waits for "100 Continue" before the body.
    bool expectsContinue() const { return m_expectContinue; }
    int errorStatus() const { return m_errorStatus; }
    QString errorMessage() const { return m_errorMessage; }
    const HttpRequest& request() const { return m_request; }

private:
    State fail(int status, const QString& message);
    State parseHead(const QByteArray& head);
    State takeBody();

    QByteArray m_buffer;
    HttpRequest m_request;
    qsizetype m_contentLength = 0;
    bool m_headDone = false;
    bool m_expectContinue = false;
    bool m_pauseAtHead = false;
    bool m_paused = false;
    State m_state = State::NeedMore;
    int m_errorStatus = 0;
    QString m_errorMessage;
};

} // namespace vaultd
