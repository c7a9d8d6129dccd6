#pragma once

#include "db/DataSourceChooser.h"

#include <QPointer>
#include <QWidget>

// The chooser of an "AS400" data source: a list of the DSNs the driver manager knows.
class CDataSourceDialog : public IDataSourceChooser
{
public:
    explicit CDataSourceDialog(QWidget *parent) : m_pParent(parent) {}
    std::optional<QString> ChooseDataSource(const QStringList &dataSources) override;

private:
    QPointer<QWidget> m_pParent;
};
