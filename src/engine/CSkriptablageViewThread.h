#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/CThread.h"
#include "engine/EngineTypes.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <mutex>

class CDBNpp;
class CKADPath;

// The notice posted to the receiver when a recording run has ended. Receivers act only
// on IsRunDone(): other values are not this notice.
class CChecksumRunDoneEvent : public QEvent
{
public:
    static constexpr quintptr kRunDoneWParam = 0x12341234;
    static constexpr quintptr kRunDoneLParam = 0x43214321;

    CChecksumRunDoneEvent(quintptr w, quintptr l) : QEvent(EventType()), wParam(w), lParam(l) {}

    static QEvent::Type EventType();
    bool IsRunDone() const { return wParam == kRunDoneWParam && lParam == kRunDoneLParam; }

    const quintptr wParam;
    const quintptr lParam;
};

// The event type of CChecksumRunDoneEvent. EventType() registers on first use, so this is
// safe whatever the order of static initialisation.
inline const QEvent::Type WM_CHECKSUM_RUN_DONE = CChecksumRunDoneEvent::EventType();

// Records the checksums of a whole directory tree in the background. Jobs given while a
// run is in progress are folded into one further run with the last job's parameters.
// Destroy the receiver only after Stop(): one destroyed during a run gets no notice,
// but one destroyed while the notice is being posted is not guarded against.
class CSkriptablageViewThread : public CThread
{
public:
    CSkriptablageViewThread() = default;
    ~CSkriptablageViewThread() override;
    CSkriptablageViewThread(const CSkriptablageViewThread &) = delete;
    CSkriptablageViewThread &operator=(const CSkriptablageViewThread &) = delete;
    CSkriptablageViewThread(CSkriptablageViewThread &&) = delete;
    CSkriptablageViewThread &operator=(CSkriptablageViewThread &&) = delete;

    using CThread::Start;
    // Starts the worker; `receiver` gets a CChecksumRunDoneEvent after every run.
    bool Start(QObject *receiver);

    // Records the tree below `directory` (native path) for `user`. False, and nothing
    // stored, when the worker is not running. `path` and `db` are borrowed and must stay
    // valid until the run has ended.
    bool StartJob(const QString &directory, const QString &user, const CKADPath *path, CDBNpp *db);

    // Progress of the next runs. Called on the worker thread, so the callback must be
    // thread-safe: post an event rather than touch a widget.
    void SetProgress(ProgressCallback progress);

    // What the last finished run did.
    RecordingStats LastRun() const;

    int Run() override;

private:
    mutable std::mutex m_jobMutex; // the job's parameters, between StartJob() and Run()
    QString m_strPattern;
    QString m_strUser;
    CDBNpp *m_pDB = nullptr;
    const CKADPath *m_pPath = nullptr;
    ProgressCallback m_progress;
    QPointer<QObject> m_pReceiver;
    RecordingStats m_lastRun;

    // Used by the worker only, outside the lock.
    CChecksumEngine m_engine;
};
