/*
 * Carries out recording, copying, deleting, restoring and quarantining of files for the interface,
 * one at a time except that recordings may queue. Each operation checks the busy state and logs in
 * through the host where needed, then works at once or hands over to the worker thread or a
 * transfer job. A transfer passes from planning to copying or deleting and, for guarded files, on
 * to a recording, whose notice in OnRunDone releases the transfer's result. The busy state,
 * current host, pending result and pending summary link these steps.
 */
#include "engine/FileOperations.h"

#include "config/PathForms.h"
#include "config/SecureZero.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"
#include "engine/PostTo.h"
#include "engine/RecordedVersion.h"
#include "engine/Signatures.h"
#include "engine/VersionKeeping.h"
#include "signing/SigningKeyFile.h"

#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <utility>

CFileOperations::CFileOperations()
{
    // Queued, so OnRunDone runs from the event loop of this object's thread, whichever thread
    // emits the signal, and can touch the busy state and the host without a lock.
    connect(&m_thread, &CSkriptablageViewThread::RunDone, this, &CFileOperations::OnRunDone,
            Qt::QueuedConnection);
}

CFileOperations::~CFileOperations()
{
    // A run in progress ends first; its notice must not reach a half-destroyed object.
    m_thread.Stop();
    m_transfer.reset();
}

void CFileOperations::SetContext(const CEngineContext &context)
{
    m_context = context;
}

bool CFileOperations::Start()
{
    // A QPointer becomes null when the object is destroyed; a captured bare pointer would dangle
    // in a notice that is still under way.
    const QPointer<CFileOperations> self(this);
    // Shared by both callbacks but restarted only by the progress one: a file name goes out when
    // no number has been posted yet or the last one is at least 100 ms old.
    auto clock = std::make_shared<QElapsedTimer>();
    m_thread.SetProgress([self, clock](std::int64_t done, std::int64_t total) {
        // Called on the worker: the numbers go to the interface thread, ten times a
        // second and at the end.
        if (clock->isValid() && clock->elapsed() < 100 && done != 0 && done < total) {
            // Of 5000 files, number 1200 coming 40 ms after the last post is dropped, while 0 and
            // 5000 go out whatever the clock says.
            return;
        }
        clock->start();
        PostTo(self, [done, total](CFileOperations *ops) { emit ops->RunProgress(done, total); });
    });
    m_thread.SetFileProgress([self, clock](const QString &file) {
        if (clock->isValid() && clock->elapsed() < 100) {
            return;
        }
        PostTo(self, [file](CFileOperations *ops) { emit ops->RunFile(file); });
    });
    return m_thread.Start();
}

void CFileOperations::Forget(const IOperationsHost &host)
{
    // Only the current host is dropped. If another has taken its place since, that one stays. With
    // no host left, AskCredentials answers false and messages are not shown.
    if (m_pHost == &host) {
        m_pHost = nullptr;
    }
}

CDBNpp *CFileOperations::LoginConnection()
{
    return m_context.db;
}

bool CFileOperations::AskCredentials(QString &userId, QString &password)
{
    return m_pHost != nullptr && m_pHost->AskCredentials(userId, password);
}

void CFileOperations::ShowMessage(const QString &text, const QString &caption)
{
    if (m_pHost != nullptr) {
        m_pHost->ShowMessage(text, caption);
    }
}

bool CFileOperations::Login(IOperationsHost &host, bool *cancelled)
{
    // Set before EnsureLogin, which is given this object: AskCredentials and ShowMessage reach the
    // user only through m_pHost.
    m_pHost = &host;
    if (m_context.db == nullptr || !EnsureLogin(*this, cancelled)) {
        return false;
    }
    EnsureSigningKey(host);
    emit LoginChanged();
    return true;
}

