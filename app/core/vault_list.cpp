#include "core/vault_list.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vault {

namespace {

namespace od = simdjson::ondemand;

// One field of an item, as the general path reads it. `other`: a kind that only the general
// path reads (a fraction, an exponent, an object, an array), or a failure it must word.
enum class Field { absent, null, text, number, boolean, other };

struct Read
{
    Field field = Field::absent;
    std::string_view text; // Field::text: in the parser's buffer, valid while it lives
    std::string number;    // Field::number and Field::boolean: the JSON text
};

// A member of an object as its field and key (escapes resolved); false when it is malformed.
bool memberOf(simdjson::simdjson_result<od::field> member, od::field* field, std::string_view* key)
{
    return !std::move(member).get(*field) && !field->unescaped_key().get(*key);
}

// Whether every item of the object or array (`Container`) in `value` passes `each`, with the
// container itself one level below `depth` and no deeper than the general parser's cap.
template <typename Container, typename Each> bool everyItem(od::value value, int depth, Each each)
{
    if (depth + 1 > maxReplyDepth) return false;
    Container container;
    if (value.get(container)) return false;
    for (auto item : container)
        if (!each(std::move(item))) return false;
    return true;
}

// Whether `value` and everything in it is well-formed JSON, no deeper than the general
// parser's cap. The fast reader skips nothing unread: a malformed member that nobody looks
// at must still send the reply down the general path, which words it.
bool wellFormed(od::value value, int depth)
{
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::object:
        return everyItem<od::object>(value, depth, [depth](auto member) {
            od::field field;
            std::string_view key;
            return memberOf(std::move(member), &field, &key) &&
                   wellFormed(field.value(), depth + 1);
        });
    case od::json_type::array:
        return everyItem<od::array>(value, depth, [depth](auto element) {
            od::value item;
            return !std::move(element).get(item) && wellFormed(item, depth + 1);
        });
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::number: {
        od::number number;
        return !value.get_number().get(number);
    }
    case od::json_type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool null = false;
        return !value.is_null().get(null) && null;
    }
    }
    return false;
}

// Reads one field's value; false when it is malformed. A value of a kind that the list
// never takes (an object, an array, a fraction) is checked and read as Field::other.
bool read(od::value value, int depth, Read* out)
{
    *out = Read{};
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::null: {
        bool null = false;
        if (value.is_null().get(null) || !null) return false;
        out->field = Field::null;
        return true;
    }
    case od::json_type::string:
        out->field = Field::text;
        return !value.get_string().get(out->text);
    case od::json_type::number: {
        od::number number;
        if (value.get_number().get(number)) return false;
        if (number.is_int64())
            out->number = std::to_string(number.get_int64());
        else if (number.is_uint64())
            out->number = std::to_string(number.get_uint64());
        out->field = out->number.empty() ? Field::other : Field::number;
        return true;
    }
    case od::json_type::boolean: {
        bool flag = false;
        if (value.get_bool().get(flag)) return false;
        out->field = Field::boolean;
        out->number = flag ? "true" : "false";
        return true;
    }
    case od::json_type::object:
    case od::json_type::array:
        out->field = Field::other;
        return wellFormed(value, depth);
    }
    return false;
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

QString qstringOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Equal texts (every record made in the same second has the same creation time) are kept
// once. The views point into the parser's buffer, which outlives this.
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

// The members of one item that make a record, each by its last value.
struct Item
{
    Read category, title, pincode, id, entityId, createdAt;
};

// Reads one item of "data" (an object at `depth`); false when the general path must take the
// reply.
bool readItem(od::value value, int depth, Item* item)
{
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto member : object) {
        od::field field;
        std::string_view key;
        if (!memberOf(std::move(member), &field, &key)) return false;
        Read* slot = nullptr;
        if (key == "category")
            slot = &item->category;
        else if (key == "title")
            slot = &item->title;
        else if (key == "phone_pincode")
            slot = &item->pincode;
        else if (key == "id")
            slot = &item->id;
        else if (key == "entity_id")
            slot = &item->entityId;
        else if (key == "created_at")
            slot = &item->createdAt;
        if (slot ? !read(field.value(), depth + 1, slot) : !wellFormed(field.value(), depth + 1))
            return false;
    }
    return true;
}

