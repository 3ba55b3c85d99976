#include "core/vault_list.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vault {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// One field of an item, as the general path reads it. `other`: a kind that only the general
// path reads (a fraction, an exponent, an object, an array), or a failure it must word.
enum class Field { absent, null, text, number, boolean, other };

struct Read
{
    Field field = Field::absent;
    std::string_view text; // Field::text
    std::string number;    // Field::number and Field::boolean: the JSON text
};

Read read(const element& value)
{
    Read r;
    switch (value.type()) {
    case element_type::NULL_VALUE:
        r.field = Field::null;
        break;
    case element_type::STRING:
        r.field = Field::text;
        r.text = value.get_string().value_unsafe();
        break;
    case element_type::INT64:
        r.field = Field::number;
        r.number = std::to_string(value.get_int64().value_unsafe());
        break;
    case element_type::UINT64:
        r.field = Field::number;
        r.number = std::to_string(value.get_uint64().value_unsafe());
        break;
    case element_type::BOOL:
        r.field = Field::boolean;
        r.number = value.get_bool().value_unsafe() ? "true" : "false";
        break;
    default:
        r.field = Field::other;
    }
    return r;
}

ContactType typeOf(std::string_view word)
{
    if (word == "email") return ContactType::email;
    if (word == "website") return ContactType::website;
    if (word == "pc_pin" || word == "pcPin" || word == "pincode") return ContactType::pcPin;
    return ContactType::phone;
}

// The text form of a read field (textForm()): a string as it is, a number or boolean as
// its JSON text; absent or null: none.
std::optional<std::string_view> textOf(const Read& r)
{
    if (r.field == Field::text) return r.text;
    if (r.field == Field::number || r.field == Field::boolean) return std::string_view(r.number);
    return std::nullopt;
}

// Equal texts (every record made in the same second has the same creation time) are kept
// once. The views point into the parser's document, which outlives this.
class SharedTexts
{
public:
    QByteArray get(std::string_view text)
    {
        if (auto it = m_seen.find(text); it != m_seen.end()) return it->second;
        QByteArray bytes(text.data(), qsizetype(text.size()));
        if (m_seen.size() < 4096) m_seen.emplace(text, bytes);
        return bytes;
    }

private:
    std::unordered_map<std::string_view, QByteArray> m_seen;
};

// `shared`: null for texts that are rarely equal (entity ids).
std::optional<ExtraDetails::Value> extraOf(const Read& r, SharedTexts* shared)
{
    switch (r.field) {
    case Field::absent:
    case Field::null:
        return ExtraDetails::Value{};
    case Field::text:
        return ExtraDetails::Value{ExtraDetails::Kind::text,
                                   shared ? shared->get(r.text)
                                          : QByteArray(r.text.data(), qsizetype(r.text.size()))};
    case Field::number:
    case Field::boolean:
        return ExtraDetails::Value{ExtraDetails::Kind::json, QByteArray::fromStdString(r.number)};
    case Field::other:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<RecordList> readRecordListQuickly(Reply& reply, const QDateTime& now)
{
    if (!reply.arrived() || reply.parsed || reply.status != 200 || !readsAsUtf8(reply.contentType))
        return std::nullopt;

    QByteArray& body = reply.body;
    // The parser reads a little past the end; room for that is made in place.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    simdjson::dom::parser parser;
    // The same nesting cap as the general path: a deeper reply fails here and is worded there.
    if (parser.allocate(std::max<size_t>(size_t(body.size()), 64), size_t(maxReplyDepth)))
        return std::nullopt;
    element root;
    if (parser.parse(reinterpret_cast<const uint8_t*>(body.constData()), size_t(body.size()), false)
            .get(root))
        return std::nullopt;
    simdjson::dom::object envelope;
    if (root.get_object().get(envelope)) return std::nullopt;

    // A key given twice counts by its last value, as in the general parser.
    std::optional<element> success, data;
    for (const auto field : envelope) {
        if (field.key == "success")
            success = field.value;
        else if (field.key == "data")
            data = field.value;
    }
    std::string_view flag;
    if (!success || success->get_string().get(flag) || flag != "1") return std::nullopt;
    simdjson::dom::array items;
    if (!data || data->get_array().get(items)) return std::nullopt;

    RecordList list;
    list.verdict.outcome = Outcome::Success;
    list.entries.reserve(items.size());
    SharedTexts shared;
    std::string valueBytes;
    for (const element item : items) {
        simdjson::dom::object object;
        if (item.get_object().get(object)) return std::nullopt;
        element category, title, pincode, id, entityId, createdAt;
        bool has[6] = {};
        for (const auto field : object) {
            const std::string_view key = field.key;
            if (key == "category")
                category = field.value, has[0] = true;
            else if (key == "title")
                title = field.value, has[1] = true;
            else if (key == "phone_pincode")
                pincode = field.value, has[2] = true;
            else if (key == "id")
                id = field.value, has[3] = true;
            else if (key == "entity_id")
                entityId = field.value, has[4] = true;
            else if (key == "created_at")
                createdAt = field.value, has[5] = true;
        }
        const Read kind = has[0] ? read(category) : Read{};
        const Read name = has[1] ? read(title) : Read{};
        // Only text or nothing may name the kind and the value; the general path words why not.
        if (kind.field != Field::absent && kind.field != Field::null && kind.field != Field::text)
            return std::nullopt;
        if (name.field != Field::absent && name.field != Field::null && name.field != Field::text)
            return std::nullopt;
        const ContactType type = typeOf(kind.text);

        valueBytes.clear();
        if (type == ContactType::phone && has[2]) {
            const Read code = read(pincode);
            if (code.field == Field::other) return std::nullopt;
            if (const auto text = textOf(code)) {
                valueBytes.append(*text);
                valueBytes.push_back(' ');
            }
        }
        valueBytes.append(name.text);

        QString idText;
        if (has[3]) {
            const Read idField = read(id);
            if (idField.field == Field::other) return std::nullopt;
            if (const auto text = textOf(idField))
                idText = QString::fromUtf8(text->data(), qsizetype(text->size()));
        }
        const auto entity = extraOf(has[4] ? read(entityId) : Read{}, nullptr);
        const auto created = extraOf(has[5] ? read(createdAt) : Read{}, &shared);
        if (!entity || !created) return std::nullopt;

        list.entries.emplace_back(
            std::move(idText), type,
            QString::fromUtf8(valueBytes.data(), qsizetype(valueBytes.size())), true,
            ExtraDetails::listed(*entity, *created), now);
    }
    return list;
}

RecordList readRecordListGenerally(Reply reply, const QDateTime& now)
{
    if (reply.arrived() && !reply.parsed)
        reply = makeReply(reply.status, reply.contentType, reply.body);
    RecordList list;
    list.verdict = judgeVaultList(std::move(reply));
    if (list.verdict.outcome != Outcome::Success) return list;
    const Json payload = std::exchange(list.verdict.payload, Json());
    list.entries.reserve(payload.size());
    for (const Json& item : payload) {
        auto mapped = ContactEntry::fromListItem(item, now);
        if (auto* why = std::get_if<QString>(&mapped)) {
            list.entries.clear();
            list.verdict.outcome = Outcome::Failure;
            list.verdict.message = QStringLiteral("Network error: ") + *why;
            return list;
        }
        list.entries.push_back(std::get<ContactEntry>(std::move(mapped)));
    }
    return list;
}

RecordList readRecordList(Reply reply, const QDateTime& now)
{
    if (auto quick = readRecordListQuickly(reply, now)) return std::move(*quick);
    return readRecordListGenerally(std::move(reply), now);
}

} // namespace vault
