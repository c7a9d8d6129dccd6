#include "engine/CSkriptablageViewThread.h"

#include <QCoreApplication>

QEvent::Type CChecksumRunDoneEvent::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool CRunNotifier::event(QEvent *event)
{
    if (event->type() != CChecksumRunDoneEvent::EventType()) {
        return QObject::event(event);
    }
    if (m_pReceiver != nullptr) {
        QCoreApplication::sendEvent(m_pReceiver, event);
    }
    return true;
}

CSkriptablageViewThread::CSkriptablageViewThread() : m_thread([this] { return Run(); }) {}

CSkriptablageViewThread::~CSkriptablageViewThread() = default;

bool CSkriptablageViewThread::Start(QObject *receiver)
{
    m_notifier.SetReceiver(receiver);
    return m_thread.Start();
}

bool CSkriptablageViewThread::StartJob(const QString &directory, const QString &user,
                                       const CEngineContext &context)
{
    if (!m_thread.IsStarted()) {
        return false;
    }
    {
        std::lock_guard lock(m_jobMutex);
        m_strDirectory = directory;
        m_strUser = user;
        m_context = context;
    }
    return m_thread.Signal();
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
    CEngineContext context;
    ProgressCallback progress;
    {
        // The run takes its parameters here, not in StartJob(): a job given during a run
        // must not change the engine under the run.
        std::lock_guard lock(m_jobMutex);
        directory = m_strDirectory;
        user = m_strUser;
        context = m_context;
        progress = m_progress;
    }
    CChecksumEngine engine(context);
    engine.SetProgress(std::move(progress));
    engine.CreateChecksumsForTree(user, directory);
    {
        std::lock_guard lock(m_jobMutex);
        m_lastRun = engine.LastRun();
    }
    // Posted, never sent: the notifier lives on the receiver's thread.
    QCoreApplication::postEvent(&m_notifier,
                                new CChecksumRunDoneEvent(CChecksumRunDoneEvent::kRunDoneWParam,
                                                          CChecksumRunDoneEvent::kRunDoneLParam));
    return 0;
}
