#pragma once

#include "engine/TransferPlan.h"
#include "engine/TransferRunner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// One copy or delete on a thread of its own, so the window stays alive however many
// files there are: first the plan (a plan stats every file), then the run. Its questions
// go to `questions` on the thread this object lives on and wait for the answer there.
class CTransferJob : public QObject, private ITransferQuestions
{
    Q_OBJECT
public:
    explicit CTransferJob(ITransferQuestions &questions, QObject *parent = nullptr);
    ~CTransferJob() override;
    CTransferJob(const CTransferJob &) = delete;
    CTransferJob &operator=(const CTransferJob &) = delete;
    CTransferJob(CTransferJob &&) = delete;
    CTransferJob &operator=(CTransferJob &&) = delete;

    struct Prepared
    {
        CTransferPlan plan;
        bool guarded = false; // a guarded file is among the files planned
    };
    // Works the plan out off this thread; Planned comes when it is there.
    void Prepare(std::function<Prepared()> work);
    const Prepared &Plan() const { return m_prepared; }
    // Starts the plan; Finished comes when it has ended, with true when everything was
    // done as asked. One plan per object.
    void Start();
    void Cancel() { m_runner.Cancel(); }

    const QStringList &Copied() const { return m_runner.Copied(); }
    const QStringList &Deleted() const { return m_runner.Deleted(); }
    const WrittenFiles &Checksums() const { return m_runner.Checksums(); }
    // Before Start(): see CTransferRunner::SetChecksumKey.
    void SetChecksumKey(std::function<QByteArray(const QString &target)> key,
                        bool keepContent = false)
    {
        m_runner.SetChecksumKey(std::move(key), keepContent);
    }
    // After Finished: what could not be done and what changed while it was copied, for
    // one message; "" when there is nothing to say.
    QString Summary(QString &caption) const;

signals:
    void Planned();
    // Before each file, and now and then during a long one.
    void Progress(int done, int total, const QString &current);
    void Finished(bool ok);

private:
    Answer Overwrite(const QString &target, const NativeFs::Info &existing, const QString &source,
                     const NativeFs::Info &incoming) override;
    bool ConfirmDelete(const QStringList &sources, bool anyFolder) override;
    void Join();

    ITransferQuestions &m_questions;
    CTransferRunner m_runner;
    Prepared m_prepared;
    std::atomic<bool> m_bClosing{false};
    std::thread m_thread;
};
