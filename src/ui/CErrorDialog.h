#pragma once

#include "checksum/ItemInfo.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QTreeView>

#include <memory>
#include <vector>

class CChecksumEngine;

// The rows of the error list: one record each, owned here.
class CErrorListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes the records, sorted by name without regard to ASCII letter case.
    void SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records);
    const tagITEMINFO *Record(int row) const;

private:
    std::vector<std::unique_ptr<tagITEMINFO>> m_records;
};

// The list of the error dialog; Ctrl+A selects every row.
class CErrorList : public QTreeView
{
    Q_OBJECT
public:
    explicit CErrorList(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_nStatusWidth;
};

// "Prüfsummenfehler": every guarded file in error and every stored row whose file is
// gone, for the whole script tree. Reads only; asks for no login.
class CErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CErrorDialog(CChecksumEngine *engine, QWidget *parent = nullptr);

    // Builds the list (with a progress display on long work) and shows the dialog.
    int DoModal();
    // Builds the list without showing anything; what DoModal does first.
    void OnInitDialog();

    CErrorList *List() const { return m_list; }
    CErrorListModel *Model() const { return m_model; }

    CChecksumEngine *m_pEngine;

    // Tests: DoModal builds the list but returns at once instead of showing it.
    static void SetSkipExec(bool skip);

private:
    CErrorList *m_list;
    CErrorListModel *m_model;
};
