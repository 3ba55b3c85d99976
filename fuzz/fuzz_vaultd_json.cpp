// The service's JSON body reader (record create and change).
//
// What must hold: a refused body says why; an accepted one names one of the four saving
// words, a title that is not blank, fields of at most 4 KiB; and the fields written out
// again as JSON read back the same.

#include "fuzz_check.h"

#include "form_parser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vaultd::RecordBodyResult parsed = vaultd::parseRecordBody(fuzz::bytes(data, size));
    if (!parsed.record) {
        FUZZ_CHECK(!parsed.error.isEmpty());
        return 0;
    }
    const vaultd::RecordBody& record = *parsed.record;
    static const QStringList words = {"email", "phone_number", "website", "pc_pin"};
    FUZZ_CHECK(words.contains(record.category));
    FUZZ_CHECK(!record.title.trimmed().isEmpty());
    FUZZ_CHECK(record.title.toUtf8().size() <= vaultd::kMaxFieldBytes);
    FUZZ_CHECK(!record.phonePincode ||
               record.phonePincode->toUtf8().size() <= vaultd::kMaxFieldBytes);

    QJsonObject object{{"category", record.category}, {"title", record.title}};
    if (record.phonePincode) object.insert("phone_pincode", *record.phonePincode);
    const vaultd::RecordBodyResult again =
        vaultd::parseRecordBody(QJsonDocument(object).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again.record);
    FUZZ_CHECK(again.record->category == record.category && again.record->title == record.title &&
               again.record->phonePincode == record.phonePincode);
    return 0;
}
