#pragma once

#include <QByteArray>
#include <QString>

namespace vaultd::crypto {

// Iterations of PBKDF2-HMAC-SHA256 for new passcode hashes. Each account stores its own
// count, so raising this later does not invalidate existing accounts.
inline constexpr int kDefaultPbkdf2Iterations = 600000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kHashBytes = 32;
inline constexpr int kTokenBytes = 32;

QByteArray randomBytes(int count);
// Six decimal digits, uniformly drawn from the system's cryptographic source.
QString randomPasscode();
QByteArray derivePasscodeHash(const QString& passcode, const QByteArray& salt, int iterations);
// A fresh session token (256 bits, URL-safe base64 without padding).
QString newSessionToken();
// What the database keeps of a token: its SHA-256, so a leaked database grants no session.
QByteArray tokenDigest(const QString& token);
// Compares without an early exit, so the time taken does not reveal the matching prefix.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace vaultd::crypto
