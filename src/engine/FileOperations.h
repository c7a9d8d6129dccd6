#pragma once

#include "db/Login.h"
#include "engine/CSkriptablageViewThread.h"
#include "engine/EngineTypes.h"
#include "engine/TransferJob.h"
#include "versions/VersionStore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CCodePage;

// What the operations need from the window they were started from: the login prompt and
// messages. Called on the interface thread.
class IOperationsHost
{
public:
    virtual ~IOperationsHost() = default;
    // Shows the login dialog with empty fields; false when it was not closed with OK.
    virtual bool AskCredentials(QString &userId, QString &password) = 0;
    // A modal message with an OK button.
    virtual void ShowMessage(const QString &text, const QString &caption) = 0;
    // A question to answer yes or no, "no" by default; true for yes.
    virtual bool Confirm(const QString &question, const QString &caption) = 0;
    // The file of the key this login session's recordings sign with, and its passphrase
    // ("" for none), `problem` saying why the last one did not open; false to go on
    // without a key (where signatures are required, nothing is then recorded).
    virtual bool AskSigningKey(QString &path, QString &passphrase, const QString &problem)
    {
        Q_UNUSED(path);
        Q_UNUSED(passphrase);
        Q_UNUSED(problem);
        return false;
    }
};

// The changes a user makes to the tree, without a widget: recording checksums (of files,
// of a whole tree), copying into a folder and deleting, each behind the login, and the
// report at the end of each. Recordings run on one worker; transfers on a thread of their
// own, their recording on the worker after them. One operation at a time is started from
// the window; the error list may add recordings to the worker's queue.
class CFileOperations : public QObject, private ILoginHost
{
    Q_OBJECT
public:
    enum class Busy
    {
        Idle,
        Planning,     // a transfer's plan is being worked out or its login asked
        Transferring, // files are copied or deleted
        Recording,    // checksums are recorded (also a transfer's, after its files)
    };

    CFileOperations();
    ~CFileOperations() override;
    CFileOperations(const CFileOperations &) = delete;
    CFileOperations &operator=(const CFileOperations &) = delete;
    CFileOperations(CFileOperations &&) = delete;
    CFileOperations &operator=(CFileOperations &&) = delete;

    // After a successful start; what `context` points to must outlive this object.
    void SetContext(const CEngineContext &context);
    // Starts the worker.
    bool Start();

    Busy State() const { return m_busy; }
    bool IsBusy() const { return m_busy != Busy::Idle; }
    // While planning or transferring: true for a copy, false for a delete.
    bool TransferIsCopy() const { return m_bCopy; }
    // The user ID of the last login ("" before the first).
    const QString &User() const { return m_strUser; }
    // Asks for user ID and password now, even within a valid login; false when it did
    // not succeed (cancelled: nothing said).
    bool LogIn(IOperationsHost &host);
    // The next change asks for the login again.
    void LogOut();

    // Records the files with the log action after the login; on a refused login,
    // `refusedCaption`/`refusedText` are shown. False when nothing was started.
    bool Record(IOperationsHost &host, const QStringList &files, int logAction,
                const QString &refusedCaption, const QString &refusedText);
    // Records every guarded file below `directory` after the login.
    bool RecordTree(IOperationsHost &host, const QString &directory);
    // Copies the sources into `directory`, or deletes them, asking `questions` on the
    // way; TransferDone tells the end, after the recording of what was done. False when
    // it could not start.
    bool Copy(IOperationsHost &host, ITransferQuestions &questions, const QStringList &sources,
              const QString &directory);
    bool Delete(IOperationsHost &host, ITransferQuestions &questions, const QStringList &sources);
    // After the login and a question to `host` naming the file (and the version's recorder
    // and time): puts the recorded version of `file` back, or moves `file` (which has no
    // recorded checksum) into the quarantine; what went wrong is said to `host`. True when
    // it was done.
    bool Restore(IOperationsHost &host, const QString &file);
    bool Quarantine(IOperationsHost &host, const QString &file);
    // After the login and a question: puts a quarantined file back where it lay.
    bool RestoreQuarantined(IOperationsHost &host, const QuarantinedFile &file);
    // Stops a transfer before its next file.
    void CancelTransfer();
    // The host goes away: what is still to be said is not said to it.
    void Forget(const IOperationsHost &host);

    // Names what a recording left out, if anything; after a tree run, also how many
    // files it recorded. "" when there is nothing to say.
    static QString ReportText(const RecordingStats &run, bool tree, const CCodePage &codePage,
                              QString &caption);

signals:
    void StateChanged();
    // Logged in or out: what shows the login reads it again.
    void LoginChanged();
    // The worker has finished its runs (the listed files may have new rows).
    void RunDone();
    // Progress of a recording: files done of files total, and the file it is at.
    void RunProgress(qint64 done, qint64 total);
    void RunFile(const QString &file);
    // Progress of a transfer's files.
    void TransferProgress(int done, int total, const QString &current);
    // A copy or delete has ended, after its recording. `listAgain`: files changed and no
    // RunDone came to say so.
    void TransferDone(bool ok, bool listAgain);

private:
    CDBNpp *LoginConnection() override;
    QString &LoginUser() override { return m_strUser; }
    bool AskCredentials(QString &userId, QString &password) override;
    void ShowMessage(const QString &text, const QString &caption) override;
    // `cancelled`: set when the user closed the login dialog.
    bool Login(IOperationsHost &host, bool *cancelled = nullptr);
    // Once per login session where signatures count or a key is set: the key to sign with.
    void EnsureSigningKey(IOperationsHost &host);
    // Nothing else running and the login given; a refused login is said with the texts.
    bool IdleAndLoggedIn(IOperationsHost &host, const QString &refusedText,
                         const QString &refusedCaption);

    bool Transfer(IOperationsHost &host, ITransferQuestions &questions, bool copy,
                  const QStringList &sources, const QString &directory);
    void OnPlanned(bool copy);
    void OnTransferFinished(bool ok, bool copy, bool guarded);
    void EndTransfer(bool ok, bool ran);
    void ShowSummary();
    bool StartRecording(const QStringList &files, int logAction, const WrittenFiles &written = {});
    void OnRunDone();
    void SetBusy(Busy busy);

    CEngineContext m_context;
    QString m_strUser;
    std::int64_t m_nKeySession = -1; // the login whose signing key was asked for
    Busy m_busy = Busy::Idle;
    IOperationsHost *m_pHost = nullptr; // of the operation in progress
    bool m_bCopy = false;
    // The transfer's summary, shown once the list and the marks show what was done.
    QString m_strSummary;
    QString m_strSummaryCaption;
    bool m_bTreeRun = false;              // the runs in progress include a tree
    std::optional<bool> m_transferResult; // told once the transfer's recording is done
    std::unique_ptr<CTransferJob> m_transfer;
    CSkriptablageViewThread m_thread; // last: it stops before what its runs use goes
};
