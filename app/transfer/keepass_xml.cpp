/*
 * Walks a KeePass XML document once, token by token, and turns its entries into SourceEntry
 * values. run() reads text and protected elements whole and hands them to leaf(), while start()
 * and end() push and pop the other elements on m_path, which tells leaf() where a text belongs.
 * Open groups sit on a stack of their own that gives an entry its path and its recycle bin state.
 * Nothing looks ahead, so the result depends on document order: Meta settings before groups, a
 * group's name and UUID before its entries, Key before Value.
 */
#include "transfer/keepass_xml.h"

#include "transfer/transfer_limits.h"

#include <QTimeZone>
#include <QXmlStreamReader>

namespace transfer {

namespace {

const QStringList standardKeys{QStringLiteral("Title"), QStringLiteral("UserName"),
                               QStringLiteral("Password"), QStringLiteral("URL"),
                               QStringLiteral("Notes")};

// Ignores case. "TOTP Seed" matches through the prefix with its trailing space, but "otp" must be
// the whole key, so "OTP backup" counts as a custom field.
bool isOneTimePasswordKey(const QString& key)
{
    const QString k = key.toLower();
    return k == QLatin1String("otp") || k.startsWith(QLatin1String("totp ")) ||
           k.startsWith(QLatin1String("timeotp-")) || k.startsWith(QLatin1String("hmacotp-"));
}

// Elements read whole as text where they stand.
bool isLeaf(QStringView name)
{
    // The name alone decides, whatever the parent. An unprotected element missing here goes on the
    // path and its text is dropped, so a new case in leaf() needs its name in this list.
    static const QStringList leaves{QStringLiteral("Name"),
                                    QStringLiteral("UUID"),
                                    QStringLiteral("Key"),
                                    QStringLiteral("Value"),
                                    QStringLiteral("CreationTime"),
                                    QStringLiteral("ExpiryTime"),
                                    QStringLiteral("Expires"),
                                    QStringLiteral("Tags"),
                                    QStringLiteral("RecycleBinUUID"),
                                    QStringLiteral("RecycleBinEnabled"),
                                    QStringLiteral("HeaderHash")};
    return leaves.contains(name);
}

// KDBX 4 writes times as base64 of a little-endian count of seconds since 0001-01-01 UTC;
// KDBX 3.1 and exports write ISO 8601.
QDateTime keepassTime(const QString& text)
{
    const QString t = text.trimmed();
    // The standard base64 alphabet has no hyphen, so one marks an ISO 8601 date.
    if (t.contains(u'-')) {
        QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
        // A time without zone or offset parses as local. This keeps the clock reading and declares
        // it UTC, so the result does not depend on the machine's zone.
        if (dt.isValid() && dt.timeSpec() == Qt::LocalTime) dt.setTimeZone(QTimeZone::utc());
        return dt;
    }
    const QByteArray raw = QByteArray::fromBase64(t.toLatin1());
    if (raw.size() != 8) return {};
    qint64 seconds = 0;
    // The last byte is the highest, so the loop runs backwards: 10 0E 00 00 00 00 00 00 gives
    // 0x0E, then 0x0E10, which is 3600 seconds, or 01:00 on the first day.
    for (int i = 7; i >= 0; --i)
        seconds = (seconds << 8) | quint8(raw.at(i));
    static const QDateTime epoch(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Out-of-range counts come from damaged or hostile files; no date then.
    if (seconds < 0 || seconds > 400'000'000'000LL) return {};
    return epoch.addSecs(seconds);
}

struct Group
{
    QString name;
    bool recycleBin = false;
};

class Reader
{
public:
    Reader(const QByteArray& xml, crypto::InnerStream* stream) : m_xml(xml), m_stream(stream) {}

    ReadResult run(const QByteArray& headerHash, SourceFormat format);

private:
    void leaf(const QString& name, const QString& text);
    void start(const QString& name);
    void end();
    // True when the innermost open element lies that many levels below the current entry. For
    // KeePassFile/Root/Group/Entry, m_entryAt is 3 and the path size 4, which is depth 0; inside
    // its String the size is 5, depth 1. A String under History/Entry has size 7 and matches
    // neither.
    bool inMainEntry(int depthBelowEntry) const
    {
        return m_entryAt >= 0 && m_path.size() == m_entryAt + 1 + depthBelowEntry;
    }

    QXmlStreamReader m_xml;
    // Not owned, so it has to outlive run().
    crypto::InnerStream* m_stream;
    QStringList m_path;
    QList<Group> m_groups;
    QList<SourceEntry> m_entries;
    SourceEntry m_entry;
    int m_entryAt = -1; // index in m_path of the entry being read, or -1
    QString m_key;      // the key of the String being read
    // Kept apart from the entry until end(), because ExpiryTime counts only when Expires is True
    // and the two may come in either order.
    QDateTime m_expiry;
    bool m_expires = false;
    bool m_recycleEnabled = false;
    QString m_recycleUuid;
    QByteArray m_headerHash;
    bool m_tooMany = false;
};

// Files one text by the element that encloses it; name itself is not on m_path. Text in a place
// not handled here is ignored, which is how the fields of history versions drop out.
void Reader::leaf(const QString& name, const QString& text)
{
    const QString& parent = m_path.isEmpty() ? QString() : m_path.last();
    if (parent == QLatin1String("Meta")) {
        if (name == QLatin1String("RecycleBinEnabled"))
            m_recycleEnabled = text.trimmed() == QLatin1String("True");
        else if (name == QLatin1String("RecycleBinUUID"))
            m_recycleUuid = text.trimmed();
        else if (name == QLatin1String("HeaderHash"))
            m_headerHash = QByteArray::fromBase64(text.trimmed().toLatin1());
        return;
    }
    if (parent == QLatin1String("Group") && m_entryAt < 0 && !m_groups.isEmpty()) {
        if (name == QLatin1String("Name")) m_groups.last().name = text;
        // The UUIDs are compared as base64 text, undecoded. When the bin is switched off no group
        // is marked, and its entries are read like the others.
        if (name == QLatin1String("UUID") && m_recycleEnabled && !m_recycleUuid.isEmpty() &&
            text.trimmed() == m_recycleUuid)
            m_groups.last().recycleBin = true;
        return;
    }
    if (inMainEntry(1) && parent == QLatin1String("String")) {
        if (name == QLatin1String("Key")) {
            m_key = text;
        } else if (name == QLatin1String("Value")) {
            if (m_key == QLatin1String("Title"))
                m_entry.title = text;
            else if (m_key == QLatin1String("UserName"))
                m_entry.userName = text;
            else if (m_key == QLatin1String("Password"))
                m_entry.password = text;
            else if (m_key == QLatin1String("URL"))
                m_entry.url = text;
            else if (m_key == QLatin1String("Notes")) {
                m_entry.notes = text;
                if (!text.isEmpty()) m_entry.noteLeftOut(LeftOut::notes);
            } else if (isOneTimePasswordKey(m_key)) {
                // Only the presence is recorded; the value itself is not kept.
                m_entry.noteLeftOut(LeftOut::oneTimePassword);
            } else {
                m_entry.fields.append({m_key, text});
                m_entry.noteLeftOut(LeftOut::customFields);
            }
        }
    } else if (inMainEntry(1) && parent == QLatin1String("Binary")) {
        if (name == QLatin1String("Key")) m_entry.noteLeftOut(LeftOut::attachments);
    } else if (inMainEntry(1) && parent == QLatin1String("Times")) {
        if (name == QLatin1String("CreationTime"))
            m_entry.created = keepassTime(text);
        else if (name == QLatin1String("ExpiryTime"))
            m_expiry = keepassTime(text);
        else if (name == QLatin1String("Expires"))
            m_expires = text.trimmed() == QLatin1String("True");
    } else if (inMainEntry(0) && name == QLatin1String("Tags")) {
        if (!text.trimmed().isEmpty()) m_entry.noteLeftOut(LeftOut::tags);
    }
}

void Reader::start(const QString& name)
{
    m_path.append(name);
    if (name == QLatin1String("Group") && m_entryAt < 0) {
        m_groups.append(Group{});
    } else if (name == QLatin1String("Entry")) {
        // An Entry met inside another is taken for an older version: it is reported as history and
        // leaves the current entry's fields alone.
        if (m_entryAt < 0) {
            m_entryAt = int(m_path.size()) - 1;
            m_entry = SourceEntry{};
            m_expires = false;
            m_expiry = QDateTime();
            for (const Group& g : std::as_const(m_groups))
                m_entry.groupPath.append(g.name);
        } else {
            m_entry.noteLeftOut(LeftOut::history);
        }
    }
}

void Reader::end()
{
    // Index of the closing element, compared with m_entryAt so that the end of a history version
    // does not finish the current entry.
    const int at = int(m_path.size()) - 1;
    const QString name = m_path.takeLast();
    if (name == QLatin1String("Entry") && at == m_entryAt) {
        m_entryAt = -1;
        if (m_expires && m_expiry.isValid()) m_entry.expires = m_expiry;
        bool recycled = false;
        // Subgroups of the bin carry no flag of their own, so the whole stack is searched.
        for (const Group& g : std::as_const(m_groups))
            recycled = recycled || g.recycleBin;
        if (!recycled) {
            // Exactly maxEntries entries are accepted; one more sets the flag that stops run().
            // Recycled entries do not count.
            if (m_entries.size() >= limits::maxEntries)
                m_tooMany = true;
            else
                m_entries.append(std::move(m_entry));
        }
    } else if (name == QLatin1String("Group") && m_entryAt < 0 && !m_groups.isEmpty()) {
        // Popped under the same condition as start() pushes, so the two stay paired.
        m_groups.removeLast();
    }
}

// Good for one call per Reader, since the entries are moved out and the parse position is not
// reset. A failure returns none of the entries read so far.
ReadResult Reader::run(const QByteArray& headerHash, SourceFormat format)
{
    bool sawRoot = false;
    while (!m_xml.atEnd() && !m_tooMany) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return ReadResult::failure(ReadStatus::refused, format,
                                       QStringLiteral("The XML declares a document type, which "
                                                      "a password export never does"));
        case QXmlStreamReader::StartElement: {
            const QString name = m_xml.name().toString();
            if (m_path.isEmpty()) {
                if (sawRoot || name != QLatin1String("KeePassFile"))
                    return ReadResult::failure(ReadStatus::unsupported, format,
                                               QStringLiteral("This is not a KeePass XML file"));
                sawRoot = true;
            }
            if (m_path.size() >= limits::maxNesting)
                return ReadResult::failure(ReadStatus::refused, format,
                                           QStringLiteral("The XML nests too deeply"));
            const bool isProtected =
                m_xml.attributes().value(QLatin1String("Protected")) == QLatin1String("True");
            if (isLeaf(name) || isProtected) {
                // Consumes the closing tag too, so end() is not called for this element and m_path
                // still ends at its parent.
                QString text = m_xml.readElementText(QXmlStreamReader::SkipChildElements);
                // Leaves only the switch. After an error atEnd() is true, so the loop stops and
                // the damage is reported below.
                if (m_xml.hasError()) break;
                if (isProtected) {
                    QByteArray raw = QByteArray::fromBase64(text.toLatin1());
                    // One key stream runs through the protected values in document order. Values
                    // that leaf() then ignores, such as old passwords under History, must pass
                    // through it too, or the later ones would come out garbled.
                    if (m_stream) m_stream->apply(raw);
                    text = QString::fromUtf8(raw);
                }
                leaf(name, text);
            } else {
                start(name);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!m_path.isEmpty()) end();
            break;
        default:
            break;
        }
    }
    if (m_tooMany)
        return ReadResult::failure(
            ReadStatus::refused, format,
            QStringLiteral("The file holds more than %1 entries").arg(limits::maxEntries));
    if (m_xml.hasError() || !sawRoot)
        return ReadResult::failure(
            ReadStatus::corrupt, format,
            QStringLiteral("The XML is damaged at line %1").arg(m_xml.lineNumber()));
    // Compared only when both sides have a hash; a document without HeaderHash passes.
    if (!headerHash.isEmpty() && !m_headerHash.isEmpty() && headerHash != m_headerHash)
        return ReadResult::failure(ReadStatus::corrupt, format,
                                   QStringLiteral("The database header is damaged"));
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = format;
    result.entries = std::move(m_entries);
    return result;
}

} // namespace

ReadResult readKeePassXml(const QByteArray& xml, crypto::InnerStream* stream,
                          const QByteArray& headerHash, SourceFormat format)
{
    return Reader(xml, stream).run(headerHash, format);
}

bool looksLikeKeePassXml(const QByteArray& text)
{
    // A quick guess that leaves room for a declaration or comments before the root; run() makes
    // the strict check.
    return text.left(4096).contains("<KeePassFile");
}

} // namespace transfer
