#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/FileOperations.h"
#include "versions/VersionStore.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

// "Quarantäne": the files moved out of the tree instead of being deleted, each with where
// it lay, who moved it and when; one at a time is put back where it lay, after the login.
class CQuarantineDialog : public QDialog, public IOperationsHost
{
    Q_OBJECT
public:
    // What `context` points to and `operations` must outlive the dialog.
    CQuarantineDialog(const CEngineContext &context, CFileOperations &operations,
                      QWidget *parent = nullptr);

    // Opens the dialog beside `parent` (deleted when closed) and returns it.
    static CQuarantineDialog *Show(QWidget *parent, const CEngineContext &context,
                                   CFileOperations &operations);

    QTreeWidget *List() const { return m_list; }
    QString StatusText() const;
    // Reads the quarantine anew.
    void Reload();
    // Puts the chosen file back; true when it was.
    bool RestoreChosen();

    // IOperationsHost
    bool AskCredentials(QString &userId, QString &password) override;
    void ShowMessage(const QString &text, const QString &caption) override;
    bool Confirm(const QString &question, const QString &caption) override;
    bool AskSigningKey(QString &path, QString &passphrase, const QString &problem) override;

private:
    CChecksumEngine m_engine;
    CFileOperations &m_ops;
    std::vector<QuarantinedFile> m_files;
    QLabel *m_status;
    QTreeWidget *m_list;
    QPushButton *m_restore;
};
