/*
 * Runs a copy or delete in two steps, each on a thread held in m_thread, and reports back on the
 * thread the job lives on. Prepare computes the plan and stores it in m_prepared, Start hands that
 * plan to m_runner, and Summary turns the runner's lists into one message. While running, the
 * runner asks its questions through this object, which passes them to m_questions and blocks the
 * transfer until the answer is there.
 */
#include "engine/TransferJob.h"

#include "engine/EngineTypes.h"
#include "engine/PostTo.h"

#include <QLocale>

#include <utility>

namespace {

// More lines would not fit on the screen.
constexpr int kSummaryLines = 20;

QString Shortened(const QStringList &all)
{
    // With 23 entries this gives 20 lines and "... und 3 weitere"; with exactly 20 no line is
    // added.
    QStringList lines = all.mid(0, kSummaryLines);
    if (all.size() > kSummaryLines) {
        lines.append(QStringLiteral("... und %1 weitere").arg(all.size() - kSummaryLines));
    }
    return lines.join(u'\n');
}

} // namespace

CTransferJob::CTransferJob(ITransferQuestions &questions, QObject *parent)
    : QObject(parent), m_questions(questions), m_runner(*this)
{
    // Emitted on the transfer's thread, shown on this one.
    connect(&m_runner, &CTransferRunner::Progress, this, &CTransferJob::Progress,
            Qt::QueuedConnection);
}

CTransferJob::~CTransferJob()
{
    // A question waiting for the interface thread is not answered any more: cancel.
    m_bClosing = true;
    // Cancelling before the join keeps the destructor from waiting for the whole transfer. The
    // join itself is needed because destroying a std::thread that is still joinable ends the
    // program, and because the thread uses m_runner and m_prepared.
    m_runner.Cancel();
    Join();
}

void CTransferJob::Join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CTransferJob::Prepare(std::function<Prepared()> work)
{
    const QPointer<CTransferJob> self(this);
    // Assigning over a joinable std::thread ends the program, so no earlier thread may be left
    // unjoined when this is called.
    m_thread = std::thread([self, work = std::move(work)] {
        // work() is evaluated here, on the new thread; only its finished result travels to the
        // job's thread.
        PostTo(self, [prepared = work()](CTransferJob *job) mutable {
            // The thread has nothing left to do but return after posting, so this wait is short.
            // Joining here also leaves m_thread free for Start.
            job->Join();
            job->m_prepared = std::move(prepared);
            emit job->Planned();
        });
    });
}

void CTransferJob::Start()
{
    Join();
    const QPointer<CTransferJob> self(this);
    m_thread = std::thread([this, self] {
        // Reads m_prepared without a lock, so the plan must stay unchanged until Finished.
        const bool ok = m_runner.Run(m_prepared.plan);
        PostTo(self, [ok](CTransferJob *job) {
            job->Join();
            emit job->Finished(ok);
        });
    });
}

QString CTransferJob::Summary(QString &caption) const
{
    const QStringList &failures = m_runner.Failures();
    const QStringList &notes = m_runner.Notes();
    const bool copy = m_prepared.plan.operation == CTransferPlan::OpCopy;
    QStringList parts;
    // What was done before a cancel stays done: say how much of it there is.
    const qsizetype done = copy ? m_runner.Copied().size() : m_runner.Deleted().size();
    // A cancel before the first file was done adds no count, and without failures or notes the
    // summary then stays empty.
    const bool cut = m_runner.Cancelled() && done > 0;
    if (cut) {
        parts.append((copy ? QStringLiteral("Kopieren abgebrochen: %1 von %2 wurden kopiert.")
                           : QString::fromUtf16(u"Löschen abgebrochen: %1 von %2 wurden gelöscht."))
                         .arg(QLocale(QLocale::German).toString(done),
                              Counted(m_prepared.plan.FileCount(), QStringLiteral("Datei"),
                                      QStringLiteral("Dateien"))));
    }
    if (!failures.isEmpty()) {
        parts.append((copy ? QStringLiteral("Folgende Dateien konnten nicht kopiert werden:")
                           : QStringLiteral("Folgende Dateien konnten nicht gelöscht werden:")) +
                     QStringLiteral("\n\n") + Shortened(failures));
    }
    if (!notes.isEmpty()) {
        parts.append(QStringLiteral("Folgende Dateien wurden kopiert, während sie sich "
                                    "änderten:\n\n") +
                     Shortened(notes));
    }
    // Failures take precedence over a cancel in the caption, though the text still tells of both.
    if (!failures.isEmpty()) {
        caption = copy ? QStringLiteral("Kopieren fehlgeschlagen")
                       : QString::fromUtf16(u"Löschen fehlgeschlagen");
    } else if (cut) {
        caption = copy ? QStringLiteral("Kopieren abgebrochen")
                       : QString::fromUtf16(u"Löschen abgebrochen");
    } else {
        caption = QStringLiteral("Kopieren");
    }
    return parts.join(QStringLiteral("\n\n"));
}

ITransferQuestions::Answer CTransferJob::Overwrite(const QString &target,
                                                   const NativeFs::Info &existing,
                                                   const QString &source,
                                                   const NativeFs::Info &incoming)
{
    // Called on the transfer's thread. The lambda holds copies because it runs on another thread
    // and may still be queued when closing ends the wait. m_bClosing has to end it: the destructor
    // blocks the very thread that would answer, and both would wait for each other.
    return PostAndWait(
        QPointer<CTransferJob>(this),
        [target, existing, source, incoming](CTransferJob *job) {
            return job->m_questions.Overwrite(target, existing, source, incoming);
        },
        Answer::Cancel, m_bClosing);
}

bool CTransferJob::ConfirmDelete(const QStringList &sources, bool anyFolder)
{
    // The fallback false counts as a refusal, so closing the job never passes for consent to
    // delete.
    return PostAndWait(
        QPointer<CTransferJob>(this),
        [sources, anyFolder](CTransferJob *job) {
            return job->m_questions.ConfirmDelete(sources, anyFolder);
        },
        false, m_bClosing);
}
