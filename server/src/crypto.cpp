/*
 * Cryptographic helpers built on Qt's hashing and OpenSSL's EVP interface, as free functions that
 * share no state. A passcode goes through derivePasscodeHash() and that output through
 * pepperHash(), while newSessionToken() yields text and tokenDigest() the form to store. seal()
 * and open() mirror each other and must agree on byte layout, key and associated data. The key
 * file functions return an optional and explain a failure through `error`, which must point to a
 * valid string; they hand over only keys of exactly kKeyFileBytes.
 */
#include "crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vaultd::crypto {

namespace {

// seal() and open() both cut the sealed bytes by these two sizes, so changing either makes values
// already stored impossible to open.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Lets the early returns in seal() and open() release the context without a cleanup branch of
// their own.
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Chosen for non-const arrays, which OpenSSL writes into. data() detaches first, so a buffer
// shared with another QByteArray is not altered.
unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>(gen->bounded(256));
    return out;
}

QString randomPasscode()
{
    // The bound is exclusive, so the draw is 0 to 999999. Zero padding keeps the width at six: 42
    // becomes "000042".
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    return QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
}

QByteArray derivePasscodeHash(const QString& passcode, const QByteArray& salt, int iterations)
{
    // OpenSSL's PBKDF2 gives the same bytes as any other, several times faster than a loop
    // of generic HMAC calls: the defender pays less for the same strength.
    const QByteArray secret = passcode.toUtf8();
    QByteArray out(kHashBytes, Qt::Uninitialized);
    // Any result but 1 becomes an empty array, which a caller must treat as failure and not as a
    // hash.
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), bytes(salt), int(salt.size()),
                          iterations, EVP_sha256(), int(out.size()), bytes(out)) != 1)
        return {};
    return out;
}

QByteArray pepperHash(const QByteArray& pbkdf2Output, const QByteArray& pepper)
{
    return QMessageAuthenticationCode::hash(pbkdf2Output, pepper, QCryptographicHash::Sha256);
}

QString newSessionToken()
{
    return QString::fromLatin1(
        randomBytes(kTokenBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the token's text, not the random bytes that its base64 encodes, so a lookup must pass the
// token exactly as it was issued.
QByteArray tokenDigest(const QString& token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Sizes are compared openly; only the content is compared in constant time. Two empty arrays
    // count as equal, so an empty result of derivePasscodeHash() has to be ruled out beforehand.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Returns an empty string on failure. Five bytes of plaintext give 12 + 5 + 16 = 33 bytes, hence
// 44 base64 characters; even empty plaintext gives 40, so success is never empty.
QString seal(const QByteArray& key, const QByteArray& plain, const QByteArray& associated)
{
    if (key.size() != kKeyFileBytes) return {};
    const QByteArray nonce = randomBytes(kNonceBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    QByteArray tag(kTagBytes, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    // The order matters: cipher, then nonce length, then key and nonce. Associated data goes in
    // with a null output before the plaintext, whose update overwrites `length`. GCM does not pad,
    // so `cipher` needs no spare room, and the tag can be read only after the final call.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associated),
                          int(associated.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), bytes(cipher), &length, bytes(plain), int(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(context.get(), bytes(cipher) + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1)
        return {};
    return QString::fromLatin1((nonce + cipher + tag).toBase64());
}

std::optional<QByteArray> open(const QByteArray& key, const QString& sealed,
                               const QByteArray& associated)
{
    if (key.size() != kKeyFileBytes) return std::nullopt;
    const auto result =
        QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const QByteArray* decoded = &result.decoded;
    // Below 28 bytes the length passed to mid() would be negative. Exactly 28 is sealed empty
    // plaintext, which opens to an empty array and not to nullopt.
    if (decoded->size() < kNonceBytes + kTagBytes) return std::nullopt;
    const QByteArray nonce = decoded->left(kNonceBytes);
    const QByteArray cipher = decoded->mid(kNonceBytes, decoded->size() - kNonceBytes - kTagBytes);
    QByteArray tag = decoded->right(kTagBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    // The update writes plaintext that is not yet authenticated. The final call checks the tag, so
    // the tag must be set before it and `plain` may be returned only after it succeeds. A wrong
    // key, a changed byte or different associated data all end in nullopt.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associated),
                          int(associated.size())) != 1 ||
        EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(cipher),
                          int(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &finalLength) != 1)
        return std::nullopt;
    return plain;
}

bool isExposedToOthers(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
    // Write and execute bits count as well as read: 0640 & 0077 leaves 0040, so true, while 0600
    // leaves 0.
    return (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// The fixed text is part of the stored value: with another text, the same pepper would no longer
// match a check saved earlier.
QString pepperCheck(const QByteArray& pepper)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("vaultd pepper check", pepper, QCryptographicHash::Sha256)
            .toBase64());
}

std::optional<QByteArray> createKeyFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: an existing key is never replaced, and of two processes only one makes it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno == EEXIST ? QStringLiteral("the key file %1 already exists").arg(path)
                                 : QStringLiteral("cannot create the key file %1: %2")
                                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const QByteArray key = randomBytes(kKeyFileBytes);
    // A short write counts as failure too. The partial file is then removed, since O_EXCL would
    // make it block the next attempt.
    const bool written =
        ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(native.constData());
        *error = QStringLiteral("cannot write the key file %1").arg(path);
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> loadKeyFile(const QString& path, QString* error, bool* missing)
{
    if (missing) *missing = false;
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (missing) *missing = errno == ENOENT;
        *error = QStringLiteral("cannot read the key file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (isExposedToOthers(path)) {
        *error = QStringLiteral("the key file %1 may be read by group or others; "
                                "make it mode 0600")
                     .arg(path);
        return std::nullopt;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the key file %1").arg(path);
        return std::nullopt;
    }
    // Asking for one byte more than a key exposes a file that is too long: a key followed by a
    // newline reads as 33 bytes and is refused.
    const QByteArray key = in.read(kKeyFileBytes + 1);
    if (key.size() != kKeyFileBytes) {
        *error = QStringLiteral("the key file %1 does not hold a 32-byte key").arg(path);
        return std::nullopt;
    }
    return key;
}

// Creation comes first because O_EXCL settles in one step whether the file exists. If loading then
// succeeds, `error` still holds the text of the failed creation, so judge by the result and not by
// `error`.
std::optional<QByteArray> loadOrCreateKeyFile(const QString& path, QString* error)
{
    if (auto made = createKeyFile(path, error)) return made;
    return loadKeyFile(path, error);
}

} // namespace vaultd::crypto
