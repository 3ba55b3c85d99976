#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vaultd::crypto {

// Iterations of PBKDF2-HMAC-SHA256 for new passcode hashes. Each account stores its own
// count, so raising this later does not invalidate existing accounts.
inline constexpr int kDefaultPbkdf2Iterations = 600000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kHashBytes = 32;
inline constexpr int kTokenBytes = 32;
// Pepper and data key alike: 256 random bits in a file of their own.
inline constexpr int kKeyFileBytes = 32;

QByteArray randomBytes(int count);
// Six decimal digits, uniformly drawn from the system's cryptographic source.
QString randomPasscode();
// PBKDF2-HMAC-SHA256 alone: the stored form of accounts made before the pepper.
QByteArray derivePasscodeHash(const QString& passcode, const QByteArray& salt, int iterations);
// What a peppered account stores: HMAC-SHA256 under the pepper over the PBKDF2 output. A
// stolen database without the pepper file gives nothing to guess against, and an old hash
// is upgraded without its passcode by applying the HMAC to it.
QByteArray pepperHash(const QByteArray& pbkdf2Output, const QByteArray& pepper);
// A fresh session token (256 bits, URL-safe base64 without padding).
QString newSessionToken();
// What the database keeps of a token: its SHA-256, so a leaked database grants no session.
QByteArray tokenDigest(const QString& token);
// Compares without an early exit, so the time taken does not reveal the matching prefix.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// AES-256-GCM with a fresh 96-bit nonce: nonce, ciphertext and tag, base64-encoded so the
// value fits the text columns. `associated` binds the value to its place (row and field),
// so a sealed value copied to another row does not open.
QString seal(const QByteArray& key, const QByteArray& plain, const QByteArray& associated);
std::optional<QByteArray> open(const QByteArray& key, const QString& sealed,
                               const QByteArray& associated);

// What the database keeps to recognise its pepper: an HMAC under the pepper of a fixed
// text, from which the pepper cannot be found.
QString pepperCheck(const QByteArray& pepper);

// Reads the 32-byte key in `path`. Refuses a file that group or others may read, or one of
// the wrong size; `missing` (when given) tells a file that does not exist from other failures.
std::optional<QByteArray> loadKeyFile(const QString& path, QString* error, bool* missing = nullptr);
// Makes a new key in `path` (mode 0600); never replaces a file that exists.
std::optional<QByteArray> createKeyFile(const QString& path, QString* error);
// loadKeyFile(), or createKeyFile() when the file does not exist (for tools that set up a
// database of their own; the service makes keys only through createKeyFile).
std::optional<QByteArray> loadOrCreateKeyFile(const QString& path, QString* error);
// True when the file exists and group or others have any access to it.
bool isExposedToOthers(const QString& path);

} // namespace vaultd::crypto
