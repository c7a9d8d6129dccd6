#include "engine/CSkriptablageViewThread.h"

#include <QCoreApplication>

QEvent::Type CChecksumRunDoneEvent::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CSkriptablageViewThread::~CSkriptablageViewThread()
{
    // Run() must not execute while this part is destroyed.
    Stop();
}

bool CSkriptablageViewThread::Start(QObject *receiver)
{
    {
        std::lock_guard lock(m_jobMutex);
        m_pReceiver = receiver;
    }
    return Start();
}

bool CSkriptablageViewThread::StartJob(const QString &directory, const QString &user,
                                       const CKADPath *path, CDBNpp *db)
{
    if (!IsStarted()) {
        return false;
    }
    {
        std::lock_guard lock(m_jobMutex);
        m_strPattern = directory;
        m_strUser = user;
        m_pPath = path;
        m_pDB = db;
    }
    return Signal();
}

void CSkriptablageViewThread::SetProgress(ProgressCallback progress)
{
    std::lock_guard lock(m_jobMutex);
    m_progress = std::move(progress);
}

RecordingStats CSkriptablageViewThread::LastRun() const
{
    std::lock_guard lock(m_jobMutex);
    return m_lastRun;
}

int CSkriptablageViewThread::Run()
{
    QString directory;
    QString user;
    QPointer<QObject> receiver;
    {
        // The engine gets its parameters here, not in StartJob(): a job given during a
        // run must not change the engine under the run.
        std::lock_guard lock(m_jobMutex);
        directory = m_strPattern;
        user = m_strUser;
        receiver = m_pReceiver;
        m_engine.m_pDB = m_pDB;
        m_engine.m_pPath = m_pPath;
        m_engine.m_progress = m_progress;
    }
    m_engine.CreateChecksumsForTree(user, directory);
    {
        std::lock_guard lock(m_jobMutex);
        m_lastRun = m_engine.m_lastRun;
    }
    if (receiver != nullptr) {
        // Posted, never sent: the receiver lives on another thread.
        QCoreApplication::postEvent(
            receiver, new CChecksumRunDoneEvent(CChecksumRunDoneEvent::kRunDoneWParam,
                                                CChecksumRunDoneEvent::kRunDoneLParam));
    }
    return 0;
}