void CFileOperations::EnsureSigningKey(IOperationsHost &host)
{
    // Runs on every successful Login, but asks once per login session: m_nKeySession holds the
    // login time for which the question was last dealt with.
    CSignatures *signatures = m_context.signatures;
    const std::int64_t session = LoginClock::LastLogin();
    if (signatures == nullptr || m_nKeySession == session) {
        return; // asked already in this login session
    }
    signatures->SetSigningKey(nullptr); // a key belongs to the login it was given in
    // Noted before the question, so a user who goes on without a key is not asked again by the
    // next operation, only after a new login.
    m_nKeySession = session;
    QString path = Settings::SigningKey();
    if (!signatures->Active() && path.isEmpty()) {
        return; // nothing signs and nothing asks
    }
    QString passphrase;
    QString problem;
    // Until a key opens or the user goes on without one.
    while (host.AskSigningKey(path, passphrase, problem)) {
        // Path and problem keep their values between rounds, so a repeated question can show the
        // path last tried and why its key did not open. The passphrase is wiped and has to be
        // entered again.
        auto key = std::make_shared<CSigningKey>();
        const QByteArray secret = passphrase.toUtf8();
        SecureWipe(passphrase);
        const SigningKeyFile::Load loaded = SigningKeyFile::Read(path, secret, *key, problem);
        if (loaded == SigningKeyFile::Load::Ok) {
            signatures->SetSigningKey(std::move(key));
            // The path is stored only once its key has opened, so a mistyped one never becomes the
            // default of the next session.
            Settings::SetUserValue(QStringLiteral("SigningKey"), path);
            return;
        }
        if (loaded == SigningKeyFile::Load::NeedsPassphrase) {
            problem = QStringLiteral("Der Schlüssel ist mit einer Passphrase geschützt.");
        }
    }
}

bool CFileOperations::LogIn(IOperationsHost &host)
{
    // Refused while anything runs. Otherwise the old login ends before the new one is asked for,
    // so cancelling does not bring the old one back. LoginChanged goes out for the logout and
    // again if the login succeeds.
    if (IsBusy()) {
        return false;
    }
    ::Logout();
    emit LoginChanged();
    return Login(host);
}

void CFileOperations::LogOut()
{
    ::Logout();
    m_strUser.clear();
    emit LoginChanged();
}

void CFileOperations::SetBusy(Busy busy)
{
    m_busy = busy;
    emit StateChanged();
}

bool CFileOperations::Record(IOperationsHost &host, const QStringList &files, int logAction,
                             const QString &refusedCaption, const QString &refusedText)
{
    // Recordings queue on the worker; a transfer in progress finishes first.
    if (m_busy == Busy::Planning || m_busy == Busy::Transferring || files.isEmpty()) {
        return false;
    }
    if (bool cancelled = false; !Login(host, &cancelled)) {
        if (!cancelled) {
            host.ShowMessage(refusedText, refusedCaption);
        }
        return false;
    }
    if (!StartRecording(files, logAction)) {
        host.ShowMessage(QStringLiteral("Die Prüfsummenerstellung konnte nicht gestartet werden."),
                         refusedCaption);
        return false;
    }
    return true;
}

bool CFileOperations::IdleAndLoggedIn(IOperationsHost &host, const QString &refusedText,
                                      const QString &refusedCaption)
{
    // Restore, Quarantine and RestoreQuarantined share this check because they work to the end on
    // the calling thread with the context's own connection, so they must not start beside a
    // recording or a transfer. Being busy is refused without a message.
    if (IsBusy()) {
        return false;
    }
    if (bool cancelled = false; !Login(host, &cancelled)) {
        if (!cancelled) { // a cancel is a choice: nothing to say
            host.ShowMessage(refusedText, refusedCaption);
        }
        return false;
    }
    return true;
}

