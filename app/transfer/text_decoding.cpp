/*
 * Picks the encoding from the leading byte order mark, falling back to UTF-8, and decodes what
 * follows it in one call.
 */
#include "transfer/text_decoding.h"

#include <QStringDecoder>

namespace transfer {

std::optional<QString> decodeText(const QByteArray& bytes)
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    }
    // UTF-16 units take two bytes: 5 bytes starting FF FE leave 3, so they are refused.
    if (encoding != QStringConverter::Utf8 && (bytes.size() - skip) % 2 != 0) return std::nullopt;
    // Stateless makes a sequence cut off at the end an error.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace transfer
