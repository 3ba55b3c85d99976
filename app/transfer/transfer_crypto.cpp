/*
 * Turns C library calls for hashing, encryption, key derivation and compression into functions
 * over Qt byte arrays. AES-CBC and ChaCha20 go through one helper, runCipher, and the plain hashes
 * through digest. InnerStream alone keeps state between calls: its position in the key stream, so
 * values must be applied in stream order. Decryption, Argon2 and inflating give nothing on
 * failure, and gunzip also says why.
 */
#include "transfer/transfer_crypto.h"

#include "base/diagnostics.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <zlib.h>

#include <cstring>

namespace transfer::crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCipher()
{
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

unsigned char* bytes(QByteArray& v)
{
    return reinterpret_cast<unsigned char*>(v.data());
}

QByteArray digest(const EVP_MD* md, QByteArrayView data)
{
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int size = 0;
    EVP_Digest(data.data(), size_t(data.size()), bytes(out), &size, md, nullptr);
    return out;
}

// Runs one whole buffer through `cipher`; nothing when OpenSSL refuses (bad padding).
std::optional<QByteArray> runCipher(const EVP_CIPHER* cipher, bool encrypt, QByteArrayView key,
                                    QByteArrayView iv, QByteArrayView data, bool padding)
{
    CipherCtx ctx = newCipher();
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // Padding adds at most one 16-byte block, so the 32 spare bytes are ample: 16 bytes of plain
    // text become 32, in a buffer of 48.
    QByteArray out(data.size() + 32, Qt::Uninitialized);
    int n = 0;
    int total = 0;
    // EVP takes int lengths; the file cap keeps every buffer well below that.
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &n, bytes(data), int(data.size())) != 1)
        return std::nullopt;
    total = n;
    // Final writes after what Update produced. When padding is removed, Update holds the last
    // block back, so bad padding shows only here.
    if (EVP_CipherFinal_ex(ctx.get(), bytes(out) + total, &n) != 1) return std::nullopt;
    total += n;
    out.truncate(total);
    return out;
}

} // namespace

QByteArray sha256(QByteArrayView data)
{
    return digest(EVP_sha256(), data);
}

QByteArray sha512(QByteArrayView data)
{
    return digest(EVP_sha512(), data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), bytes(data), size_t(data.size()), bytes(out),
         &size);
    return out;
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(bytes(out), count) != 1)
        diag::fatal(QStringLiteral("The system gave no random bytes"));
    return out;
}

std::optional<QByteArray> aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv,
                                           QByteArrayView data)
{
    // EVP reads 32 key bytes and 16 IV bytes from bare pointers, whatever the lengths of the
    // views, so both are checked first.
    if (key.size() != 32 || iv.size() != 16) return std::nullopt;
    return runCipher(EVP_aes_256_cbc(), false, key, iv, data, true);
}

std::optional<QByteArray> aes256CbcDecryptRaw(QByteArrayView key, QByteArrayView iv,
                                              QByteArrayView data)
{
    if (key.size() != 32 || iv.size() != 16 || data.size() % 16 != 0) return std::nullopt;
    return runCipher(EVP_aes_256_cbc(), false, key, iv, data, false);
}

// An empty result means failure, since padding turns even empty input into 16 bytes. The caller
// must supply a 32-byte key and a 16-byte IV.
QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView data)
{
    return runCipher(EVP_aes_256_cbc(), true, key, iv, data, true).value_or(QByteArray());
}

QByteArray chacha20(QByteArrayView key, QByteArrayView nonce, QByteArrayView data)
{
    // OpenSSL's IV is the 32-bit block counter (little-endian) followed by the nonce.
    QByteArray iv(4, '\0');
    // The nonce must be 12 bytes, which with the counter fills the 16-byte IV that OpenSSL reads.
    iv.append(nonce.data(), nonce.size());
    return runCipher(EVP_chacha20(), true, key, iv, data, false).value_or(QByteArray());
}

QByteArray aesKdf(QByteArrayView key, QByteArrayView seed, quint64 rounds)
{
    QByteArray block = key.toByteArray();
    CipherCtx ctx = newCipher();
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, bytes(seed), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0;
    // ECB carries nothing from block to block, so one context serves every round, and each round
    // overwrites the key's two 16-byte halves in place.
    for (quint64 i = 0; i < rounds; ++i)
        EVP_EncryptUpdate(ctx.get(), bytes(block), &n, bytes(block), int(block.size()));
    return sha256(block);
}

