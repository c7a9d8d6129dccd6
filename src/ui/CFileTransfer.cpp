#include "CFileTransfer.h"

#include "MessageBox.h"
#include "PathForms.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// Small transfers finish before anyone would see a progress dialog.
constexpr qint64 kProgressAfterMs = 800;
// How often a long file lets the cancel button be pressed.
constexpr qint64 kEventsEveryMs = 100;
constexpr qint64 kCopyChunk = 1 << 20;
// More lines would not fit on the screen.
constexpr int kSummaryLines = 20;

const QChar kSeparator = PathForms::kNativeSeparator;

// True when `path` is `ancestor` or lies below it; both canonical.
bool IsSameOrBelow(const QString &path, const QString &ancestor)
{
    if (path == ancestor) {
        return true;
    }
    const QString prefix =
        ancestor.endsWith(kSeparator) ? ancestor : QString(ancestor + kSeparator);
    return path.startsWith(prefix);
}

QString Quoted(const QString &text)
{
    return u'"' + text + u'"';
}

QString TimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

constexpr QDir::Filters kAllEntries =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

void WalkFolder(const QString &source, const QString &target,
                std::vector<CFileTransfer::Entry> &entries, QSet<QString> &entered)
{
    const QFileInfoList children = QDir(source).entryInfoList(kAllEntries, QDir::Name);
    for (const QFileInfo &child : children) {
        const QString from = PathForms::Join(source, child.fileName());
        const QString to = PathForms::Join(target, child.fileName());
        if (child.isDir()) {
            // A link back into the tree would otherwise be walked without end.
            const QString canonical = child.canonicalFilePath();
            if (entered.contains(canonical)) {
                entries.push_back({CFileTransfer::Entry::Repeated, from, to});
                continue;
            }
            entered.insert(canonical);
            entries.push_back({CFileTransfer::Entry::Folder, from, to});
            WalkFolder(from, to, entries, entered);
        } else {
            entries.push_back(
                {child.isFile() ? CFileTransfer::Entry::File : CFileTransfer::Entry::Special, from,
                 to});
        }
    }
}

// Regular files and links below a folder, as a delete removes them (links not followed).
int CountForDelete(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink()) {
        return 1;
    }
    int count = 0;
    for (const QFileInfo &child : QDir(path).entryInfoList(kAllEntries)) {
        count += CountForDelete(child.filePath());
    }
    return count;
}

} // namespace

CFileTransfer::CFileTransfer(QWidget *parent) : m_pParent(parent) {}

CFileTransfer::~CFileTransfer() = default;

QStringList CFileTransfer::LocalFiles(const QMimeData *mime)
{
    if (mime == nullptr) {
        return {};
    }
    QList<QUrl> urls = mime->urls();
    // Some file managers offer only their own list: the word "copy" or "cut", then one
    // URL a line. Whichever it says, the files are copied.
    const QString gnome = QStringLiteral("x-special/gnome-copied-files");
    if (urls.isEmpty() && mime->hasFormat(gnome)) {
        const QStringList lines =
            QString::fromUtf8(mime->data(gnome)).split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            urls.append(QUrl(lines[i].trimmed()));
        }
    }
    QStringList files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            files.append(url.toLocalFile());
        }
    }
    return files;
}

QString CFileTransfer::CopyRefusal(const QStringList &sources, const QString &targetDirectory)
{
    const QString target = QFileInfo(targetDirectory).canonicalFilePath();
    if (target.isEmpty()) {
        return QStringLiteral("Der Zielordner %1 ist nicht vorhanden.")
            .arg(Quoted(targetDirectory));
    }
    for (const QString &source : sources) {
        const QFileInfo info(QDir::cleanPath(source));
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty()) {
            continue; // missing sources end up in the summary
        }
        if (info.isDir() && IsSameOrBelow(target, canonical)) {
            return QStringLiteral("Der Ordner %1 kann nicht in sich selbst kopiert werden.")
                .arg(Quoted(source));
        }
        if (QFileInfo(PathForms::Join(targetDirectory, info.fileName())).canonicalFilePath() ==
            canonical) {
            return (info.isDir()
                        ? QStringLiteral("Der Ordner %1 kann nicht auf sich selbst kopiert werden.")
                        : QStringLiteral("Die Datei %1 kann nicht auf sich selbst kopiert werden."))
                .arg(Quoted(source));
        }
    }
    return {};
}

bool CFileTransfer::Walk(const QString &source, const QString &targetDirectory,
                         std::vector<Entry> &entries)
{
    const QFileInfo info(QDir::cleanPath(source));
    if ((!info.exists() && !info.isSymLink()) || info.fileName().isEmpty()) {
        return false;
    }
    const QString from = info.filePath();
    const QString to = PathForms::Join(targetDirectory, info.fileName());
    if (info.isDir()) {
        QSet<QString> entered{info.canonicalFilePath()};
        entries.push_back({Entry::Folder, from, to});
        WalkFolder(from, to, entries, entered);
    } else {
        entries.push_back({info.isFile() ? Entry::File : Entry::Special, from, to});
    }
    return true;
}

