#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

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
    // The client's address, for per-source limits: the connection's peer, or the client
    // that a trusted proxy names (PROXY header or X-Forwarded-For).
    QHostAddress peer;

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

// IPv4 peers reached over a dual-stack socket are the IPv4 address they are.
QHostAddress plainAddress(const QHostAddress& address);
// What per-source limits count by: an IPv4 address, or the /64 of an IPv6 one, since one
// subscriber is routinely given a whole /64.
QByteArray sourceKey(const QHostAddress& address);

// The binary PROXY header (version 2) that a layer-4 proxy sends before anything else,
// naming the client it forwards. Its first byte, a CR, begins neither an HTTP request nor a
// TLS handshake.
struct ProxyHeader
{
    enum class State {
        NeedMore, // a prefix of a header; `length` is known once 16 bytes are in
        Absent,   // these bytes do not begin a PROXY header
        Invalid,
        Complete
    };
    State state = State::NeedMore;
    qsizetype length = 0;               // of the whole header, once known
    std::optional<QHostAddress> source; // none for LOCAL (the proxy's own) or other families
};
inline constexpr qsizetype kProxyHeaderFixedBytes = 16;
ProxyHeader parseProxyHeader(QByteArrayView bytes);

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
