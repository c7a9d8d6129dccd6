#include "ui/CFileTransfer.h"

#include "config/AtomicFile.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProgressDialog>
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

using NativeFs::Kind;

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

// A path as a person reads it: names that are not UTF-8 through Windows-1252.
QString Shown(const QString &path)
{
    return PathForms::DisplayPath(path, PathForms::DefaultCodePage());
}

QString Quoted(const QString &text)
{
    return u'"' + Shown(text) + u'"';
}

QString TimeText(std::int64_t modifiedMs)
{
    return QDateTime::fromMSecsSinceEpoch(modifiedMs)
        .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString FileName(const QString &path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

// "a/b/../c/" as "a/c": the names of a dropped path without the detours.
QString CleanPath(const QString &path)
{
    QStringList kept;
    const QStringList parts = path.split(kSeparator);
    for (const QString &part : parts) {
        if (part == u"..") {
            if (!kept.isEmpty() && !kept.back().isEmpty()) {
                kept.removeLast();
                continue;
            }
        } else if (part == u"." || (part.isEmpty() && !kept.isEmpty())) {
            continue;
        }
        kept.append(part);
    }
    const QString joined = kept.join(kSeparator);
    return joined.isEmpty() && path.startsWith(kSeparator) ? QString(kSeparator) : joined;
}

struct Identity
{
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Identity &) const = default;
};

// The form in which two names that differ only in letter case are equal.
QString Folded(const QString &name)
{
    return PathForms::ProductName(name, PathForms::DefaultCodePage()).toCaseFolded();
}

// Entries sorted by their names, so a copy goes the same way on every run.
std::vector<NativeFs::Entry> SortedEntries(const QString &directory)
{
    std::vector<NativeFs::Entry> entries;
    NativeFs::List(directory, entries, false);
    std::sort(entries.begin(), entries.end(),
              [](const NativeFs::Entry &a, const NativeFs::Entry &b) { return a.name < b.name; });
    return entries;
}

void WalkFolder(const QString &source, const QString &target,
                std::vector<CFileTransfer::Entry> &entries, std::vector<Identity> &ancestors)
{
    for (const NativeFs::Entry &child : SortedEntries(source)) {
        const QString from = PathForms::Join(source, child.name);
        const QString to = PathForms::Join(target, child.name);
        if (child.info.kind == Kind::Directory) {
            // A link back to a folder this walk is inside of would be walked without end.
            const NativeFs::Info info = NativeFs::Stat(from);
            const Identity identity{info.device, info.inode};
            if (std::find(ancestors.cbegin(), ancestors.cend(), identity) != ancestors.cend()) {
                entries.push_back({CFileTransfer::Entry::Repeated, from, to});
                continue;
            }
            entries.push_back({CFileTransfer::Entry::Folder, from, to});
            ancestors.push_back(identity);
            WalkFolder(from, to, entries, ancestors);
            ancestors.pop_back();
        } else {
            entries.push_back({child.info.kind == Kind::File ? CFileTransfer::Entry::File
                                                             : CFileTransfer::Entry::Special,
                               from, to});
        }
    }
}

// Regular files and links below a folder, as a delete removes them (links not followed).
int CountForDelete(const QString &path)
{
    const NativeFs::Info info = NativeFs::Stat(path);
    if (info.kind != Kind::Directory || info.isLink) {
        return 1;
    }
    int count = 0;
    for (const NativeFs::Entry &child : SortedEntries(path)) {
        count += CountForDelete(PathForms::Join(path, child.name));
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
        if (!url.isLocalFile() || url.path().isEmpty()) {
            continue;
        }
        // The bytes of the name as the URL carries them: a name that is not UTF-8 comes
        // percent-encoded and would not survive a decoding into text.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        files.append(PathForms::FromNativeBytes(bytes));
    }
    return files;
}

QString CFileTransfer::CopyRefusal(const QStringList &sources, const QString &targetDirectory)
{
    const QString target = NativeFs::CanonicalPath(targetDirectory);
    if (target.isEmpty()) {
        return QStringLiteral("Der Zielordner %1 ist nicht vorhanden.")
            .arg(Quoted(targetDirectory));
    }
    for (const QString &source : sources) {
        const QString clean = CleanPath(source);
        const QString canonical = NativeFs::CanonicalPath(clean);
        if (canonical.isEmpty()) {
            continue; // missing sources end up in the summary
        }
        const bool isDir = NativeFs::Stat(clean).kind == Kind::Directory;
        if (isDir && IsSameOrBelow(target, canonical)) {
            return QStringLiteral("Der Ordner %1 kann nicht in sich selbst kopiert werden.")
                .arg(Quoted(source));
        }
        if (NativeFs::CanonicalPath(PathForms::Join(targetDirectory, FileName(clean))) ==
            canonical) {
            return (isDir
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
    const QString from = CleanPath(source);
    const QString name = FileName(from);
    if (!NativeFs::Exists(from) || name.isEmpty() || name == u"..") {
        return false;
    }
    const QString to = PathForms::Join(targetDirectory, name);
    const NativeFs::Info info = NativeFs::Stat(from);
    if (info.kind == Kind::Directory) {
        std::vector<Identity> ancestors{{info.device, info.inode}};
        entries.push_back({Entry::Folder, from, to});
        WalkFolder(from, to, entries, ancestors);
    } else {
        entries.push_back({info.kind == Kind::File ? Entry::File : Entry::Special, from, to});
    }
    return true;
}

QString CFileTransfer::ActualTarget(const QString &plannedTarget)
{
    const qsizetype slash = plannedTarget.lastIndexOf(kSeparator);
    const QString plannedParent = plannedTarget.left(slash);
    const QString parent = m_actualFolders.value(plannedParent, plannedParent);
    const QString name = plannedTarget.mid(slash + 1);
    auto listing = m_names.find(parent);
    if (listing == m_names.end()) {
        QHash<QString, QString> names;
        for (const NativeFs::Entry &entry : SortedEntries(parent)) {
            names.insert(Folded(entry.name), entry.name); // sorted: the smallest name stays
        }
        listing = m_names.insert(parent, names);
    }
    return PathForms::Join(parent, listing->value(Folded(name), name));
}

void CFileTransfer::Created(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(kSeparator);
    const auto listing = m_names.find(path.left(slash));
    if (listing != m_names.end()) {
        listing->insert(Folded(path.mid(slash + 1)), path.mid(slash + 1));
    }
}

bool CFileTransfer::Run(int operation, const QStringList &sources, const QString &targetDirectory)
{
    m_failures.clear();
    m_copied.clear();
    m_deleted.clear();
    m_names.clear();
    m_actualFolders.clear();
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
        if (insideFailed) {
            if (entry.kind == Entry::File || entry.kind == Entry::Special) {
                if (!Progress(Shown(FileName(entry.source)))) {
                    return false;
                }
                ++m_nDone;
            }
            continue;
        }
        const QString target = ActualTarget(entry.target);
        if (entry.kind == Entry::Folder) {
            m_actualFolders.insert(entry.target, target);
            if (NativeFs::Stat(target).kind == Kind::Directory) {
                continue;
            }
            if (NativeFs::Exists(target)) {
                Fail(entry.source,
                     QStringLiteral("am Ziel gibt es bereits eine Datei mit diesem Namen"));
                failedFolders.append(entry.target);
            } else if (!NativeFs::MakeDirectory(target)) {
                Fail(entry.source, QStringLiteral("der Ordner kann nicht angelegt werden"));
                failedFolders.append(entry.target);
            } else {
                Created(target);
            }
            continue;
        }
        if (entry.kind == Entry::Repeated) {
            Fail(entry.source,
                 QStringLiteral("Verknüpfung auf einen Ordner, der schon kopiert wird"));
            continue;
        }
        if (!Progress(Shown(FileName(entry.source)))) {
            return false;
        }
        ++m_nDone;
        if (entry.kind == Entry::Special) {
            Fail(entry.source, QStringLiteral("keine gewöhnliche Datei"));
            continue;
        }
        const NativeFs::Info existing = NativeFs::Stat(target);
        if (existing.kind == Kind::Directory) {
            Fail(entry.source,
                 QStringLiteral("am Ziel gibt es bereits einen Ordner mit diesem Namen"));
            continue;
        }
        if (NativeFs::Exists(target)) {
            const NativeFs::Info source = NativeFs::Stat(entry.source);
            if (existing.kind != Kind::None && existing.device == source.device &&
                existing.inode == source.inode) {
                Fail(entry.source, QStringLiteral("Quelle und Ziel sind dieselbe Datei"));
                continue;
            }
            if (!overwriteAll) {
                const QString question =
                    QStringLiteral("Die Datei %1 ist im Ordner %2 bereits vorhanden.\n\n"
                                   "Vorhandene Datei: %3 Bytes, geändert am %4\n"
                                   "Neue Datei: %5 Bytes, geändert am %6\n\n"
                                   "Soll die vorhandene Datei ersetzt werden?")
                        .arg(Quoted(FileName(target)),
                             Quoted(target.left(target.lastIndexOf(kSeparator))),
                             QString::number(existing.size), TimeText(existing.modifiedMs),
                             QString::number(source.size), TimeText(source.modifiedMs));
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
        if (CopyFile(entry.source, target)) {
            m_copied.append(target);
            Created(target);
        } else if (m_bCancelled) {
            return false;
        }
    }
    return true;
}

bool CFileTransfer::CopyFile(const QString &source, const QString &target)
{
    CReadOnlyFile in;
    if (!in.Open(source)) {
        Fail(source, QStringLiteral("die Datei kann nicht gelesen werden"));
        return false;
    }
    // Written beside the target and renamed over it: a copy that fails half-way leaves
    // the old file as it was, never half a script.
    CAtomicFile out;
    if (!out.Open(target)) {
        Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const std::int64_t n = in.ReadFull(chunk.data(), chunk.size());
        if (n < 0) {
            Fail(source, QStringLiteral("die Datei kann nicht gelesen werden"));
            return false;
        }
        if (n > 0 && !out.Write(chunk.constData(), n)) {
            Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
            return false;
        }
        if (n < chunk.size()) {
            break;
        }
        if (!KeepAlive()) {
            return false;
        }
    }
    if (!out.Commit(NativeFs::Stat(source).modifiedMs)) {
        Fail(source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    return true;
}

bool CFileTransfer::Delete(const QStringList &sources)
{
    bool anyFolder = false;
    for (const QString &source : sources) {
        const NativeFs::Info info = NativeFs::Stat(source);
        anyFolder = anyFolder || (info.kind == Kind::Directory && !info.isLink);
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
        if (!NativeFs::Exists(source)) {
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
    const NativeFs::Info info = NativeFs::Stat(path);
    // A link is removed itself; what it points to stays.
    if (info.kind == Kind::Directory && !info.isLink) {
        const qsizetype failuresBefore = m_failures.size();
        for (const NativeFs::Entry &child : SortedEntries(path)) {
            if (!Remove(PathForms::Join(path, child.name))) {
                return false;
            }
        }
        if (!NativeFs::RemoveDirectory(path) && m_failures.size() == failuresBefore) {
            Fail(path, QStringLiteral("der Ordner kann nicht gelöscht werden"));
        }
        return true;
    }
    if (!Progress(Shown(FileName(path)))) {
        return false;
    }
    ++m_nDone;
    if (NativeFs::RemoveFile(path)) {
        m_deleted.append(path);
    } else {
        Fail(path, QStringLiteral("die Datei kann nicht gelöscht werden"));
    }
    return true;
}

void CFileTransfer::Fail(const QString &path, const QString &reason)
{
    m_failures.append(Shown(path) + QStringLiteral(": ") + reason);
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
