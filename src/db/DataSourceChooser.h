#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Lets the user pick the ODBC data source of an "AS400" installation, in place of the
// driver manager's prompt. The program gives it a dialog; no chooser means no window.
class IDataSourceChooser
{
public:
    virtual ~IDataSourceChooser() = default;
    // The chosen name, or nullopt when the user cancelled.
    virtual std::optional<QString> ChooseDataSource(const QStringList &dataSources) = 0;
};
