/*
 * Turns the result of a check into one compact JSON object with a line end. Fields that were not
 * reached or have nothing to say are left out, so a reader can tell "no list was made" from "the
 * list is empty".
 */
#include "cli/JsonReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Each of `items` as an object of two named texts.
template<typename Item>
QJsonArray Pairs(const std::vector<Item> &items, const QString &first, QString Item::*firstField,
                 const QString &second, QString Item::*secondField)
{
    QJsonArray list;
    for (const Item &item : items) {
        list.append(QJsonObject{{first, item.*firstField}, {second, item.*secondField}});
    }
    return list;
}

} // namespace

QString JsonReport::ToJson() const
{
    // These four are written in every case, even for a failed run. The duration is scaled, rounded
    // and scaled back: 1.23456 becomes 1234.56, then 1235, then 1.235.
    QJsonObject object{
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("exitCode"), exitCode},
        {QStringLiteral("startedAt"), startedAt},
        // to the millisecond
        {QStringLiteral("durationSeconds"), std::round(durationSeconds * 1000) / 1000}};
    if (!installation.isEmpty()) {
        object.insert(QStringLiteral("installation"), installation);
    }
    // Tests whether there is a value, not whether it is nonzero: a count of 0 is still written.
    if (files) {
        object.insert(QStringLiteral("files"), *files);
    }
    if (errors) {
        QJsonArray list = Pairs(*errors, QStringLiteral("name"), &Entry::name,
                                QStringLiteral("status"), &Entry::status);
        // Pairs keeps the order, so index i is the same file in `list` and in `errors`.
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (const QString &reason = (*errors)[static_cast<std::size_t>(i)].reason;
                !reason.isEmpty()) {
                // toObject() returns a copy; without the assignment back the reason would be lost.
                QJsonObject entry = list[i].toObject();
                entry.insert(QStringLiteral("reason"), reason);
                list[i] = entry;
            }
        }
        object.insert(QStringLiteral("errors"), list);
    }
    if (warnings) {
        object.insert(QStringLiteral("warnings"),
                      Pairs(*warnings, QStringLiteral("name"), &Warning::name,
                            QStringLiteral("reason"), &Warning::reason));
    }
    if (!signatures.isEmpty()) {
        object.insert(QStringLiteral("signatures"), signatures);
    }
    if (!notices.isEmpty()) {
        object.insert(QStringLiteral("notices"), QJsonArray::fromStringList(notices));
    }
    if (!failure.isEmpty()) {
        object.insert(QStringLiteral("failure"), failure);
    }
    // Compact output has no line breaks and those within texts are escaped, so the one added here
    // ends the record.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}