// The record an item stands for, as ContactEntry::fromListItem() makes it; nothing when the
// general path must word why it cannot be one.
std::optional<ContactEntry> recordOf(const Item& item, const QDateTime& now, SharedTexts* shared,
                                     std::string* scratch)
{
    const auto textOrNothing = [](const Read& r) {
        return r.field == Field::absent || r.field == Field::null || r.field == Field::text;
    };
    // Only text or nothing may name the kind and the value; the general path words why not.
    if (!textOrNothing(item.category) || !textOrNothing(item.title)) return std::nullopt;
    if (item.pincode.field == Field::other || item.id.field == Field::other) return std::nullopt;
    const ContactType type = typeOf(item.category.text);

    QString value;
    const auto code = type == ContactType::phone ? textOf(item.pincode) : std::nullopt;
    if (code) {
        scratch->assign(*code);
        scratch->push_back(' ');
        scratch->append(item.title.text);
        value = qstringOf(*scratch);
    } else {
        value = qstringOf(item.title.text);
    }
    const auto id = textOf(item.id);
    auto entity = extraOf(item.entityId, nullptr);
    auto created = extraOf(item.createdAt, shared);
    if (!entity || !created) return std::nullopt;
    return ContactEntry(id ? qstringOf(*id) : QString(), type, std::move(value), true,
                        ExtraDetails::listed(std::move(*entity), std::move(*created)), now);
}

} // namespace

std::optional<RecordList> readRecordListQuickly(Reply& reply, const QDateTime& now)
{
    if (!reply.arrived() || reply.parsed || reply.status != 200 || !readsAsUtf8(reply.contentType))
        return std::nullopt;

    QByteArray& body = reply.body;
    // A byte order mark is the general path's to judge.
    if (body.startsWith("\xef\xbb\xbf")) return std::nullopt;
    // The parser reads a little past the end; room for that is made in place.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    od::parser parser;
    od::document document;
    // The room made above, counted from the data: capacity() may include space before it.
    const size_t room = size_t(body.size()) + simdjson::SIMDJSON_PADDING;
    if (parser.iterate(body.constData(), size_t(body.size()), room).get(document))
        return std::nullopt;
    od::object envelope;
    if (document.get_object().get(envelope)) return std::nullopt;

    // A key given twice counts by its last value, as in the general parser.
    RecordList list;
    std::string_view flag;
    bool successIsText = false, dataIsList = false;
    SharedTexts shared;
    std::string scratch;
    for (auto member : envelope) {
        od::field field;
        std::string_view key;
        if (!memberOf(std::move(member), &field, &key)) return std::nullopt;
        od::value value = field.value();
        if (key == "success") {
            od::json_type type;
            if (value.type().get(type)) return std::nullopt;
            successIsText = type == od::json_type::string;
            if (successIsText ? bool(value.get_string().get(flag)) : !wellFormed(value, 1))
                return std::nullopt;
        } else if (key == "data") {
            od::json_type type;
            if (value.type().get(type)) return std::nullopt;
            list.entries.clear();
            dataIsList = type == od::json_type::array;
            if (!dataIsList) {
                if (!wellFormed(value, 1)) return std::nullopt;
                continue;
            }
            od::array items;
            // Counting first is a quick pass over the parser's index; growing the vector
            // instead would move every record several times and leave a quarter unused.
            size_t count = 0;
            if (value.get_array().get(items) || items.count_elements().get(count))
                return std::nullopt;
            list.entries.reserve(count);
            for (auto element : items) {
                od::value itemValue;
                Item item;
                if (std::move(element).get(itemValue) || !readItem(itemValue, 2, &item))
                    return std::nullopt;
                auto record = recordOf(item, now, &shared, &scratch);
                if (!record) return std::nullopt;
                list.entries.push_back(std::move(*record));
            }
        } else if (!wellFormed(value, 1)) {
            return std::nullopt;
        }
    }
    // Bytes after the envelope: the iterator must have reached the end.
    const char* rest = nullptr;
    if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    if (!successIsText || flag != "1" || !dataIsList) return std::nullopt;
    list.verdict.outcome = Outcome::Success;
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
