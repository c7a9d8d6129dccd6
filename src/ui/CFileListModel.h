#pragma once

#include "checksum/ItemInfo.h"
#include "config/PathForms.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

// The rows of the file list: owns one record per row and forms the cell texts when
// they are painted.
class CFileListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColName,
        ColSize,
        ColTime,
        ColStatus,
        ColRecorder,
        ColumnCount
    };

    explicit CFileListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Always ascending, whatever the order asked for; equal rows keep no defined order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces all rows by the records (which the model then owns), sorted by name.
    void SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records);
    void Clear();
    const tagITEMINFO *Record(int row) const;

    // The code page that shows names that are not UTF-8.
    void SetCodePage(const CCodePage &codePage) { m_pCodePage = &codePage; }

    // Texts of a cell, as the list shows them.
    static QString CellText(const tagITEMINFO &item, int column,
                            const CCodePage &codePage = PathForms::DefaultCodePage());
    // The sort rule: negative, zero or positive.
    static int CompareItems(const tagITEMINFO &a, const tagITEMINFO &b, int column,
                            const CCodePage &codePage = PathForms::DefaultCodePage());

private:
    std::vector<std::unique_ptr<tagITEMINFO>> m_records;
    const CCodePage *m_pCodePage = &PathForms::DefaultCodePage();
};
