#pragma once

#include "checksum/ItemInfo.h"
#include "config/PathForms.h"
#include "engine/StatusFiller.h"
#include "ui/ItemColumns.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

// The rows of the file list: owns one record per row, forms the cell texts when they are
// painted, and has their statuses worked out in the background (its own CStatusFiller).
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

    // A guarded file whose status is still being worked out.
    static constexpr int kStatusPending = 100;

    // The listed files by status, for the status bar.
    struct Counts
    {
        int files = 0;
        int ok = 0;
        int modified = 0;
        int noChecksum = 0;
        int missing = 0;
        int unknown = 0;
        int unsigned_ = 0; // "Ok" by the row, but no signed record names it
        int pending = 0;
    };

    explicit CFileListModel(QObject *parent = nullptr);
    ~CFileListModel() override;
    CFileListModel(const CFileListModel &) = delete;
    CFileListModel &operator=(const CFileListModel &) = delete;
    CFileListModel(CFileListModel &&) = delete;
    CFileListModel &operator=(CFileListModel &&) = delete;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Rows are dragged out as copies of their files (file URLs).
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    // The files for another program: URLs by the bytes of the names, and the list that
    // desktop file managers read from the clipboard.
    static QMimeData *FileMimeData(const QStringList &files);
    // The folder of the rows, for the paths of dragged rows.
    void SetDirectory(const QString &directory) { m_strDirectory = directory; }
    const QString &Directory() const { return m_strDirectory; }

    // Always ascending, whatever the order asked for; equal rows keep no defined order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces all rows by the records (which the model then owns), sorted by name.
    // Statuses handed over later name their record by its place in `records`.
    void SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records);
    // Starts working out the statuses of `names` (files of the folder) in the
    // background; `indices` as for CStatusFiller::Start. What `context` points to must
    // outlive the fill. A fill in progress gives way.
    void Fill(const CEngineContext &context, const QStringList &names,
              std::vector<qsizetype> indices = {});
    // A fill's statuses are still to come.
    bool IsFilling() const { return m_bFilling; }
    // Fills in sizes, times and statuses as they come; once none is pending, a list
    // sorted by one of them is sorted again.
    void ApplyStatuses(const CStatusFiller::Batch &batch);
    Counts StatusCounts() const;
    // The place of each name among the records as they were read (what statuses are
    // handed over with); -1 for a name that is not listed.
    std::vector<qsizetype> LoadIndices(const QStringList &names) const;
    bool HasPending() const { return m_nPending > 0; }
    int SortColumn() const { return m_nSortColumn; }
    void Clear();
    const tagITEMINFO *Record(int row) const;

    // The code page that shows names that are not UTF-8.
    void SetCodePage(const CCodePage &codePage) { m_pCodePage = &codePage; }

    // The row of the column's table (header, alignment, width, text, order).
    static const CItemColumn &ColumnInfo(int column);
    // Texts of a cell, as the list shows them.
    static QString CellText(const tagITEMINFO &item, int column,
                            const CCodePage &codePage = PathForms::DefaultCodePage());
    // The sort rule: negative, zero or positive.
    static int CompareItems(const tagITEMINFO &a, const tagITEMINFO &b, int column,
                            const CCodePage &codePage = PathForms::DefaultCodePage());

signals:
    // No status is pending any more.
    void StatusesComplete();
    // A batch of a fill was applied (the counts changed), or the fill ended.
    void StatusesArrived();

private:
    void OnBatch(quint64 fill, const CStatusFiller::Batch &batch, bool last);
    void ApplyFacts(const std::vector<CStatusFiller::Facts> &facts);
    int RowOf(const tagITEMINFO *record);

    std::vector<std::unique_ptr<tagITEMINFO>> m_records;
    std::vector<tagITEMINFO *> m_loadOrder;  // the records in the order they were read
    QHash<const tagITEMINFO *, int> m_rowOf; // filled on demand, cleared on each reorder
    int m_nPending = 0;
    int m_nFactsPending = 0; // records whose size and time are still to come
    int m_nSortColumn = ColName;
    QString m_strDirectory;
    const CCodePage *m_pCodePage = &PathForms::DefaultCodePage();
    quint64 m_nFill = 0; // the fill whose batches count
    bool m_bFilling = false;
    std::unique_ptr<CStatusFiller> m_filler; // last: its thread ends before the rows go
};
