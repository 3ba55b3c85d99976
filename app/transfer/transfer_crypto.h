#pragma once
// The primitives of the KeePass database format, over OpenSSL, libargon2, libsodium and
// zlib. Nothing here keeps or prints a key.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace transfer::crypto {

QByteArray sha256(QByteArrayView data);
QByteArray sha512(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
QByteArray randomBytes(int count);

// AES-256 in CBC mode with PKCS#7 padding. Decryption gives nothing when the padding does
// not check out (as a wrong key makes it).
std::optional<QByteArray> aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv,
                                           QByteArrayView data);
// The same without removing the padding (for a check of the first block before the last).
std::optional<QByteArray> aes256CbcDecryptRaw(QByteArrayView key, QByteArrayView iv,
                                              QByteArrayView data);
QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data);
// ChaCha20 (RFC 8439: 32-byte key, 12-byte nonce, counter from 0); its own inverse.
QByteArray chacha20(QByteArrayView key, QByteArrayView nonce, QByteArrayView data);

// AES-KDF: the 32-byte key encrypted `rounds` times with AES-256-ECB under `seed`, then
// hashed with SHA-256.
QByteArray aesKdf(QByteArrayView key, QByteArrayView seed, quint64 rounds);

enum class Argon2Type : quint8 { d, id };
struct Argon2Parameters
{
    Argon2Type type = Argon2Type::id;
    QByteArray salt;
    quint64 memoryKiB = 0;
    quint64 iterations = 0;
    quint32 parallelism = 1;
    quint32 version = 0x13;
    QByteArray secret;
    QByteArray associated;
};
// A 32-byte Argon2 hash of `key`, or nothing when libargon2 refuses the parameters.
std::optional<QByteArray> argon2(QByteArrayView key, const Argon2Parameters& p);

// The key stream that hides protected values inside a database, kept across values.
class InnerStream
{
public:
    enum class Kind : quint8 { salsa20, chacha20 };
    // `key` is the stream key of the database's inner header (KDBX 4) or outer header
    // (KDBX 3.1); the cipher's own key and nonce are derived from it as the format says.
    InnerStream(Kind kind, QByteArrayView key);
    ~InnerStream();
    InnerStream(const InnerStream&) = delete;
    InnerStream& operator=(const InnerStream&) = delete;

    // XORs the next bytes of the stream into `data`.
    void apply(QByteArray& data);

private:
    void refill();
    Kind m_kind;
    QByteArray m_key;
    QByteArray m_nonce;
    QByteArray m_block;
    int m_used = 64;
    quint64 m_counter = 0;
};

// Compression of the database payload. Inflating stops with nothing once the output
// would pass `maxBytes` or the input is not gzip.
enum class InflateError : quint8 { none, corrupt, tooLarge };
std::optional<QByteArray> gunzip(QByteArrayView data, qint64 maxBytes, InflateError* error);
QByteArray gzip(QByteArrayView data);

} // namespace transfer::crypto
