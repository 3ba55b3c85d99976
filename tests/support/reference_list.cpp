/*
 * Builds a list reply in memory as compact JSON, one object per record inside a fixed envelope.
 * The entity ids are random UUIDs, so two calls with the same count differ in content, while a
 * count of zero or less gives an empty data array.
 */
#include "reference_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace testsupport {

QByteArray referenceVaultList(int count)
{
    const QString categories[] = {QStringLiteral("email"), QStringLiteral("phone_number"),
                                  QStringLiteral("website"), QStringLiteral("pc_pin")};
    QJsonArray items;
    for (int i = 1; i <= count; ++i) {
        // Counting starts at 1, so record 1 is a phone_number, record 3 a pc_pin and record 4,
        // with 4 % 4 = 0, the first email.
        const QString& category = categories[i % 4];
        const bool phone = category == QLatin1String("phone_number");
        items.append(QJsonObject{
            {QStringLiteral("id"), i},
            {QStringLiteral("category"), category},
            {QStringLiteral("title"),
             QStringLiteral("user%1@example.org").arg(i, 6, 10, QLatin1Char('0'))},
            {QStringLiteral("phone_pincode"),
             phone ? QJsonValue(QStringLiteral("+44")) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("entity_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("created_at"), QStringLiteral("2025-03-01T10:15:00Z")}});
    }
    const QJsonObject envelope{{QStringLiteral("success"), QStringLiteral("1")},
                               {QStringLiteral("status"), true},
                               {QStringLiteral("message"), QStringLiteral("Vault records loaded.")},
                               {QStringLiteral("data"), items}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

} // namespace testsupport
