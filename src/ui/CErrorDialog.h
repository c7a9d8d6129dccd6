#pragma once

#include "checksum/ItemInfo.h"
#include "engine/ErrorScan.h"
#include "engine/FileOperations.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QStringList>
#include <QTreeView>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class CChecksumEngine;
class QMenu;
class QProgressBar;
class QPushButton;

// The rows of the error list: one record each, owned here.
class CErrorListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColName,
        ColStatus,
        ColumnCount
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes the records, sorted by name without regard to ASCII letter case.
    void SetRecords(std::vector<std::unique_ptr<tagITEMINFO>> records);
    const tagITEMINFO *Record(int row) const;
    // What is wrong with the row's file: STATUS_MODIFIED, STATUS_NO_CHECKSUM or
    // STATUS_FILE_MISSING; STATUS_NONE for no row.
    int Kind(int row) const;

private:
    std::vector<std::unique_ptr<tagITEMINFO>> m_records;
};

// The list of the error dialog; Ctrl+A selects every row, Ctrl+C and Enter are passed
// on to the dialog.
class CErrorList : public QTreeView
{
    Q_OBJECT
public:
    explicit CErrorList(QWidget *parent = nullptr);

signals:
    void CopyRequested();
    void RowChosen(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FitColumns();

    std::array<int, 2> m_widths{}; // name, status
    std::array<int, 2> m_minimum{};
    std::array<bool, 2> m_byHand{}; // set by the user's hand
    bool m_bFitting = false;
};

// "Prüfsummenfehler": every guarded file in error and every stored row whose file is
// gone, for the whole script tree. The list is built in the background while the dialog
// is already open. A row leads to its file (Enter, double-click); the list can be copied
// and saved as CSV. With the file operations, a logged-in user confirms deletions and
// records checksums of the selected rows; the list is built again after it.
class CErrorDialog : public QDialog, public IOperationsHost
{
    Q_OBJECT
public:
    // Without the file operations the dialog only shows.
    explicit CErrorDialog(CChecksumEngine *engine, QWidget *parent = nullptr);
    CErrorDialog(CChecksumEngine *engine, CFileOperations *operations, QWidget *parent = nullptr);
    ~CErrorDialog() override;
    CErrorDialog(const CErrorDialog &) = delete;
    CErrorDialog &operator=(const CErrorDialog &) = delete;
    CErrorDialog(CErrorDialog &&) = delete;
    CErrorDialog &operator=(CErrorDialog &&) = delete;

    // Starts building the list and shows the dialog.
    int DoModal();
    // Starts building the list without showing anything; what DoModal does first.
    void OnInitDialog();
    // The list is being built.
    bool IsLoading() const { return m_bLoading; }

    CErrorList *List() const { return m_list; }
    CErrorListModel *Model() const { return m_model; }

    // The native absolute path of the row's file ("" for no row). A missing file keeps
    // the stored spelling where no folder of that name is left.
    QString NativePath(int row) const;
    // Emits ShowFile for the row and closes the dialog.
    void OnShowRow(int row);
    // The selected rows in list order, tab-separated under a header line.
    QString SelectionText() const;
    void OnCopy();
    // Every row as CSV: ';' between fields, CRLF line ends, RFC 4180 quoting.
    QString CsvText() const;
    // Asks for a file name and writes the CSV there (UTF-8 with byte order mark, so that
    // spreadsheet programs do not take it for a legacy code page); false when cancelled
    // or failed, a failure reported.
    bool OnSaveCsv();
    // Marks the selected "Datei fehlt" rows missing (log action 3).
    // Puts the recorded version of the row's file back (`restore`) or moves the file into
    // the quarantine.
    void OnRestoreOrQuarantine(int row, bool restore);
    void OnConfirmDeletion();
    // Records the checksums of the selected "modifiziert" and "Prüfsumme fehlt" rows
    // (log action 4) after a question.
    void OnCreateChecksums();
    // The context menu for the current selection, for the caller to show.
    std::unique_ptr<QMenu> CreateContextMenu();

    // A recording is running: no action starts, the dialog does not close.
    bool IsRunning() const { return m_bRunning; }
    // Some rows were recorded since the dialog opened: the file list is out of date.
    bool Recorded() const { return m_bRecorded; }
    QPushButton *ConfirmDeletionButton() const { return m_pConfirmDeletion; }
    QPushButton *CreateChecksumsButton() const { return m_pCreateChecksums; }
    QPushButton *SaveCsvButton() const { return m_pSaveCsv; }
    // The warnings below the list, one row each; hidden when there are none.
    QListWidget *Warnings() const { return m_pWarnings; }

    // IOperationsHost
    bool AskCredentials(QString &userId, QString &password) override;
    void ShowMessage(const QString &text, const QString &caption) override;
    bool Confirm(const QString &question, const QString &caption) override;
    bool AskSigningKey(QString &path, QString &passphrase, const QString &problem) override;

    // Tests: DoModal builds the list and returns when it is there instead of showing it.
    static void SetSkipExec(bool skip);
    // Tests: the next save dialog answers with this file name ("" = cancelled) instead
    // of being shown; nullopt shows it again.
    static void SetNextSaveFileName(std::optional<QString> fileName);

signals:
    // The user chose a row: the native absolute path of its file.
    void ShowFile(const QString &nativePath);
    // The list (again) shows what the last scan found.
    void ListBuilt();

public slots:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Starts building the list again; the rows come with ListBuilt.
    void Rebuild();
    void OnScanned(const CErrorScan::Result &result);
    // Why the list may not be whole, once after the first build.
    void WarnIfIncomplete(const CErrorScan::Result &result);
    // Native paths of the selected rows of these kinds, in list order.
    QStringList SelectedFiles(std::initializer_list<int> kinds) const;
    bool CanAct() const;
    void UpdateActions();
    // Hands the files to the operations after the login; false when nothing was started.
    bool Record(const QStringList &files, int logAction, const QString &failCaption,
                const QString &failText);
    void OnRunDone();

    CChecksumEngine *m_pEngine;
    CFileOperations *m_pOps;
    CErrorList *m_list;
    CErrorListModel *m_model;
    QLabel *m_pWarningsLabel;
    QListWidget *m_pWarnings;
    QPushButton *m_pConfirmDeletion;
    QPushButton *m_pCreateChecksums;
    QPushButton *m_pSaveCsv;
    QLabel *m_pLoadingLabel;
    QProgressBar *m_pProgress;
    bool m_bRunning = false;
    bool m_bRecorded = false;
    bool m_bLoading = false;
    bool m_bWarned = false;
    std::unique_ptr<CErrorScan> m_scan; // last: its thread ends before the rest goes
};
