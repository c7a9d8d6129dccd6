#include "cli/JsonReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString JsonReport::ToJson() const
{
    QJsonObject object{{QStringLiteral("version"), kVersion},
                       {QStringLiteral("exitCode"), exitCode}};
    if (errors) {
        QJsonArray list;
        for (const Entry &e : *errors) {
            list.append(QJsonObject{{QStringLiteral("name"), e.name},
                                    {QStringLiteral("status"), e.status}});
        }
        object.insert(QStringLiteral("errors"), list);
    }
    if (warnings) {
        QJsonArray list;
        for (const Warning &w : *warnings) {
            list.append(QJsonObject{{QStringLiteral("name"), w.name},
                                    {QStringLiteral("reason"), w.reason}});
        }
        object.insert(QStringLiteral("warnings"), list);
    }
    if (!failure.isEmpty()) {
        object.insert(QStringLiteral("failure"), failure);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}
