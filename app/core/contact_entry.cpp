/*
 * Turns vault list items into contact records and records into JSON, with one table for the words
 * of each kind. fromListItem() checks the item, picks the kind from its category word, builds the
 * value and packs two service fields through ExtraDetails::listed(); toJson() unpacks them again
 * through jsonOf(). ExtraDetails keeps a value as a kind and bytes, and its shape decides how
 * those bytes are read back.
 */
#include "core/contact_entry.h"

#include "core/vault_service.h"

namespace {

struct KindWords
{
    const char* label;
    const char* listing;
    const char* saving;
    const char* name;
    const char* icon;
};

const KindWords& words(ContactType type)
{
    // Indexed by the enum's number (email 0, phone 1, website 2, pcPin 3), so the rows must keep
    // the order of ContactType; a kind added there without a row here would read past the end.
    static const KindWords table[] = {
        {"Email", "email", "email", "email", "at_sign"},
        {"Phone", "phone", "phone_number", "phone", "phone_mobile"},
        {"Website", "website", "website", "website", "globe"},
        {"PC Pin", "pc_pin", "pc_pin", "pcPin", "pin"},
    };
    return table[static_cast<int>(type)];
}

// A text field of a list item: absent and null give the empty text, other kinds fail.
std::optional<QString> textField(const ContactEntry::Json& item, const char* key)
{
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return QString();
    if (!it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// An absent field becomes null, so that a listed record carries both of its entries whatever the
// item held.
ContactEntry::Json fieldOrNull(const ContactEntry::Json& item, const char* key)
{
    const auto it = item.find(key);
    return it == item.end() ? ContactEntry::Json() : *it;
}

} // namespace

QString contactTypeLabel(ContactType type)
{
    return QString::fromLatin1(words(type).label);
}

QString contactTypeListingWord(ContactType type)
{
    return QString::fromLatin1(words(type).listing);
}

QString contactTypeSavingWord(ContactType type)
{
    return QString::fromLatin1(words(type).saving);
}

QString contactTypeName(ContactType type)
{
    return QString::fromLatin1(words(type).name);
}

QString contactTypeText(ContactType type)
{
    return QStringLiteral("ContactType.") + contactTypeName(type);
}

QString contactTypeIcon(ContactType type)
{
    return QString::fromLatin1(words(type).icon);
}

ContactType contactTypeFromWord(const QString& word)
{
    // Exact and case-sensitive: "Email" with a capital letter is a phone, as is any
    // word that the service may send and we do not know.
    if (word == QLatin1String("email")) return ContactType::email;
    if (word == QLatin1String("website")) return ContactType::website;
    if (word == QLatin1String("pc_pin") || word == QLatin1String("pcPin") ||
        word == QLatin1String("pincode"))
        return ContactType::pcPin;
    // Both the listing word "phone" and the saving word "phone_number" end here.
    return ContactType::phone;
}

// ---- ExtraDetails ------------------------------------------------------------------

ExtraDetails::Value ExtraDetails::valueOf(const Json& value)
{
    if (value.is_null()) return {};
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return {Kind::text, QByteArray(text.data(), qsizetype(text.size()))};
    }
    // The kind keeps a number apart from a text with the same characters: 42 is held as json and
    // "42" as text, both with the bytes 42, and jsonOf() gives each back as it came.
    return {Kind::json, QByteArray::fromStdString(value.dump())};
}

ExtraDetails::Json ExtraDetails::jsonOf(Kind kind, const QByteArray& bytes)
{
    switch (kind) {
    case Kind::null:
        return Json();
    case Kind::text:
        return Json(bytes.toStdString());
    case Kind::json:
        break;
    }
    // Written by dump() above from a value that parsed: it parses again, to the same value.
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

ExtraDetails::ExtraDetails(const Json& map)
{
    if (!map.is_object() || map.empty()) return;
    const auto first = map.begin();
    // The order of the keys is compared too. The same two keys the other way round take the
    // general path below, since the listed shape would write them back with "entity_id" first.
    if (map.size() == 2 && first.key() == "entity_id" && std::next(first).key() == "created_at") {
        *this = listed(first.value(), std::next(first).value());
        return;
    }
    _shape = Shape::other;
    // The whole map goes into this one member; _createdAt and both kinds keep their defaults and
    // are not read for this shape.
    _entityId = QByteArray::fromStdString(map.dump());
}

ExtraDetails ExtraDetails::listed(const Json& entityId, const Json& createdAt)
{
    return listed(valueOf(entityId), valueOf(createdAt));
}

ExtraDetails ExtraDetails::listed(Value entityId, Value createdAt)
{
    // Moving the bytes in keeps the caller's buffer, so records given copies of one QByteArray
    // share it. The Json overload builds new bytes for each text, so its records do not share
    // them.
    ExtraDetails details;
    details._shape = Shape::listed;
    details._entityKind = entityId.kind;
    details._entityId = std::move(entityId.bytes);
    details._createdKind = createdAt.kind;
    details._createdAt = std::move(createdAt.bytes);
    return details;
}

ExtraDetails::Json ExtraDetails::toJson() const
{
    switch (_shape) {
    case Shape::empty:
        break;
    case Shape::listed: {
        Json map = Json::object();
        map["entity_id"] = jsonOf(_entityKind, _entityId);
        map["created_at"] = jsonOf(_createdKind, _createdAt);
        return map;
    }
    case Shape::other:
        return jsonOf(Kind::json, _entityId);
    }
    return Json::object();
}

std::size_t ExtraDetails::size() const
{
    switch (_shape) {
    case Shape::empty:
        return 0;
    case Shape::listed:
        return 2;
    case Shape::other:
        break;
    }
    return toJson().size();
}

ExtraDetails::Json ExtraDetails::at(std::string_view key) const
{
    // The listed shape answers without building a map; the general shape parses its whole text
    // again on each call. A stored null and an unknown key look the same to the caller.
    if (_shape == Shape::listed) {
        if (key == "entity_id") return jsonOf(_entityKind, _entityId);
        if (key == "created_at") return jsonOf(_createdKind, _createdAt);
        return Json();
    }
    const Json map = toJson();
    const auto it = map.find(std::string(key));
    return it == map.end() ? Json() : *it;
}

// ---- ContactEntry ------------------------------------------------------------------

ContactEntry::ContactEntry(QString id_, ContactType type_, QString value_, bool isValid_,
                           ExtraDetails extraDetails_, QDateTime updatedAt_)
    : id(std::move(id_)), type(type_), value(std::move(value_)), isValid(isValid_),
      extraDetails(std::move(extraDetails_)), updatedAt(std::move(updatedAt_))
{
}

std::variant<ContactEntry, QString> ContactEntry::fromListItem(const Json& item,
                                                               const QDateTime& now)
{
    if (!item.is_object()) return QStringLiteral("a vault item is not a JSON object");
    const std::optional<QString> category = textField(item, "category");
    if (!category) return QStringLiteral("a vault item's \"category\" is not text");
    const std::optional<QString> title = textField(item, "title");
    if (!title) return QStringLiteral("a vault item's \"title\" is not text");

    const ContactType type = contactTypeFromWord(*category);
    QString value = *title;
    // A phone's dialling code is put before the number: code "+91" and title "5551234" give "+91
    // 5551234". Without a code the title stands alone.
    if (type == ContactType::phone) {
        if (const auto code = vault::textForm(vault::member(item, "phone_pincode")))
            value = *code + QLatin1Char(' ') + value;
    }
    const auto id = item.find("id");
    // Unlike "category" and "title", an id that is absent or has no text form does not reject the
    // item; it becomes the empty text.
    const QString idText = id == item.end() ? QString() : vault::textForm(&*id).value_or(QString());

    return ContactEntry(
        idText, type, value, true,
        ExtraDetails::listed(fieldOrNull(item, "entity_id"), fieldOrNull(item, "created_at")), now);
}

ContactEntry::Json ContactEntry::toJson() const
{
    // Microsecond digits would follow the milliseconds only when they are not zero; a
    // QDateTime keeps milliseconds only, so they are always zero and never written.
    const QString stamp =
        updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // An ordered object: the members are written in the order in which they are set here.
    Json json;
    json["id"] = id.toStdString();
    json["type"] = contactTypeName(type).toStdString();
    json["value"] = value.toStdString();
    json["countryCode"] = Json(); // never filled
    json["isValid"] = isValid;
    json["extraDetails"] = extraDetails.toJson();
    json["updatedAt"] = stamp.toStdString();
    return json;
}