std::optional<QByteArray> argon2(QByteArrayView key, const Argon2Parameters& p)
{
    // Argon2 mixes the output length into the hash, so another size would change the whole result,
    // not just shorten it.
    QByteArray out(32, '\0');
    QByteArray pwd = key.toByteArray();
    QByteArray salt = p.salt;
    QByteArray secret = p.secret;
    QByteArray ad = p.associated;
    argon2_context ctx{};
    ctx.out = bytes(out);
    ctx.outlen = uint32_t(out.size());
    ctx.pwd = bytes(pwd);
    ctx.pwdlen = uint32_t(pwd.size());
    ctx.salt = bytes(salt);
    ctx.saltlen = uint32_t(salt.size());
    ctx.secret = secret.isEmpty() ? nullptr : bytes(secret);
    ctx.secretlen = uint32_t(secret.size());
    ctx.ad = ad.isEmpty() ? nullptr : bytes(ad);
    ctx.adlen = uint32_t(ad.size());
    // Both costs are narrowed from 64 to 32 bits, so they must be bounded beforehand: 2^32 + 1
    // iterations would become 1.
    ctx.t_cost = uint32_t(p.iterations);
    ctx.m_cost = uint32_t(p.memoryKiB);
    // The lane count changes the hash; the thread count only sets how many lanes are worked on at
    // once.
    ctx.lanes = p.parallelism;
    ctx.threads = p.parallelism;
    ctx.version = p.version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, p.type == Argon2Type::d ? Argon2_d : Argon2_id);
    if (rc != ARGON2_OK) return std::nullopt;
    return out;
}

InnerStream::InnerStream(Kind kind, QByteArrayView key) : m_kind(kind)
{
    if (kind == Kind::chacha20) {
        const QByteArray h = sha512(key);
        // Of the 64 hash bytes, 0 to 31 become the key and 32 to 43 the nonce; the last 20 go
        // unused.
        m_key = h.left(32);
        m_nonce = h.mid(32, 12);
    } else {
        m_key = sha256(key);
        m_nonce = QByteArray::fromHex("E830094B97205D2A");
    }
}

InnerStream::~InnerStream() = default;

void InnerStream::refill()
{
    // Enciphering 64 zero bytes leaves the bare key stream, which apply then XORs into the data.
    m_block = QByteArray(64, '\0');
    if (m_kind == Kind::salsa20) {
        crypto_stream_salsa20_xor_ic(bytes(m_block), bytes(m_block), 64, bytes(m_nonce), m_counter,
                                     bytes(m_key));
    } else {
        QByteArray iv(16, '\0');
        const quint32 counter = quint32(m_counter);
        std::memcpy(iv.data(), &counter, 4); // little-endian hosts only, as Debian's are
        std::memcpy(iv.data() + 4, m_nonce.constData(), 12);
        m_block = runCipher(EVP_chacha20(), true, m_key, iv, m_block, false).value_or(m_block);
    }
    ++m_counter;
    m_used = 0;
}

// m_used starts at 64, so the first byte fetches block 0. A 10-byte value takes bytes 0 to 9; a
// 60-byte one after it takes 10 to 63, then 6 bytes of block 1. Skipping a value or applying one
// twice would garble the later ones.
void InnerStream::apply(QByteArray& data)
{
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (m_used == 64) refill();
        data[i] = char(data.at(i) ^ m_block.at(m_used++));
    }
}

std::optional<QByteArray> gunzip(QByteArrayView data, qint64 maxBytes, InflateError* error)
{
    *error = InflateError::none;
    z_stream zs{};
    // Adding 16 to the window bits makes zlib accept only a gzip header.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        *error = InflateError::corrupt;
        return std::nullopt;
    }
    zs.next_in = const_cast<Bytef*>(bytes(data));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            *error = InflateError::corrupt;
            break;
        }
        const qsizetype produced = qsizetype(sizeof chunk - zs.avail_out);
        // Checked before appending, so the output never grows past maxBytes; exactly maxBytes
        // still passes.
        if (out.size() + produced > maxBytes) {
            *error = InflateError::tooLarge;
            break;
        }
        out.append(chunk, produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
            *error = InflateError::corrupt; // the input ended early
            break;
        }
    }
    // The breaks above land here too, so zlib's state is freed before any partial output is
    // dropped.
    inflateEnd(&zs);
    if (*error != InflateError::none) return std::nullopt;
    return out;
}

QByteArray gzip(QByteArrayView data)
{
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = const_cast<Bytef*>(bytes(data));
    zs.avail_in = uInt(data.size());
    // deflateBound is asked after deflateInit2 so that it counts the gzip wrapper; with that much
    // room, one Z_FINISH call completes the stream.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.truncate(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

} // namespace transfer::crypto
