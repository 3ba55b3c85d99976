/*
 * Writes vault records out for other password managers, as an encrypted KDBX 4 database or as
 * plain CSV. Both formats start from the same flat list of rows, one per credential, so the choice
 * of title, user name and password is made in one place. For KDBX the rows become an XML document,
 * which is compressed, encrypted and cut into authenticated blocks behind a header that carries
 * the key derivation settings. The bytes are returned to the caller, and saving them is a separate
 * step.
 */
#include "transfer/export_writer.h"

#include "transfer/csv_table.h"
#include "transfer/kdbx_format.h"

#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamWriter>

namespace transfer {

namespace {

using namespace kdbx;

// Names the top group in both outputs: the root group of the XML and the first part of the group
// path in the CSV.
const QString rootName = QStringLiteral("Vault");

// One entry of the export, whatever the output.
struct Row
{
    QString group;
    QString title;
    QString userName;
    QString password;
    QString url;
    QDateTime created;
    std::optional<QDateTime> expires;
};

QString websiteUrl(const QString& value)
{
    if (value.contains(QLatin1String("://"))) return value;
    return QStringLiteral("https://") + value;
}

// The outer loop runs over the types, not the records, so that rows of one group come out next to
// each other; documentOf relies on this to open each group once. A record without credentials
// still gives one row.
QList<Row> rowsOf(const QList<VaultRecord>& records, const QDateTime& now)
{
    QList<Row> rows;
    for (ContactType type : allContactTypes) {
        for (const VaultRecord& r : records) {
            if (r.type != type) continue;
            Row base;
            base.group = contactTypeLabel(type);
            if (type == ContactType::website) base.url = websiteUrl(r.value);
            if (r.credentials.isEmpty()) {
                Row row = base;
                row.title = r.value;
                row.created = now;
                // The value of such a record is itself the secret, so it becomes the password and
                // the title shows the type's label instead.
                if (type == ContactType::pcPin) {
                    row.title = contactTypeLabel(type);
                    row.password = r.value;
                } else if (type != ContactType::website) {
                    row.userName = r.value;
                }
                rows.append(row);
                continue;
            }
            for (const CredentialRecord& c : r.credentials) {
                Row row = base;
                row.title = c.name;
                row.userName = c.email.isEmpty() ? c.phone : c.email;
                row.password = c.password;
                // An empty password falls back to the credential's own PIN, then to the value of
                // the record.
                if (type == ContactType::pcPin && row.password.isEmpty())
                    row.password = c.pcPin.isEmpty() ? r.value : c.pcPin;
                row.created = c.createdDate.isValid() ? c.createdDate : now;
                row.expires = c.nextReminderDate;
                rows.append(row);
            }
        }
    }
    return rows;
}

// KDBX 4 stores a time as the seconds since the start of year 1 in UTC, as eight little-endian
// bytes in Base64. One minute after that start is 60, written "PAAAAAAAAAA=".
QString kdbxTime(const QDateTime& t)
{
    static const QDateTime epoch(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return QString::fromLatin1(u64le(quint64(epoch.secsTo(t))).toBase64());
}

QString newUuid()
{
    return QString::fromLatin1(crypto::randomBytes(16).toBase64());
}

void writeTimes(QXmlStreamWriter& w, const QDateTime& created, const QDateTime& now,
                const std::optional<QDateTime>& expires)
{
    w.writeStartElement(QStringLiteral("Times"));
    w.writeTextElement(QStringLiteral("CreationTime"), kdbxTime(created));
    w.writeTextElement(QStringLiteral("LastModificationTime"), kdbxTime(now));
    w.writeTextElement(QStringLiteral("LastAccessTime"), kdbxTime(now));
    // The expiry time is written even when there is none; Expires set to False tells the reader to
    // disregard it.
    w.writeTextElement(QStringLiteral("ExpiryTime"), kdbxTime(expires.value_or(now)));
    w.writeTextElement(QStringLiteral("Expires"),
                       expires ? QStringLiteral("True") : QStringLiteral("False"));
    w.writeTextElement(QStringLiteral("UsageCount"), QStringLiteral("0"));
    w.writeTextElement(QStringLiteral("LocationChanged"), kdbxTime(now));
    w.writeEndElement();
}

void writeString(QXmlStreamWriter& w, const QString& key, const QString& value,
                 crypto::InnerStream* stream = nullptr)
{
    w.writeStartElement(QStringLiteral("String"));
    w.writeTextElement(QStringLiteral("Key"), key);
    w.writeStartElement(QStringLiteral("Value"));
    // Each call uses up the next part of the key stream, so protected values must be encrypted in
    // the order they stand in the document; a reader decrypts them in that order. The stream works
    // on the UTF-8 bytes, and Base64 then makes the result fit for XML.
    if (stream) {
        QByteArray raw = value.toUtf8();
        stream->apply(raw);
        w.writeAttribute(QStringLiteral("Protected"), QStringLiteral("True"));
        w.writeCharacters(QString::fromLatin1(raw.toBase64()));
    } else {
        w.writeCharacters(value);
    }
    w.writeEndElement();
    w.writeEndElement();
}

// Leaves the Group element open, so that entries and subgroups can follow; the caller writes the
// end element.
void startGroup(QXmlStreamWriter& w, const QString& name, const QDateTime& now)
{
    w.writeStartElement(QStringLiteral("Group"));
    w.writeTextElement(QStringLiteral("UUID"), newUuid());
    w.writeTextElement(QStringLiteral("Name"), name);
    writeTimes(w, now, now, std::nullopt);
}

QByteArray documentOf(const QList<Row>& rows, crypto::InnerStream& stream, const QDateTime& now)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("KeePassFile"));
    w.writeStartElement(QStringLiteral("Meta"));
    w.writeTextElement(QStringLiteral("Generator"), QStringLiteral("Tarvik 2FA"));
    w.writeTextElement(QStringLiteral("DatabaseName"), QStringLiteral("Vault export"));
    w.writeStartElement(QStringLiteral("MemoryProtection"));
    w.writeTextElement(QStringLiteral("ProtectPassword"), QStringLiteral("True"));
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("RecycleBinEnabled"), QStringLiteral("False"));
    w.writeEndElement(); // Meta
    w.writeStartElement(QStringLiteral("Root"));
    startGroup(w, rootName, now);
    QString open;
    for (const Row& row : rows) {
        // A change of name closes the current group and opens the next: rows of groups A, A, B
        // give A with two entries, then B with one.
        if (row.group != open) {
            if (!open.isEmpty()) w.writeEndElement();
            startGroup(w, row.group, now);
            open = row.group;
        }
        w.writeStartElement(QStringLiteral("Entry"));
        w.writeTextElement(QStringLiteral("UUID"), newUuid());
        writeTimes(w, row.created, now, row.expires);
        writeString(w, QStringLiteral("Title"), row.title);
        writeString(w, QStringLiteral("UserName"), row.userName);
        writeString(w, QStringLiteral("Password"), row.password, &stream);
        writeString(w, QStringLiteral("URL"), row.url);
        writeString(w, QStringLiteral("Notes"), QString());
        w.writeEndElement(); // Entry
    }
    if (!open.isEmpty()) w.writeEndElement();
    w.writeEndElement(); // root group
    w.writeEndElement(); // Root
    w.writeEndElement(); // KeePassFile
    w.writeEndDocument();
    return xml;
}

