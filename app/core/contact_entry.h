#pragma once
// One vault record: an e-mail address, a phone number, a website or a PC pin that the
// user protects, as the vault service lists it or as the add/edit sheet saved it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The record kinds, in the order in which screens show them.
enum class ContactType : quint8 { email, phone, website, pcPin };

inline constexpr std::array<ContactType, 4> allContactTypes{
    ContactType::email, ContactType::phone, ContactType::website, ContactType::pcPin};

// "Email", "Phone", "Website", "PC Pin": the chip and segment labels.
QString contactTypeLabel(ContactType type);
// A PC pin is a secret: masked wherever it is shown until the user reveals it, and copied
// only through the secret clipboard.
inline bool isSecretKind(ContactType type)
{
    return type == ContactType::pcPin;
}
// The category word of the list query: "email", "phone", "website", "pc_pin".
QString contactTypeListingWord(ContactType type);
// The category word of a save: "email", "phone_number", "website", "pc_pin".
QString contactTypeSavingWord(ContactType type);
// The kind's name: "email", "phone", "website", "pcPin".
QString contactTypeName(ContactType type);
// "ContactType." followed by the name.
QString contactTypeText(ContactType type);
// The kind's icon under assets/icons: an at-sign, a mobile phone, a globe, a map pin.
QString contactTypeIcon(ContactType type);
// The kind a category word stands for; every word that is not another kind's is a phone.
ContactType contactTypeFromWord(const QString& word);

// The service data kept with a record besides its value. A record made from the vault list
// carries exactly "entity_id" and "created_at" as received; one made by the sheet carries the
// edited record's, or none. Held compactly (a vault may hold 100,000 records): no map per
// record, a text value kept as its bytes, and equal texts (the same creation time) shared.
class ExtraDetails
{
public:
    using Json = nlohmann::ordered_json;

    // No entries.
    ExtraDetails() = default;
    // Any map (an object; anything else counts as an empty one).
    ExtraDetails(const Json& map); // NOLINT: implicit, a map is what this holds
    // The two entries of a listed record, in this order: "entity_id", then "created_at".
    static ExtraDetails listed(const Json& entityId, const Json& createdAt);

    // The entries as a JSON object, in their order.
    Json toJson() const;
    std::string dump() const { return toJson().dump(); }
    std::size_t size() const;
    // The value under `key`; null when there is none.
    Json at(std::string_view key) const;

    // Building blocks for readers that do not hold a Json value: a value's kind and bytes.
    enum class Kind : quint8 { null, text, json };
    struct Value
    {
        Kind kind = Kind::null;
        QByteArray bytes; // the UTF-8 text, or the compact JSON text of another kind
    };
    static ExtraDetails listed(Value entityId, Value createdAt);
    // Whether the two hold their value in the same memory (equal texts are kept once).
    bool sharesCreatedAt(const ExtraDetails& other) const
    {
        return _createdAt.isSharedWith(other._createdAt);
    }
    bool sharesEntityId(const ExtraDetails& other) const
    {
        return _entityId.isSharedWith(other._entityId);
    }

private:
    enum class Shape : quint8 { empty, listed, other };
    static Value valueOf(const Json& value);
    static Json jsonOf(Kind kind, const QByteArray& bytes);

    QByteArray _entityId; // Shape::other: the whole map as compact JSON text
    QByteArray _createdAt;
    Shape _shape = Shape::empty;
    Kind _entityKind = Kind::null;
    Kind _createdKind = Kind::null;
};

// A phone's dialling code lives in `value`; this field is declared and never filled, so it
// takes no room in the record.
struct AbsentText
{
    constexpr bool has_value() const { return false; }
    constexpr explicit operator bool() const { return false; }
    QString value_or(const QString& fallback) const { return fallback; }
};

// A value: every field is set when the record is made and never changed afterwards.
class ContactEntry
{
public:
    using Json = nlohmann::ordered_json;

    // `updatedAt` is when the record was read or saved, in local time.
    ContactEntry(QString id, ContactType type, QString value, bool isValid,
                 ExtraDetails extraDetails, QDateTime updatedAt);

    // One element of the vault list's "data" array, or why it cannot be a record (an
    // element that is not an object, or a "category" or "title" that is not text).
    static std::variant<ContactEntry, QString> fromListItem(const Json& item, const QDateTime& now);

    // "id", "type", "value", "countryCode", "isValid", "extraDetails", "updatedAt".
    Json toJson() const;

    QString id;
    ContactType type;
    QString value;
    [[no_unique_address]] AbsentText countryCode; // never filled: a phone's code lives in `value`
    bool isValid;
    ExtraDetails extraDetails;
    QDateTime updatedAt;
};
