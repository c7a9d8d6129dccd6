#pragma once

#include "ui/TransferPlan.h"
#include "ui/TransferRunner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

class QMimeData;
class QUrl;
class QProgressDialog;
class QWidget;

// The transfer as the program shows it: message boxes for its questions, a progress
// dialog when the work takes long, one message at the end listing what could not be
// done. The work itself is CTransferRunner's, on a thread of its own, so the window
// stays alive however many files there are; the questions come back to the interface
// thread and wait for their answer there.
class CFileTransfer : public QObject, public ITransferQuestions
{
    Q_OBJECT
public:
    explicit CFileTransfer(QWidget *parent);
    ~CFileTransfer() override;
    CFileTransfer(const CFileTransfer &) = delete;
    CFileTransfer &operator=(const CFileTransfer &) = delete;
    CFileTransfer(CFileTransfer &&) = delete;
    CFileTransfer &operator=(CFileTransfer &&) = delete;

    // What the transfer will do, worked out off the interface thread (a plan stats every
    // file): Planned comes when it is there.
    struct Prepared
    {
        CTransferPlan plan;
        bool guarded = false; // a guarded file is among the files planned
    };
    void Prepare(std::function<Prepared()> work);
    const Prepared &Plan() const { return m_prepared; }
    // Starts the plan; Finished comes when it has ended, with true when everything was
    // done as asked. One plan per object.
    void Start(const CTransferPlan &plan);

    const QStringList &Failures() const { return m_runner.Failures(); }
    const QStringList &Copied() const { return m_runner.Copied(); }
    const QStringList &Deleted() const { return m_runner.Deleted(); }
    const QHash<QString, QString> &Checksums() const { return m_runner.Checksums(); }
    // Before Start(): see CTransferRunner::SetChecksumKey.
    void SetChecksumKey(std::function<QByteArray(const QString &target)> key)
    {
        m_runner.SetChecksumKey(std::move(key));
    }

    // The local files of a drop or of the clipboard, in order, by the bytes of their
    // names.
    static QStringList LocalFiles(const QMimeData *mime);
    // The file URL of a native path, by the bytes of its name (what LocalFiles reads).
    static QUrl FileUrl(const QString &nativePath);

    Answer Overwrite(const QString &target, const NativeFs::Info &existing, const QString &source,
                     const NativeFs::Info &incoming) override;
    bool ConfirmDelete(const QStringList &sources, bool anyFolder) override;

signals:
    void Planned();
    void Finished(bool ok);

private:
    void OnProgress(int done, int total, const QString &current);
    void OnRunEnded(bool ok);
    void ShowSummary() const;
    // Runs `ask` on the interface thread and waits for its answer; `whenGone` once the
    // transfer is being destroyed.
    template<typename R>
    R OnInterfaceThread(std::function<R()> ask, R whenGone);

    QWidget *m_pParent;
    CTransferRunner m_runner;
    int m_nOperation = CTransferPlan::OpCopy;
    Prepared m_prepared;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
    QPointer<QProgressDialog> m_progress;
    std::atomic<bool> m_bClosing{false};
    std::thread m_thread;
};
