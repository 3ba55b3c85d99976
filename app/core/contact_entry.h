#pragma once
// One vault record: an e-mail address, a phone number, a website or a PC pin that the
// user protects, as the vault service lists it or as the add/edit sheet saved it.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <variant>

// The record kinds, in the order in which screens show them.
enum class ContactType { email, phone, website, pcPin };

inline constexpr std::array<ContactType, 4> allContactTypes{
    ContactType::email, ContactType::phone, ContactType::website, ContactType::pcPin};

// "Email", "Phone", "Website", "PC Pin": the chip and segment labels.
QString contactTypeLabel(ContactType type);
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

// A value: every field is set when the record is made and never changed afterwards.
class ContactEntry
{
public:
    using Json = nlohmann::ordered_json;

    // `updatedAt` is when the record was read or saved, in local time.
    ContactEntry(QString id, ContactType type, QString value, bool isValid, Json extraDetails,
                 QDateTime updatedAt);

    // One element of the vault list's "data" array, or why it cannot be a record (an
    // element that is not an object, or a "category" or "title" that is not text).
    static std::variant<ContactEntry, QString> fromListItem(const Json& item, const QDateTime& now);

    // "id", "type", "value", "countryCode", "isValid", "extraDetails", "updatedAt".
    Json toJson() const;

    QString id;
    ContactType type;
    QString value;
    std::optional<QString> countryCode; // never filled: a phone's code lives in `value`
    bool isValid;
    Json extraDetails; // an object
    QDateTime updatedAt;
};
