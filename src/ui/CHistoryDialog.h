#pragma once

#include "db/LogHistory.h"
#include "engine/CChecksumEngine.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>

#include <memory>
#include <vector>

class CLogHistoryReader;
class CVersionPanel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QTimer;
class QTreeView;

// The rows of the history, in the order given (newest first).
class CHistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColTime,
        ColUser,
        ColAction,
        ColSigner,
        ColFile,
        ColCount
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void SetRows(std::vector<CLogRow> rows);
    const std::vector<CLogRow> &Rows() const { return m_rows; }

    // "kopiert", "gelöscht/fehlt", "Prüfsumme erstellt"; another code as it is stored.
    static QString ActionText(const QString &action);
    // dd.MM.yyyy HH:mm:ss in local time.
    static QString TimeText(const QDateTime &time);

private:
    std::vector<CLogRow> m_rows;
};

// "Verlauf": the log rows of files and folders, newest first, filtered by user and time
// span. The rows are read off the interface thread; every change of a filter reads anew.
class CHistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // `nativePaths`: files or folders (native, below the installation's script tree); a
    // folder stands for every file below it. What `context` points to must outlive the
    // dialog.
    CHistoryDialog(const CEngineContext &context, const QStringList &nativePaths,
                   QWidget *parent = nullptr);
    ~CHistoryDialog() override;

    // Shows the history of `nativePaths` and returns when it is closed.
    static void Show(QWidget *parent, const CEngineContext &context,
                     const QStringList &nativePaths);
    // Tests: Show opens the dialog without a modal loop and returns at once; the dialog
    // (a child of `parent`) deletes itself when closed.
    static void SetSkipExec(bool skip);

    CHistoryModel *Model() const { return m_model; }
    QTreeView *View() const { return m_view; }
    // What the line above the list says: loading, the failure, or the number of rows.
    QString StatusText() const;
    // The kept versions of the current row's file.
    CVersionPanel *Versions() const { return m_versions; }
    // A read is under way or about to begin (a filter changed a moment ago).
    bool IsLoading() const;
    // The read failed: the list is hidden, the status line says why.
    bool HasFailed() const { return m_bFailed; }

    // Reads the rows anew with the filters as they are now.
    void Reload();

private:
    void Loaded(quint64 request, const CLogHistory &history);
    void ScheduleReload();
    // The versions panel follows the current row's file.
    void ShowVersionsOfRow(int row);
    // The user of the filter; "" for every user.
    QString ChosenUser() const;

    CChecksumEngine m_engine;
    CLogQuery m_query; // the paths' keys; the filters are added to each read
    CHistoryModel *m_model;
    QTreeView *m_view;
    QLabel *m_status;
    QComboBox *m_user;
    QCheckBox *m_span;
    QDateEdit *m_from;
    QDateEdit *m_to;
    QTimer *m_reloadTimer;
    CVersionPanel *m_versions;
    QHash<QString, QString> m_files; // key -> native path of each file opened for
    quint64 m_nRequest = 0;          // the newest request; 0 for none
    quint64 m_nShown = 0;            // the request whose answer is shown
    bool m_bFailed = false;
    std::unique_ptr<CLogHistoryReader> m_reader; // last: its thread goes first
};
