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
    return ContactType::phone;
}

ContactEntry::ContactEntry(QString id_, ContactType type_, QString value_, bool isValid_,
                           Json extraDetails_, QDateTime updatedAt_)
    : id(std::move(id_)), type(type_), value(std::move(value_)), isValid(isValid_),
      extraDetails(extraDetails_.is_object() ? std::move(extraDetails_) : Json::object()),
      updatedAt(std::move(updatedAt_))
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
    if (type == ContactType::phone) {
        if (const auto code = vault::textForm(vault::member(item, "phone_pincode")))
            value = *code + QLatin1Char(' ') + value;
    }
    const auto id = item.find("id");
    const QString idText = id == item.end() ? QString() : vault::textForm(&*id).value_or(QString());

    Json extra = Json::object();
    extra["entity_id"] = fieldOrNull(item, "entity_id");
    extra["created_at"] = fieldOrNull(item, "created_at");
    return ContactEntry(idText, type, value, true, std::move(extra), now);
}

ContactEntry::Json ContactEntry::toJson() const
{
    // Microsecond digits would follow the milliseconds only when they are not zero; a
    // QDateTime keeps milliseconds only, so they are always zero and never written.
    const QString stamp =
        updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    Json json;
    json["id"] = id.toStdString();
    json["type"] = contactTypeName(type).toStdString();
    json["value"] = value.toStdString();
    json["countryCode"] = countryCode ? Json(countryCode->toStdString()) : Json();
    json["isValid"] = isValid;
    json["extraDetails"] = extraDetails;
    json["updatedAt"] = stamp.toStdString();
    return json;
}