bool CFileTransfer::Run(int operation, const QStringList &sources, const QString &targetDirectory)
{
    m_failures.clear();
    m_bCancelled = false;
    m_nDone = 0;
    m_nTotal = 0;
    m_clock = std::make_unique<QElapsedTimer>();
    m_clock->start();
    bool ok = false;
    if (operation == OpCopy) {
        ok = Copy(sources, targetDirectory);
    } else if (operation == OpDelete) {
        ok = Delete(sources);
    }
    m_progress.reset();
    ShowSummary(operation);
    return ok && !m_bCancelled && m_failures.isEmpty();
}

bool CFileTransfer::Copy(const QStringList &sources, const QString &targetDirectory)
{
    if (const QString refusal = CopyRefusal(sources, targetDirectory); !refusal.isEmpty()) {
        MessageBox::Show(m_pParent, QStringLiteral("Copy failed"), refusal);
        return false;
    }
    std::vector<Entry> entries;
    for (const QString &source : sources) {
        if (!Walk(source, targetDirectory, entries)) {
            Fail(source, QStringLiteral("nicht gefunden"));
        }
    }
    for (const Entry &entry : entries) {
        m_nTotal += entry.kind == Entry::File || entry.kind == Entry::Special ? 1 : 0;
    }

    QStringList failedFolders; // their contents are not tried one by one
    bool overwriteAll = false;
    for (const Entry &entry : entries) {
        const bool insideFailed =
            std::any_of(failedFolders.cbegin(), failedFolders.cend(),
                        [&](const QString &folder) { return IsSameOrBelow(entry.target, folder); });
        if (entry.kind == Entry::Folder) {
            const QFileInfo target(entry.target);
            if (insideFailed || target.isDir()) {
                continue;
            }
            if (target.exists() || target.isSymLink()) {
                Fail(entry.source,
                     QStringLiteral("am Ziel gibt es bereits eine Datei mit diesem Namen"));
                failedFolders.append(entry.target);
            } else if (!QDir().mkdir(entry.target)) {
                Fail(entry.source, QStringLiteral("der Ordner kann nicht angelegt werden"));
                failedFolders.append(entry.target);
            }
            continue;
        }
        if (entry.kind == Entry::Repeated) {
            if (!insideFailed) {
                Fail(entry.source,
                     QStringLiteral("Verknüpfung auf einen Ordner, der schon kopiert wird"));
            }
            continue;
        }
        if (!Progress(QFileInfo(entry.source).fileName())) {
            return false;
        }
        ++m_nDone;
        if (insideFailed) {
            continue;
        }
        if (entry.kind == Entry::Special) {
            Fail(entry.source, QStringLiteral("keine gewöhnliche Datei"));
            continue;
        }
        const QFileInfo target(entry.target);
        if (target.isDir()) {
            Fail(entry.source,
                 QStringLiteral("am Ziel gibt es bereits einen Ordner mit diesem Namen"));
            continue;
        }
        if (target.exists()) {
            const QFileInfo source(entry.source);
            if (target.canonicalFilePath() == source.canonicalFilePath()) {
                Fail(entry.source, QStringLiteral("Quelle und Ziel sind dieselbe Datei"));
                continue;
            }
            if (!overwriteAll) {
                const QString question =
                    QStringLiteral("Die Datei %1 ist im Ordner %2 bereits vorhanden.\n\n"
                                   "Vorhandene Datei: %3 Bytes, geändert am %4\n"
                                   "Neue Datei: %5 Bytes, geändert am %6\n\n"
                                   "Soll die vorhandene Datei ersetzt werden?")
                        .arg(Quoted(target.fileName()), Quoted(target.path()),
                             QString::number(target.size()), TimeText(target.lastModified()),
                             QString::number(source.size()), TimeText(source.lastModified()));
                const QMessageBox::StandardButton answer =
                    MessageBox::Ask(m_pParent, QStringLiteral("Datei ersetzen"), question,
                                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                        QMessageBox::Cancel,
                                    QMessageBox::Yes);
                if (answer == QMessageBox::No) {
                    continue;
                }
                if (answer == QMessageBox::YesToAll) {
                    overwriteAll = true;
                } else if (answer != QMessageBox::Yes) {
                    m_bCancelled = true;
                    return false;
                }
            }
        }
        if (!CopyFile(entry.source, entry.target) && m_bCancelled) {
            return false;
        }
    }
    return true;
}

bool CFileTransfer::CopyFile(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        Fail(source, QStringLiteral("die Datei kann nicht gelesen werden"));
        return false;
    }
    // Written beside the target and renamed over it: a copy that fails half-way leaves
    // the old file as it was, never half a script.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            out.cancelWriting();
            Fail(source, QStringLiteral("die Datei kann nicht gelesen werden"));
            return false;
        }
        if (n == 0) {
            break;
        }
        if (out.write(chunk.constData(), n) != n) {
            out.cancelWriting();
            Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
            return false;
        }
        if (!KeepAlive()) {
            out.cancelWriting();
            return false;
        }
    }
    // The time is set after the last write, which would otherwise move it again.
    if (out.flush()) {
        out.setFileTime(QFileInfo(in).lastModified(), QFileDevice::FileModificationTime);
    }
    if (!out.commit()) {
        Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    return true;
}