bool CFileOperations::Restore(IOperationsHost &host, const QString &file)
{
    const QString caption = QStringLiteral("Fassung nicht wiederhergestellt");
    if (!IdleAndLoggedIn(host, QStringLiteral("Die Fassung wird nicht wiederhergestellt."),
                         caption)) {
        return false;
    }
    CChecksumEngine engine(m_context);
    // The question names the version that would be written: the verified one.
    const RecordedComparison compared = CompareWithRecorded(engine, file);
    // Any other outcome means there is no verified version to offer, so the user gets the reason
    // instead of the question.
    if (compared.outcome != RecordedComparison::Outcome::Compared) {
        host.ShowMessage(compared.problem, caption);
        return false;
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    // One arg call with all three values fills the places in a single pass. With chained calls, a
    // file name that itself contains %2 would be taken for a placeholder.
    const QString question =
        QStringLiteral("Die aufgezeichnete Fassung von %1 (aufgezeichnet von %2 am %3) "
                       "wiederherstellen? Die Datei wird durch sie ersetzt.")
            .arg(PathForms::DisplayPath(file, engine.CodePage()), compared.version.user,
                 german.toString(compared.version.time.toLocalTime(), QLocale::ShortFormat));
    if (!host.Confirm(question, QStringLiteral("Fassung wiederherstellen"))) {
        return false;
    }
    bool changed = false;
    QString problem;
    if (!RestoreRecorded(engine, m_strUser, file, changed, problem)) {
        host.ShowMessage(problem, caption);
        return false;
    }
    emit RunDone(); // the list reads the file's status again
    return true;
}

bool CFileOperations::Quarantine(IOperationsHost &host, const QString &file)
{
    const QString caption = QStringLiteral("Nicht in die Quarantäne verschoben");
    if (!IdleAndLoggedIn(host, QStringLiteral("Die Datei wird nicht verschoben."), caption)) {
        return false;
    }
    CChecksumEngine engine(m_context);
    const QString question =
        QStringLiteral("%1 hat keine aufgezeichnete Prüfsumme. In die Quarantäne des "
                       "Fassungsspeichers verschieben? Von dort lässt sie sich wiederherstellen.")
            .arg(PathForms::DisplayPath(file, engine.CodePage()));
    if (!host.Confirm(question, QStringLiteral("In Quarantäne verschieben"))) {
        return false;
    }
    QString problem;
    // Nothing has been moved up to here; a failure leaves its reason in problem, and RunDone is
    // sent only after success.
    if (!QuarantineFile(engine, m_strUser, file, problem)) {
        host.ShowMessage(problem, caption);
        return false;
    }
    emit RunDone();
    return true;
}

bool CFileOperations::RestoreQuarantined(IOperationsHost &host, const QuarantinedFile &file)
{
    const QString caption = QStringLiteral("Nicht zurückgelegt");
    if (!IdleAndLoggedIn(host, QStringLiteral("Die Datei wird nicht zurückgelegt."), caption)) {
        return false;
    }
    CChecksumEngine engine(m_context);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString question =
        QStringLiteral("%1 (in die Quarantäne verschoben von %2 am %3) an ihren Platz "
                       "zurücklegen? Sie hat danach wieder keine aufgezeichnete Prüfsumme.")
            .arg(PathForms::DisplayPath(file.path, engine.CodePage()), file.user,
                 german.toString(file.time.toLocalTime(), QLocale::ShortFormat));
    if (!host.Confirm(question, QStringLiteral("Aus der Quarantäne zurücklegen"))) {
        return false;
    }
    QString path;
    QString problem;
    // The leading :: is needed because this method has the same name and hides the free function.
    // The file to put back is chosen by its id; its path serves only for the question above.
    if (!::RestoreQuarantined(engine, m_strUser, file.id, path, problem)) {
        host.ShowMessage(problem, caption);
        return false;
    }
    emit RunDone();
    return true;
}

bool CFileOperations::RecordTree(IOperationsHost &host, const QString &directory)
{
    // Stricter than Record: a tree run does not queue behind other recordings, since m_bTreeRun is
    // a single flag that applies to the notice that finds the worker idle.
    if (IsBusy() || directory.isEmpty()) {
        return false;
    }
    if (bool cancelled = false; !Login(host, &cancelled)) {
        if (!cancelled) {
            host.ShowMessage(QStringLiteral("Prüfsumme wird nicht erstellt"),
                             QString::fromUtf16(u"Prüfsummen nicht erstellt"));
        }
        return false;
    }
    if (!m_thread.StartJob(directory, m_strUser, m_context)) {
        host.ShowMessage(QStringLiteral("Die Prüfsummenerstellung konnte nicht gestartet werden."),
                         QString::fromUtf16(u"Prüfsummen nicht erstellt"));
        return false;
    }
    // The worker may already be running, even finished, but its notice waits in the event loop, so
    // the flag and the busy state are in place before OnRunDone reads them.
    m_bTreeRun = true;
    SetBusy(Busy::Recording);
    return true;
}

bool CFileOperations::StartRecording(const QStringList &files, int logAction,
                                     const WrittenFiles &written)
{
    // On failure the busy state stays as it was. Record leaves it untouched, while
    // OnTransferFinished goes on to EndTransfer, which sets it to idle.
    if (!m_thread.StartRecording(files, logAction, m_strUser, m_context, written)) {
        return false;
    }
    SetBusy(Busy::Recording);
    return true;
}

void CFileOperations::OnRunDone()
{
    if (!m_thread.IsIdle()) {
        emit RunDone(); // a run of several has ended: the list shows its rows already
        return;
    }
    // Both values are taken and reset before any signal goes out, because a slot may start the
    // next operation, whose own values must not be overwritten or mistaken for these.
    const bool tree = std::exchange(m_bTreeRun, false);
    const std::optional<bool> transferred = std::exchange(m_transferResult, std::nullopt);
    // Idle comes before RunDone and TransferDone, so a slot of either can start new work without
    // being refused as busy.
    SetBusy(Busy::Idle);
    emit RunDone();
    if (transferred.has_value()) {
        emit TransferDone(*transferred, false);
    }
    ShowSummary();
    QString caption;
    // An empty report means there is nothing to tell, and no message appears. Without a code page
    // in the context, the default one is used to display the names.
    const QString report = ReportText(m_thread.TakeUnreported(), tree,
                                      m_context.codePage != nullptr ? *m_context.codePage
                                                                    : PathForms::DefaultCodePage(),
                                      caption);
    if (!report.isEmpty() && m_pHost != nullptr) {
        m_pHost->ShowMessage(report, caption);
    }
}

void CFileOperations::ShowSummary()
{
    // Emptied before it is shown, so the summary is told once: OnRunDone and EndTransfer both call
    // this, and the later call finds nothing.
    const QString summary = std::exchange(m_strSummary, QString());
    if (!summary.isEmpty()) {
        ShowMessage(summary, m_strSummaryCaption);
    }
}

bool CFileOperations::Copy(IOperationsHost &host, ITransferQuestions &questions,
                           const QStringList &sources, const QString &directory)
{
    return Transfer(host, questions, true, sources, directory);
}

bool CFileOperations::Delete(IOperationsHost &host, ITransferQuestions &questions,
                             const QStringList &sources)
{
    return Transfer(host, questions, false, sources, QString());
}

void CFileOperations::CancelTransfer()
{
    if (m_transfer) {
        m_transfer->Cancel();
    }
}

bool CFileOperations::Transfer(IOperationsHost &host, ITransferQuestions &questions, bool copy,
                               const QStringList &sources, const QString &directory)
{
    if (sources.isEmpty() || IsBusy()) {
        return false;
    }
    // With no directory listed there is no place to copy to.
    if ((copy && directory.isEmpty()) || m_context.db == nullptr) {
        // Unlike the refusal above, this one is also announced by the signal. The busy state has
        // not been touched yet, so EndTransfer is not needed.
        emit TransferDone(false, false);
        return false;
    }
    // Kept for later: this method returns while the plan is still being made, and OnPlanned logs
    // in through this pointer.
    m_pHost = &host;
    m_bCopy = copy;
    SetBusy(Busy::Planning);
    m_transfer = std::make_unique<CTransferJob>(questions);
    connect(m_transfer.get(), &CTransferJob::Planned, this, [this, copy] { OnPlanned(copy); });
    connect(m_transfer.get(), &CTransferJob::Progress, this, &CFileOperations::TransferProgress);
    // The lambda holds copies of the lists and the connection pointer but not this object, so
    // planning reads no member that could change meanwhile.
    m_transfer->Prepare([sources, directory, copy, db = m_context.db]() -> CTransferJob::Prepared {
        CTransferJob::Prepared prepared{copy ? CTransferPlan::ForCopy(sources, directory)
                                             : CTransferPlan::ForDelete(sources),
                                        false};
        const QStringList planned = prepared.plan.Files();
        // One guarded file among 200 planned ones is enough to require the login and the recording
        // of the whole transfer. An empty plan gives false, so its refusal is told without a
        // login.
        prepared.guarded = std::any_of(planned.cbegin(), planned.cend(), [db](const QString &file) {
            return db->IsGuardedFile(file);
        });
        return prepared;
    });
    return true;
}

void CFileOperations::OnPlanned(bool copy)
{
    // A reference into the job. It stays valid after EndTransfer too, because the job is deleted
    // only later, from the event loop.
    const CTransferJob::Prepared &prepared = m_transfer->Plan();
    const QString caption = copy ? QStringLiteral("Kopieren fehlgeschlagen")
                                 : QString::fromUtf16(u"Löschen fehlgeschlagen");
    // Refused before the login: a copy onto itself must not even be recorded.
    if (!prepared.plan.refusal.isEmpty()) {
        ShowMessage(prepared.plan.refusal, caption);
        EndTransfer(false, false);
        return;
    }
    const bool guarded = prepared.guarded;
    // Unguarded files need no login. If the host has been forgotten since the start, there is
    // nobody to ask and the transfer ends as failed.
    if (bool cancelled = false; guarded && (m_pHost == nullptr || !Login(*m_pHost, &cancelled))) {
        if (!cancelled) {
            ShowMessage(copy ? QStringLiteral("Dateien können nicht kopiert werden")
                             : QStringLiteral("Dateien können nicht gelöscht werden"),
                        caption);
        }
        EndTransfer(false, false);
        return;
    }
    // Connected only now because the handler needs to know whether the plan holds guarded files,
    // which is settled by the planning.
    connect(m_transfer.get(), &CTransferJob::Finished, this,
            [this, copy, guarded](bool ok) { OnTransferFinished(ok, copy, guarded); });
    if (copy && guarded) {
        // Recorded is what the copy wrote, hashed as it was written.
        // The bytes are kept as they pass when the installation keeps versions.
        m_transfer->SetChecksumKey(
            [context = m_context](const QString &target) {
                // Each call makes its own engine over a copy of the context, so the job depends
                // neither on this object nor on an engine that has to be kept alive.
                return CChecksumEngine(context).ChecksumKey(target);
            },
            m_context.versions != nullptr && !m_context.versions->directory.isEmpty());
    }
    // Set before Start, so that a job that finishes at once cannot have its final state
    // overwritten by this one.
    SetBusy(Busy::Transferring);
    m_transfer->Start();
}

void CFileOperations::OnTransferFinished(bool ok, bool copy, bool guarded)
{
    // Summary, file list and checksums are all copied out first, since m_transfer no longer holds
    // the job once it is released below.
    m_strSummary = m_transfer->Summary(m_strSummaryCaption);
    // Only what happened is recorded: the files written get action 2, the files removed
    // are marked missing (action 3); files left alone or never copied, nothing.
    const QStringList done = copy ? m_transfer->Copied() : m_transfer->Deleted();
    const WrittenFiles written = m_transfer->Checksums();
    // Destroyed later: this runs inside its signal.
    m_transfer.release()->deleteLater();
    // If every file was skipped, or none is guarded, there is nothing to record and the transfer
    // ends directly.
    if (guarded && !done.isEmpty()) {
        // Success takes the busy state straight from Transferring to Recording, with no idle
        // moment in which another operation could slip in.
        if (StartRecording(done, LOG_FILE_COPIED, written)) {
            m_transferResult = ok; // told with the recording's notice
            return;
        }
        ShowMessage(QStringLiteral("Die Prüfsummenerstellung konnte nicht gestartet werden."),
                    QString::fromUtf16(u"Prüfsummen nicht erstellt"));
    }
    EndTransfer(ok, true);
}

void CFileOperations::EndTransfer(bool ok, bool ran)
{
    // Still set when the call comes from OnPlanned, which runs inside a signal of the job, hence
    // the deferred deletion. After OnTransferFinished it is already empty.
    if (m_transfer) {
        m_transfer.release()->deleteLater();
    }
    SetBusy(Busy::Idle);
    emit TransferDone(ok, ran);
    ShowSummary();
}

QString CFileOperations::ReportText(const RecordingStats &run, bool tree, const CCodePage &codePage,
                                    QString &caption)
{
    QStringList lines;
    // Appends one line per file with its reason, so the order of the calls below is the order of
    // the report.
    const auto name = [&](const QStringList &files, const QString &why) {
        for (const QString &file : files) {
            lines.append(PathForms::DisplayPath(file, codePage) + why);
        }
    };
    name(run.refused, QStringLiteral(" (der Name enthält ein \"\\\" und hat keinen eigenen "
                                     "Schlüssel)"));
    for (const WalkFailure &failure : run.walkFailures) {
        lines.append(PathForms::DisplayPath(failure.path, codePage) +
                     (failure.reason.isEmpty() ? QStringLiteral(" (Verzeichnis nicht lesbar: ")
                                               : QStringLiteral(" (nicht durchsucht: ")) +
                     WalkFailureText(failure) + u')');
    }
    name(run.unreadable, QStringLiteral(" (nicht lesbar, mit leerer Prüfsumme erfasst)"));
    name(run.notDistinct, QStringLiteral(" (Schlüssel in dieser Datenbank nicht eindeutig)"));
    name(run.notRecorded, QStringLiteral(" (nicht in die Datenbank geschrieben)"));
    name(run.inDoubt, QStringLiteral(" (ungewiss: die Verbindung brach beim Festschreiben ab)"));
    if (!run.stopReason.isEmpty()) {
        lines.append(run.stopReason);
    }
    // Counts files only. With 3 unreadable files, 1 in doubt and 1 unread folder the count is 4,
    // while the list has 5 lines: folders and the stop reason are listed but not counted.
    const qsizetype failed = run.refused.size() + run.unreadable.size() + run.notRecorded.size() +
                             run.inDoubt.size() + run.notDistinct.size();
    // Recorded, but no signed record vouches for them: said after what failed.
    QStringList notSigned;
    for (const QString &file : run.notSigned) {
        notSigned.append(PathForms::DisplayPath(file, codePage));
    }
    // The common reason goes to the top of the list, ahead of the file names it explains. On its
    // own it is enough to produce the section.
    if (!run.signatureProblem.isEmpty()) {
        notSigned.prepend(run.signatureProblem);
    }
    const QString signing = notSigned.isEmpty()
                                ? QString()
                                : QStringLiteral("\n\nNicht signiert:\n") + notSigned.join(u'\n');
    // A tree run is reported even when all went well. With 18697 rows recorded and 2 files
    // missing, the text begins "18.697 Prüfsummen erstellt, 2 Dateien als fehlend markiert".
    if (tree) {
        caption = QString::fromUtf16(u"Prüfsummen erstellt");
        QString text =
            Counted(run.recorded, QStringLiteral("Prüfsumme"), QStringLiteral("Prüfsummen")) +
            QStringLiteral(" erstellt, ") +
            Counted(run.markedMissing, QStringLiteral("Datei"), QStringLiteral("Dateien")) +
            QStringLiteral(" als fehlend markiert");
        // True exactly when lines holds something, since each of its entries comes from a counted
        // file, a walk failure or the stop reason.
        if (failed > 0 || !run.walkFailures.empty() || !run.stopReason.isEmpty()) {
            text += QStringLiteral(", ") +
                    Counted(failed, QStringLiteral("Datei"), QStringLiteral("Dateien")) +
                    QStringLiteral(" fehlgeschlagen:\n") + lines.join(u'\n');
        }
        return text + signing;
    }
    // Nothing failed: either signing is empty, and the empty result keeps the caller silent, or it
    // is the whole message. Trimming then removes the two line breaks meant to set it off from a
    // text before it.
    if (lines.isEmpty()) {
        caption = QString::fromUtf16(u"Prüfsummen erstellt, nicht signiert");
        return signing.trimmed();
    }
    caption = QString::fromUtf16(u"Prüfsummen nicht erstellt");
    return QStringLiteral("Nicht erfasst:\n") + lines.join(u'\n') + signing;
}
