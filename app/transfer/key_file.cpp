/*
 * Reduces a key file to 32 bytes and hashes them together with the password into the key for a
 * database. The XML form is tried first, and only content that is not a KeyFile document goes on
 * to the raw, hexadecimal and whole-file forms. A damaged XML key file ends in nullopt, which
 * compositeKey() passes on.
 */
#include "transfer/key_file.h"

#include "transfer/transfer_crypto.h"

#include <QXmlStreamReader>

namespace transfer {

namespace {

// True for empty text, so callers check the length first.
bool isHex(QByteArrayView text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

enum class XmlKey : quint8 { notXml, damaged, found };

// Reads <KeyFile><Meta><Version/></Meta><Key><Data [Hash]/></Key></KeyFile>.
XmlKey readXmlKey(const QByteArray& content, QByteArray* key)
{
    QXmlStreamReader xml(content);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("KeyFile"))
        return XmlKey::notXml;
    QString version;
    QString data;
    QString hash;
    bool haveData = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.tokenType() == QXmlStreamReader::DTD) return XmlKey::damaged;
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("Version")) {
            version = xml.readElementText().trimmed();
        } else if (xml.name() == QLatin1String("Data")) {
            hash = xml.attributes().value(QLatin1String("Hash")).toString();
            data = xml.readElementText();
            haveData = true;
        }
    }
    // Decoding waits until here, so Version and Data may come in either order.
    if (xml.hasError() || !haveData) return XmlKey::damaged;
    if (version.startsWith(QLatin1String("1."))) {
        *key = QByteArray::fromBase64(data.trimmed().toLatin1());
        // Base64 decoding skips foreign characters, so the length is the only check on this
        // version.
        return key->size() == 32 ? XmlKey::found : XmlKey::damaged;
    }
    if (version.startsWith(QLatin1String("2."))) {
        QByteArray hex = data.toLatin1();
        // Line breaks and tabs become spaces, then go, so eight groups of eight digits over two
        // lines give 64.
        hex = hex.simplified().replace(' ', "");
        if (hex.size() != 64 || !isHex(hex)) return XmlKey::damaged;
        *key = QByteArray::fromHex(hex);
        // Hash holds the first 4 bytes of the SHA-256 as 8 hex digits; without it the key is
        // accepted unchecked.
        if (!hash.isEmpty() &&
            crypto::sha256(*key).left(4).toHex() != hash.trimmed().toLatin1().toLower())
            return XmlKey::damaged;
        return XmlKey::found;
    }
    return XmlKey::damaged;
}

} // namespace

std::optional<QByteArray> keyFileKey(const QByteArray& content)
{
    QByteArray key;
    switch (readXmlKey(content, &key)) {
    case XmlKey::found:
        return key;
    case XmlKey::damaged:
        return std::nullopt;
    case XmlKey::notXml:
        break;
    }
    if (content.size() == 32) return content;
    // The length must be exact: 64 digits and a newline make 65 bytes, which are hashed instead.
    if (content.size() == 64 && isHex(content)) return QByteArray::fromHex(content);
    return crypto::sha256(content);
}

std::optional<QByteArray> compositeKey(const DatabaseKey& key)
{
    QByteArray parts;
    // An empty password still adds its hash, while an absent one adds nothing, so the two give
    // different keys.
    if (key.password) parts += crypto::sha256(key.password->toUtf8());
    if (key.keyFile) {
        const std::optional<QByteArray> fileKey = keyFileKey(*key.keyFile);
        if (!fileKey) return std::nullopt;
        parts += *fileKey;
    }
    return crypto::sha256(parts);
}

} // namespace transfer