bool CFileTransfer::Delete(const QStringList &sources)
{
    bool anyFolder = false;
    for (const QString &source : sources) {
        const QFileInfo info(source);
        anyFolder = anyFolder || (info.isDir() && !info.isSymLink());
    }
    QString question;
    if (sources.size() == 1) {
        question = anyFolder ? QStringLiteral("Soll der Ordner %1 mit seinem ganzen Inhalt "
                                              "endgültig gelöscht werden?")
                                   .arg(Quoted(sources.front()))
                             : QStringLiteral("Soll die Datei %1 endgültig gelöscht werden?")
                                   .arg(Quoted(sources.front()));
    } else {
        question =
            (anyFolder ? QStringLiteral("Sollen diese %1 Elemente mit ihrem ganzen Inhalt "
                                        "endgültig gelöscht werden?")
                       : QStringLiteral("Sollen diese %1 Dateien endgültig gelöscht werden?"))
                .arg(sources.size());
    }
    if (MessageBox::Ask(m_pParent, QStringLiteral("Löschen bestätigen"), question,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes) {
        return false;
    }

    QStringList existing;
    for (const QString &source : sources) {
        const QFileInfo info(source);
        if (!info.exists() && !info.isSymLink()) {
            Fail(source, QStringLiteral("nicht gefunden"));
            continue;
        }
        existing.append(source);
        m_nTotal += CountForDelete(source);
    }
    for (const QString &source : existing) {
        if (!Remove(source)) {
            return false;
        }
    }
    return true;
}

bool CFileTransfer::Remove(const QString &path)
{
    const QFileInfo info(path);
    // A link is removed itself; what it points to stays.
    if (info.isDir() && !info.isSymLink()) {
        const qsizetype failuresBefore = m_failures.size();
        for (const QFileInfo &child : QDir(path).entryInfoList(kAllEntries, QDir::Name)) {
            if (!Remove(child.filePath())) {
                return false;
            }
        }
        if (!QDir().rmdir(path) && m_failures.size() == failuresBefore) {
            Fail(path, QStringLiteral("der Ordner kann nicht gelöscht werden"));
        }
        return true;
    }
    if (!Progress(info.fileName())) {
        return false;
    }
    ++m_nDone;
    if (!QFile::remove(path)) {
        Fail(path, QStringLiteral("die Datei kann nicht gelöscht werden"));
    }
    return true;
}

void CFileTransfer::Fail(const QString &path, const QString &reason)
{
    m_failures.append(path + QStringLiteral(": ") + reason);
}

bool CFileTransfer::Progress(const QString &name)
{
    m_strCurrent = name;
    return UpdateProgress();
}

bool CFileTransfer::KeepAlive()
{
    if (m_clock->elapsed() - m_lastEvents < kEventsEveryMs) {
        return !m_bCancelled;
    }
    return UpdateProgress();
}

bool CFileTransfer::UpdateProgress()
{
    if (!m_progress && m_clock->elapsed() >= kProgressAfterMs) {
        m_progress = std::make_unique<QProgressDialog>(QString(), QStringLiteral("Abbrechen"), 0,
                                                       std::max(m_nTotal, 1), m_pParent);
        m_progress->setWindowTitle(QStringLiteral("MORVELANE Skriptablage"));
        m_progress->setWindowModality(Qt::WindowModal);
        m_progress->setMinimumDuration(0);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->show();
    }
    if (m_progress) {
        m_progress->setLabelText(QStringLiteral("Datei %1 von %2: %3")
                                     .arg(QString::number(std::min(m_nDone + 1, m_nTotal)),
                                          QString::number(m_nTotal), m_strCurrent));
        m_progress->setValue(m_nDone);
        QCoreApplication::processEvents();
        m_lastEvents = m_clock->elapsed();
        if (m_progress->wasCanceled()) {
            m_bCancelled = true;
        }
    }
    return !m_bCancelled;
}

void CFileTransfer::ShowSummary(int operation) const
{
    if (m_failures.isEmpty()) {
        return;
    }
    QStringList lines = m_failures.mid(0, kSummaryLines);
    if (m_failures.size() > kSummaryLines) {
        lines.append(QStringLiteral("... und %1 weitere").arg(m_failures.size() - kSummaryLines));
    }
    const bool copy = operation == OpCopy;
    MessageBox::Show(m_pParent,
                     copy ? QStringLiteral("Copy failed") : QStringLiteral("Delete failed"),
                     (copy ? QStringLiteral("Folgende Dateien konnten nicht kopiert werden:")
                           : QStringLiteral("Folgende Dateien konnten nicht gelöscht werden:")) +
                         QStringLiteral("\n\n") + lines.join(u'\n'));
}
