/*
 * Opens KDBX databases of versions 3 and 4 and passes the document inside to readKeePassXml().
 * readKdbx() goes through fixed steps: read the header, build the composite key, derive the
 * transformed key, then let openV4() or openV3() check, decrypt and unpack the body into a
 * Payload. Each step returns its value or a Failure, and the first Failure ends the work as a
 * ReadResult. The derivation work a file asks for is compared with KdfBounds before it is started.
 */
#include "transfer/kdbx_reader.h"

#include "transfer/kdbx_format.h"
#include "transfer/keepass_xml.h"
#include "transfer/transfer_crypto.h"

#include <QMap>
#include <QtEndian>

#include <memory>

namespace transfer {

namespace {

using namespace kdbx;

// A failure of one step, with the status and the text for the user.
struct Failure
{
    ReadStatus status;
    QString problem;
};

Failure corrupt(const QString& what)
{
    return {ReadStatus::corrupt, what};
}

// Reads little-endian numbers and byte runs, failing once past the end.
class Cursor
{
public:
    // Holds a view and not a copy, so the bytes must outlive the cursor.
    explicit Cursor(QByteArrayView data) : m_data(data) {}
    // Compares with what is left instead of adding n to the position, which could overflow. A
    // negative n, as a signed size field can give, is refused.
    bool has(qsizetype n) const { return n >= 0 && m_data.size() - m_pos >= n; }
    template <typename T> bool read(T* out)
    {
        // A failed read changes neither the position nor `out`.
        if (!has(sizeof(T))) return false;
        *out = qFromLittleEndian<T>(m_data.data() + m_pos);
        m_pos += qsizetype(sizeof(T));
        return true;
    }
    bool bytes(qsizetype n, QByteArray* out)
    {
        if (!has(n)) return false;
        *out = m_data.sliced(m_pos, n).toByteArray();
        m_pos += n;
        return true;
    }
    qsizetype pos() const { return m_pos; }
    // A view into the same data from the current position; it does not move the cursor.
    QByteArrayView rest() const { return m_data.sliced(m_pos); }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

// Holds the fields of both versions. Those a file does not contain keep their defaults, and the
// steps that need them check them: openV3() the start bytes, transformKey() the seeds.
struct Header
{
    quint16 major = 0;
    quint16 minor = 0;
    QByteArray cipher;
    quint32 compression = 0;
    QByteArray masterSeed;
    QByteArray transformSeed;
    quint64 transformRounds = 0;
    QByteArray iv;
    QByteArray streamKey;
    QByteArray startBytes;
    quint32 streamId = 0;
    QByteArray kdfParameters;
    qsizetype size = 0; // bytes from the file's start to the end of the header
};

std::variant<Header, Failure> readHeader(const QByteArray& file)
{
    Header h;
    Cursor c(file);
    quint32 sig1 = 0;
    quint32 sig2 = 0;
    // A file shorter than eight bytes ends here too, as "not a database" and not as a damaged one.
    if (!c.read(&sig1) || !c.read(&sig2) || sig1 != signature1 || sig2 != signature2)
        return Failure{ReadStatus::unsupported, QStringLiteral("This is not a KeePass database")};
    // The minor number comes first in the file: version 3.1 is stored as 01 00 03 00.
    if (!c.read(&h.minor) || !c.read(&h.major))
        return corrupt(QStringLiteral("The file is cut off"));
    if (h.major != 3 && h.major != 4)
        return Failure{ReadStatus::unsupported,
                       QStringLiteral("KeePass database version %1 is not supported").arg(h.major)};
    const bool v4 = h.major == 4;
    for (;;) {
        quint8 id = 0;
        quint32 size = 0;
        if (!c.read(&id)) return corrupt(QStringLiteral("The file ends inside its header"));
        // Field sizes take four bytes in version 4 and two in version 3; reading the wrong width
        // would shift everything after it.
        if (v4) {
            if (!c.read(&size)) return corrupt(QStringLiteral("The file ends inside its header"));
        } else {
            quint16 size16 = 0;
            if (!c.read(&size16)) return corrupt(QStringLiteral("The file ends inside its header"));
            size = size16;
        }
        QByteArray data;
        // The size is compared with the bytes left before anything is copied, so a false size of 4
        // GiB allocates nothing.
        if (!c.bytes(qsizetype(size), &data))
            return corrupt(QStringLiteral("The file ends inside its header"));
        switch (id) {
        case endOfHeader:
            // Taken after the end field's own data, because the header hashes cover that field too
            // and the body starts right behind it. This break leaves only the switch; the test
            // after it ends the loop.
            h.size = c.pos();
            break;
        case cipherId:
            h.cipher = data;
            break;
        case compressionFlags:
            // qFromLittleEndian() reads four bytes unconditionally, so the length has to be
            // certain first.
            if (data.size() != 4) return corrupt(QStringLiteral("The header is damaged"));
            h.compression = qFromLittleEndian<quint32>(data.constData());
            break;
        case masterSeed:
            h.masterSeed = data;
            break;
        case transformSeed:
            h.transformSeed = data;
            break;
        case transformRounds:
            if (data.size() != 8) return corrupt(QStringLiteral("The header is damaged"));
            h.transformRounds = qFromLittleEndian<quint64>(data.constData());
            break;
        case encryptionIv:
            h.iv = data;
            break;
        case protectedStreamKey:
            h.streamKey = data;
            break;
        case streamStartBytes:
            h.startBytes = data;
            break;
        case innerRandomStreamId:
            if (data.size() != 4) return corrupt(QStringLiteral("The header is damaged"));
            h.streamId = qFromLittleEndian<quint32>(data.constData());
            break;
        case kdfParameters:
            h.kdfParameters = data;
            break;
        default:
            break; // comments, public custom data and unknown fields
        }
        if (id == endOfHeader) break;
    }
    // Checked after the loop because fields may come in any order, and the required IV length
    // depends on the cipher.
    if (h.cipher != cipherAes256 && h.cipher != cipherChaCha20)
        return Failure{ReadStatus::unsupported,
                       QStringLiteral("The database's cipher is not supported (only AES-256 and "
                                      "ChaCha20 are)")};
    if (h.masterSeed.size() != 32) return corrupt(QStringLiteral("The header is damaged"));
    // AES-CBC takes an IV of one 16-byte block, ChaCha20 a nonce of 12 bytes.
    if (h.iv.size() != (h.cipher == cipherAes256 ? 16 : 12))
        return corrupt(QStringLiteral("The header is damaged"));
    // 0 is uncompressed and 1 is gzip.
    if (h.compression > 1)
        return Failure{ReadStatus::unsupported,
                       QStringLiteral("The database's compression is not supported")};
    return h;
}

using Dictionary = QMap<QString, std::pair<quint8, QByteArray>>;

std::optional<Dictionary> readDictionary(const QByteArray& data)
{
    Cursor c(data);
    quint16 version = 0;
    // Only the high byte, the major version, has to match: 0x0100 and 0x0101 are read, 0x0200 is
    // not.
    if (!c.read(&version) || (version >> 8) != 1) return std::nullopt;
    Dictionary dict;
    for (;;) {
        quint8 type = 0;
        if (!c.read(&type)) return std::nullopt;
        // The end marker is the only good way out; data that stops before it counts as damaged.
        if (type == vEnd) return dict;
        // Sizes are signed in the format. A negative one fails in Cursor::has().
        qint32 keySize = 0;
        QByteArray key;
        qint32 valueSize = 0;
        QByteArray value;
        if (!c.read(&keySize) || !c.bytes(keySize, &key) || !c.read(&valueSize) ||
            !c.bytes(valueSize, &value))
            return std::nullopt;
        // The type is kept beside the bytes so that number() and bytesOf() can check it. A
        // repeated key replaces the earlier value.
        dict.insert(QString::fromUtf8(key), {type, value});
    }
}

std::optional<quint64> number(const Dictionary& d, const char* key)
{
    const auto it = d.find(QLatin1String(key));
    if (it == d.end()) return std::nullopt;
    const auto& [type, value] = *it;
    // Both unsigned widths are accepted and widened to 64 bits, but the length must fit the
    // declared type. A wrong type gives nothing, just like an absent key.
    if (type == vUInt32 && value.size() == 4) return qFromLittleEndian<quint32>(value.constData());
    if (type == vUInt64 && value.size() == 8) return qFromLittleEndian<quint64>(value.constData());
    return std::nullopt;
}

QByteArray bytesOf(const Dictionary& d, const char* key)
{
    const auto it = d.find(QLatin1String(key));
    // An absent key and a value of another type both give an empty array; the caller decides
    // whether empty is acceptable.
    return it == d.end() || it->first != vBytes ? QByteArray() : it->second;
}

Failure tooCostly()
{
    return {ReadStatus::refused,
            QStringLiteral("The database asks for more key derivation work than is allowed")};
}

std::variant<QByteArray, Failure> transformKey(const Header& h, const QByteArray& composite,
                                               const KdfBounds& bounds)
{
    // Version 3 always derives with AES and keeps the seed and rounds in header fields of their
    // own; version 4 names the method in a dictionary.
    if (h.major == 3) {
        if (h.transformSeed.size() != 32) return corrupt(QStringLiteral("The header is damaged"));
        // Tested before deriving, since the time taken grows with the number the file gives.
        if (h.transformRounds > bounds.aesRounds) return tooCostly();
        return crypto::aesKdf(composite, h.transformSeed, h.transformRounds);
    }
    const std::optional<Dictionary> d = readDictionary(h.kdfParameters);
    if (!d) return corrupt(QStringLiteral("The key derivation parameters are damaged"));
    const QByteArray uuid = bytesOf(*d, "$UUID");
    // Both identifiers lead to the same derivation.
    if (uuid == kdfAes || uuid == kdfAesKdbx4) {
        const std::optional<quint64> rounds = number(*d, "R");
        const QByteArray seed = bytesOf(*d, "S");
        if (!rounds || seed.size() != 32)
            return corrupt(QStringLiteral("The key derivation parameters are damaged"));
        if (*rounds > bounds.aesRounds) return tooCostly();
        return crypto::aesKdf(composite, seed, *rounds);
    }
    if (uuid == kdfArgon2d || uuid == kdfArgon2id) {
        crypto::Argon2Parameters p;
        p.type = uuid == kdfArgon2d ? crypto::Argon2Type::d : crypto::Argon2Type::id;
        p.salt = bytesOf(*d, "S");
        const std::optional<quint64> memory = number(*d, "M");
        const std::optional<quint64> iterations = number(*d, "I");
        const std::optional<quint64> lanes = number(*d, "P");
        const std::optional<quint64> version = number(*d, "V");
        if (!memory || !iterations || !lanes || !version || p.salt.isEmpty())
            return corrupt(QStringLiteral("The key derivation parameters are damaged"));
        // The file gives the memory in bytes and the parameters take KiB: 67108864 becomes 65536.
        const quint64 kib = *memory / 1024;
        // Memory and iterations can each be within bounds and still take too long together, so
        // their product is limited as well: 65536 KiB with 10 iterations counts as 655360. It is
        // computed last, when both factors are known to be within their own bounds.
        if (kib > bounds.argon2MemoryKiB || *iterations > bounds.argon2Iterations ||
            *lanes > bounds.argon2Parallelism || kib * *iterations > bounds.argon2MemoryPasses)
            return tooCostly();
        p.memoryKiB = kib;
        p.iterations = *iterations;
        // Narrowed only after the 64-bit value has passed its bound, so a huge count cannot shrink
        // to a small one.
        p.parallelism = quint32(*lanes);
        p.version = quint32(*version);
        // The secret and the associated data are optional and stay empty when the file has none.
        p.secret = bytesOf(*d, "K");
        p.associated = bytesOf(*d, "A");
        const std::optional<QByteArray> out = crypto::argon2(composite, p);
        if (!out) return corrupt(QStringLiteral("The key derivation parameters are damaged"));
        return *out;
    }
    return Failure{ReadStatus::unsupported,
                   QStringLiteral("The database's key derivation is not supported")};
}

// KDBX 4: the key is already known to be right (the header's HMAC), so bad padding means
// damage.
std::variant<QByteArray, Failure> decrypt(const Header& h, const QByteArray& key,
                                          QByteArrayView data)
{
    // A stream cipher has no padding to check, so this path has no failure of its own.
    if (h.cipher == cipherChaCha20) return crypto::chacha20(key, h.iv, data);
    std::optional<QByteArray> plain = crypto::aes256CbcDecrypt(key, h.iv, data);
    if (!plain) return corrupt(QStringLiteral("The encrypted data is damaged"));
    return *plain;
}

std::variant<QByteArray, Failure> inflate(const Header& h, QByteArray data)
{
    if (h.compression == 0) return data;
    crypto::InflateError error = crypto::InflateError::none;
    // The limit applies to the unpacked size, because a small file can expand to a very large one.
    std::optional<QByteArray> out = crypto::gunzip(data, limits::maxInflatedBytes, &error);
    // Tested before the empty result, so that a database over the limit is reported as refused and
    // not as damaged.
    if (error == crypto::InflateError::tooLarge)
        return Failure{ReadStatus::refused,
                       QStringLiteral("The database unpacks to more than is allowed")};
    if (!out) return corrupt(QStringLiteral("The compressed data is damaged"));
    return *std::move(out);
}

// The common result of both versions. The inner stream's id and key come from the encrypted inner
// header in version 4 and from the outer header in version 3; an id of 0 means that values are not
// protected.
struct Payload
{
    QByteArray xml;
    quint32 streamId = 0;
    QByteArray streamKey;
    QByteArray headerHash; // KDBX 3.1: to compare with the document's own
};

std::variant<Payload, Failure> openV4(const QByteArray& file, const Header& h,
                                      const QByteArray& transformed)
{
    Cursor c(QByteArrayView(file).sliced(h.size));
    QByteArray storedHash;
    QByteArray storedHmac;
    // A SHA-256 hash and an HMAC of the header, 32 bytes each, stand between the header and the
    // first data block.
    if (!c.bytes(32, &storedHash) || !c.bytes(32, &storedHmac))
        return corrupt(QStringLiteral("The file ends after its header"));
    const QByteArrayView header = QByteArrayView(file).first(h.size);
    // This hash needs no key, so a damaged header is recognised before the key can be blamed for
    // it.
    if (crypto::sha256(header) != storedHash)
        return corrupt(QStringLiteral("The database header is damaged"));
    // The added byte 1 and the longer hash keep this key apart from the encryption key, which is
    // made below from the same two parts.
    const QByteArray hmacBase = crypto::sha512(h.masterSeed + transformed + QByteArray(1, '\x01'));
    const auto blockKey = [&hmacBase](quint64 index) {
        return crypto::sha512(u64le(index) + hmacBase);
    };
    // The header uses the index with all bits set, which the data blocks, counted from 0, do not
    // reach. Since the header's hash was right, a mismatch here means a wrong key.
    if (crypto::hmacSha256(blockKey(~quint64(0)), header) != storedHmac)
        return Failure{ReadStatus::wrongKey, wrongKeyText()};

    QByteArray cipherText;
    // Each block is its HMAC, its size and its data, up to an empty block. Blocks are joined while
    // still encrypted, and decryption starts only when all of them have been checked.
    for (quint64 index = 0;; ++index) {
        QByteArray mac;
        qint32 size = 0;
        if (!c.bytes(32, &mac) || !c.read(&size) || size < 0 || !c.has(size))
            return corrupt(QStringLiteral("The file is cut off in data block %1").arg(index));
        const QByteArrayView block = c.rest().first(size);
        // Index and size are signed along with the data, so a block that was moved, repeated or
        // resized fails even if its data is intact.
        const QByteArray signedPart = u64le(index) + u32le(quint32(size)) + block.toByteArray();
        if (crypto::hmacSha256(blockKey(index), signedPart) != mac)
            return corrupt(QStringLiteral("Data block %1 is damaged").arg(index));
        // Copies the data out and moves past it; rest() above left the cursor where it was.
        QByteArray skip;
        c.bytes(size, &skip);
        // Comes after the HMAC check, so the empty end block is verified too and a file cut off
        // between two blocks is noticed.
        if (size == 0) break;
        cipherText += skip;
    }
    const QByteArray key = crypto::sha256(h.masterSeed + transformed);
    auto plain = decrypt(h, key, cipherText);
    if (auto* f = std::get_if<Failure>(&plain)) return *f;
    auto inflated = inflate(h, std::get<QByteArray>(std::move(plain)));
    if (auto* f = std::get_if<Failure>(&inflated)) return *f;
    const QByteArray& inner = std::get<QByteArray>(inflated);

    Payload p;
    // Reads from `inflated`, which must stay in place until the XML has been copied.
    Cursor ic(inner);
    for (;;) {
        quint8 id = 0;
        quint32 size = 0;
        QByteArray data;
        if (!ic.read(&id) || !ic.read(&size) || size > quint32(inner.size()) ||
            !ic.bytes(qsizetype(size), &data))
            return corrupt(QStringLiteral("The inner header is damaged"));
        // The end field's data has already been read, so the cursor now stands at the first byte
        // of the XML.
        if (id == innerEnd) break;
        // Attachments and unknown fields are read over and dropped.
        if (id == innerStreamId) {
            if (data.size() != 4) return corrupt(QStringLiteral("The inner header is damaged"));
            p.streamId = qFromLittleEndian<quint32>(data.constData());
        } else if (id == innerStreamKey) {
            p.streamKey = data;
        }
    }
    p.xml = ic.rest().toByteArray();
    return p;
}

std::variant<Payload, Failure> openV3(const QByteArray& file, const Header& h,
                                      const QByteArray& transformed)
{
    // The key check below relies on this: with empty start bytes startsWith() would be true for
    // any key.
    if (h.startBytes.size() != 32) return corrupt(QStringLiteral("The header is damaged"));
    const QByteArray key = crypto::sha256(h.masterSeed + transformed);
    const QByteArrayView body = QByteArrayView(file).sliced(h.size);
    QByteArray data;
    if (h.cipher == cipherChaCha20) {
        data = crypto::chacha20(key, h.iv, body);
    } else {
        // The padding is checked only after the start bytes: a wrong key and a cut-off
        // file both spoil it, and only the start bytes tell the two apart.
        if (body.size() % 16 != 0 || body.size() < 48)
            return corrupt(QStringLiteral("The file is cut off"));
        // The body is made of whole 16-byte blocks here, at least three: two for the start bytes
        // and one for what follows. The raw call leaves the padding in place.
        std::optional<QByteArray> raw = crypto::aes256CbcDecryptRaw(key, h.iv, body);
        if (!raw) return corrupt(QStringLiteral("The encrypted data is damaged"));
        data = *std::move(raw);
    }
    // The header holds these bytes in the clear and the body begins with them encrypted, so only
    // the right key makes them agree.
    if (!data.startsWith(h.startBytes)) return Failure{ReadStatus::wrongKey, wrongKeyText()};
    if (h.cipher != cipherChaCha20) {
        // The last byte gives the padding's length, 1 to 16, and that many bytes at the end must
        // all have this value: data ending in 03 03 03 loses three bytes.
        const int pad = quint8(data.back());
        bool padded = pad >= 1 && pad <= 16;
        for (int i = 1; padded && i <= pad; ++i)
            padded = quint8(data.at(data.size() - i)) == pad;
        if (!padded) return corrupt(QStringLiteral("The file is cut off or damaged"));
        data.chop(pad);
    }

    // The 32 start bytes are certain to be there: they were just matched, and padding takes at
    // most 16 of 48 or more bytes.
    Cursor c(QByteArrayView(data).sliced(32));
    QByteArray joined;
    // Each block is its index, a SHA-256 hash, its size and its data. Unlike in version 4, these
    // blocks lie inside the encrypted data.
    for (quint32 expected = 0;; ++expected) {
        quint32 index = 0;
        QByteArray hash;
        qint32 size = 0;
        if (!c.read(&index) || !c.bytes(32, &hash) || !c.read(&size) || size < 0 || !c.has(size))
            return corrupt(QStringLiteral("The file is cut off in data block %1").arg(expected));
        QByteArray block;
        c.bytes(size, &block);
        // The hash covers only the data, so the order has to be checked by the index.
        if (index != expected)
            return corrupt(QStringLiteral("Data block %1 is out of order").arg(expected));
        // The end block has no data and a hash of 32 zero bytes. It is handled before the general
        // check because the SHA-256 of empty data is not zero.
        if (size == 0) {
            if (hash != QByteArray(32, '\0'))
                return corrupt(QStringLiteral("Data block %1 is damaged").arg(expected));
            break;
        }
        if (crypto::sha256(block) != hash)
            return corrupt(QStringLiteral("Data block %1 is damaged").arg(expected));
        joined += block;
    }
    // The blocks divide the compressed data, so they are joined before unpacking.
    auto inflated = inflate(h, std::move(joined));
    if (auto* f = std::get_if<Failure>(&inflated)) return *f;
    Payload p;
    p.xml = std::get<QByteArray>(std::move(inflated));
    p.streamId = h.streamId;
    p.streamKey = h.streamKey;
    // Nothing above ties the header to the body in this version, so its hash goes along to be
    // compared with the one in the document.
    p.headerHash = crypto::sha256(QByteArrayView(file).first(h.size));
    return p;
}

} // namespace

bool looksLikeKdbx(const QByteArray& file)
{
    // Looks only at the first eight bytes, so a cut-off database is still recognised and then
    // reported as damaged instead of as an unknown format.
    return file.startsWith(u32le(signature1) + u32le(signature2));
}

ReadResult readKdbx(const QByteArray& file, const DatabaseKey& key, const KdfBounds& bounds)
{
    auto parsed = readHeader(file);
    if (auto* f = std::get_if<Failure>(&parsed))
        return ReadResult::failure(f->status, SourceFormat::unknown, f->problem);
    const Header& h = std::get<Header>(parsed);
    const SourceFormat format = h.major == 4 ? SourceFormat::kdbx4 : SourceFormat::kdbx3;
    // Asked after the header has been read, so the result can name the format, and an unsupported
    // database is turned away without asking for a password.
    if (key.empty())
        return ReadResult::failure(ReadStatus::keyNeeded, format,
                                   QStringLiteral("Enter the database's password or key file"));
    const std::optional<QByteArray> composite = compositeKey(key);
    if (!composite)
        return ReadResult::failure(ReadStatus::wrongKey, format,
                                   QStringLiteral("The key file is damaged"));
    // The slow step, which is why the header and the key file are checked before it.
    auto transformed = transformKey(h, *composite, bounds);
    if (auto* f = std::get_if<Failure>(&transformed))
        return ReadResult::failure(f->status, format, f->problem);
    auto opened = h.major == 4 ? openV4(file, h, std::get<QByteArray>(transformed))
                               : openV3(file, h, std::get<QByteArray>(transformed));
    if (auto* f = std::get_if<Failure>(&opened))
        return ReadResult::failure(f->status, format, f->problem);
    // Refers into `opened`, which has to live until the XML has been read.
    const Payload& p = std::get<Payload>(opened);
    // Stays null when the stream id is 0, and the XML reader then gets no stream. Otherwise one
    // stream serves the whole document, because its key stream runs on from one protected value to
    // the next in document order.
    std::unique_ptr<crypto::InnerStream> stream;
    if (p.streamId == streamChaCha20 || p.streamId == streamSalsa20) {
        if (p.streamKey.isEmpty())
            return ReadResult::failure(ReadStatus::corrupt, format,
                                       QStringLiteral("The inner stream key is missing"));
        stream = std::make_unique<crypto::InnerStream>(p.streamId == streamChaCha20
                                                           ? crypto::InnerStream::Kind::chacha20
                                                           : crypto::InnerStream::Kind::salsa20,
                                                       p.streamKey);
    } else if (p.streamId != 0) {
        return ReadResult::failure(ReadStatus::unsupported, format,
                                   QStringLiteral("The database's inner stream is not supported"));
    }
    // The stream is only lent for the call. The header hash is empty for version 4, where the HMAC
    // has already covered the header.
    return readKeePassXml(p.xml, stream.get(), p.headerHash, format);
}

} // namespace transfer