// Writes the id, a four-byte length and the data, so a four-byte value takes nine bytes in all.
void headerField(QByteArray& out, quint8 id, const QByteArray& data)
{
    out.append(char(id));
    out.append(u32le(quint32(data.size())));
    out.append(data);
}

// Writes the type, then key and value, each behind its four-byte length. The key goes in without
// its terminating zero: "V" with a four-byte value takes 1 + 4 + 1 + 4 + 4 = 14 bytes.
void dictItem(QByteArray& out, quint8 type, const char* key, const QByteArray& value)
{
    out.append(char(type));
    out.append(u32le(quint32(qstrlen(key))));
    out.append(key);
    out.append(u32le(quint32(value.size())));
    out.append(value);
}

} // namespace

QByteArray writeKdbx(const QList<VaultRecord>& records, const QString& password,
                     const KdbxWriteOptions& options)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool aes = options.cipher == KdbxWriteOptions::Cipher::aes256;
    const QByteArray seed = crypto::randomBytes(32);
    // AES in CBC mode needs an IV of one 16-byte block, ChaCha20 a nonce of 12 bytes.
    const QByteArray iv = crypto::randomBytes(aes ? 16 : 12);

    crypto::Argon2Parameters kdf;
    kdf.type = options.argon2;
    kdf.salt = crypto::randomBytes(32);
    kdf.memoryKiB = options.memoryKiB;
    kdf.iterations = options.iterations;
    kdf.parallelism = options.parallelism;

    QByteArray dict;
    // The length is given because the literal starts with a zero byte, at which a plain append
    // would stop.
    dict.append("\x00\x01", 2);
    dictItem(dict, vBytes, "$UUID",
             options.argon2 == crypto::Argon2Type::d ? kdfArgon2d : kdfArgon2id);
    dictItem(dict, vUInt32, "V", u32le(kdf.version));
    dictItem(dict, vBytes, "S", kdf.salt);
    dictItem(dict, vUInt32, "P", u32le(kdf.parallelism));
    // The file holds the memory in bytes while the options count KiB: 65536 KiB is written as
    // 67108864.
    dictItem(dict, vUInt64, "M", u64le(kdf.memoryKiB * 1024));
    dictItem(dict, vUInt64, "I", u64le(kdf.iterations));
    dict.append(char(vEnd));

    QByteArray header;
    header.append(u32le(signature1));
    header.append(u32le(signature2));
    header.append(u32le(0x00040000));
    headerField(header, cipherId, aes ? cipherAes256 : cipherChaCha20);
    // Announces the gzip step applied to the inner data below; the two must change together.
    headerField(header, compressionFlags, u32le(1));
    headerField(header, masterSeed, seed);
    headerField(header, encryptionIv, iv);
    headerField(header, kdfParameters, dict);
    headerField(header, endOfHeader, QByteArray("\r\n\r\n"));

    // Hashed twice because KDBX hashes each part of the master key and then the joined hashes;
    // here the password is the sole part.
    const QByteArray composite = crypto::sha256(crypto::sha256(password.toUtf8()));
    const QByteArray transformed = crypto::argon2(composite, kdf).value_or(QByteArray());
    // The extra byte at the end keeps this value apart from the encryption key, which is hashed
    // from the same seed and derived key without it.
    const QByteArray hmacBase = crypto::sha512(seed + transformed + QByteArray(1, '\x01'));
    // Mixing in the index gives each block a key of its own, so blocks cannot be swapped
    // unnoticed. The header uses the highest 64-bit index, which the block count does not reach.
    const auto blockKey = [&hmacBase](quint64 index) {
        return crypto::sha512(u64le(index) + hmacBase);
    };

    // This key travels inside the encrypted part. It hides the passwords within the XML even after
    // the outer layer is opened.
    const QByteArray streamKey = crypto::randomBytes(64);
    crypto::InnerStream stream(crypto::InnerStream::Kind::chacha20, streamKey);
    QByteArray inner;
    inner.append(char(innerStreamId)).append(u32le(4)).append(u32le(streamChaCha20));
    inner.append(char(innerStreamKey)).append(u32le(64)).append(streamKey);
    inner.append(char(innerEnd)).append(u32le(0));
    // The XML must follow the inner header directly, and must use the stream made from the very
    // key written there.
    inner.append(documentOf(rowsOf(records, now), stream, now));

    const QByteArray key = crypto::sha256(seed + transformed);
    // Compression comes before encryption, since encrypted bytes hardly shrink.
    const QByteArray packed = crypto::gzip(inner);
    const QByteArray cipherText =
        aes ? crypto::aes256CbcEncrypt(key, iv, packed) : crypto::chacha20(key, iv, packed);

    QByteArray out = header;
    // The plain hash shows a damaged header without needing the password; the HMAC after it
    // depends on the derived key, so it also exposes a wrong password. Both cover the exact header
    // bytes, which must not change from here on.
    out.append(crypto::sha256(header));
    out.append(crypto::hmacSha256(blockKey(~quint64(0)), header));
    constexpr qsizetype blockSize = 1024 * 1024;
    quint64 index = 0;
    // The empty block is written before the loop ends, because it marks the end of the data. For
    // 2.5 MiB the blocks 0 to 2 hold 1, 1 and 0.5 MiB, and block 3 is empty.
    for (qsizetype at = 0;; at += blockSize, ++index) {
        const QByteArray block = cipherText.mid(at, blockSize);
        const QByteArray size = u32le(quint32(block.size()));
        out.append(crypto::hmacSha256(blockKey(index), u64le(index) + size + block));
        out.append(size);
        out.append(block);
        if (block.isEmpty()) break;
    }
    return out;
}

// The passwords stand in clear text here. The values of each line must keep the order of the
// header; expiry dates have no column and are dropped.
QByteArray writeKeePassCsv(const QList<VaultRecord>& records)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString text =
        csvLine({QStringLiteral("Group"), QStringLiteral("Title"), QStringLiteral("Username"),
                 QStringLiteral("Password"), QStringLiteral("URL"), QStringLiteral("Notes"),
                 QStringLiteral("TOTP"), QStringLiteral("Icon"), QStringLiteral("Last Modified"),
                 QStringLiteral("Created")});
    for (const Row& row : rowsOf(records, now)) {
        const QString created = row.created.toUTC().toString(Qt::ISODate);
        text += csvLine({rootName + u'/' + row.group, row.title, row.userName, row.password,
                         row.url, QString(), QString(), QStringLiteral("0"),
                         now.toString(Qt::ISODate), created});
    }
    return text.toUtf8();
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a failure on the way
// leaves an existing file at the path as it was.
bool savePrivateFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Before any byte is written, so that the content is never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    // A short write, on a full disk for example, counts as failure, so a truncated export does not
    // replace the target.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace transfer
