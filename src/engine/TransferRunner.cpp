/*
 * Carries out a transfer plan entry by entry, in the plan's order, and gathers what was done and
 * what failed. Files and folders are reached through folders held open as handles: one cache opens
 * the target side downwards from the chosen folder, the other opens the source side and compares
 * device and inode with the plan. A copied file passes the overwrite decision, the source check,
 * the chunk loop and the commit; a delete asks once and then works through its entries. A failure
 * is recorded and the run goes on, while one cancel flag ends it.
 */
#include "engine/TransferRunner.h"

#include "checksum/ContentDigest.h"
#include "checksum/ContentKeeper.h"
#include "checksum/FileChecksum.h"
#include "checksum/Md5.h"
#include "config/AtomicFile.h"
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <algorithm>
#include <map>
#include <optional>

namespace {

using NativeFs::Kind;

// What a copy wrote, as the recording takes it: the checksum (the key path's bytes first),
// the digest a signed record names and, for the version store, the bytes themselves up to
// the keeper's limit, all from the bytes as they pass.
class CWrittenBytes
{
public:
    // The key goes into the MD5 ahead of the first file byte; the digest and the kept content see
    // the file's bytes alone.
    CWrittenBytes(const QByteArray &key, bool keep) : m_keep(keep)
    {
        Md5Init(m_md5);
        Md5Update(m_md5, key.constData(), static_cast<std::uint32_t>(key.size()));
    }
    void Add(const char *bytes, std::int64_t n)
    {
        Md5Update(m_md5, bytes, static_cast<std::uint32_t>(n));
        m_digest.Add({bytes, static_cast<std::size_t>(n)});
        // Once the limit is passed m_keep stays false: a small chunk after a big one must not be
        // appended behind a gap. A total of exactly kMaxBytes is still kept.
        m_keep = m_keep && m_content.size() + n <= IContentKeeper::kMaxBytes;
        if (m_keep) {
            m_content.append(bytes, static_cast<qsizetype>(n));
        } else {
            m_content.clear();
        }
    }
    // A result without content means the file was too large or keeping was not asked for; an empty
    // file that is kept does have a content, packed from no bytes.
    WrittenFile Finish()
    {
        WrittenFile file{ChecksumText(m_md5), std::nullopt, m_digest.Finish()};
        if (m_keep) {
            file.content = PackContent(m_content);
        }
        return file;
    }

private:
    Md5Context m_md5{};
    CContentHasher m_digest;
    QByteArray m_content;
    bool m_keep;
};
using Entry = CTransferPlan::Entry;

constexpr qint64 kCopyChunk = 1 << 20;
QString Shown(const QString &path)
{
    return PathForms::DisplayPath(path, PathForms::DefaultCodePage());
}

} // namespace

// The target folders of a copy, opened from the chosen target folder downwards: nothing
// is created, written or replaced through a link in the destination.
class CTargetFolders
{
public:
    // Handles are stored under their path as text, so the root must be spelt the way SplitPath
    // spells a parent: "/t/" becomes "/t", which is what "/t/f" splits into. A lone "/" stays.
    explicit CTargetFolders(const QString &root) : m_root(root)
    {
        while (m_root.size() > 1 && m_root.endsWith(PathForms::kNativeSeparator)) {
            m_root.chop(1); // as SplitPath gives a folder
        }
        // Stored even when it could not be opened: Get ends its climb at this entry and reports
        // the failure from here.
        m_open.insert_or_assign(m_root, CDirectoryHandle::Open(root));
    }

    // The open folder at `path`, the root or below it; null, with `why`, when part of the
    // way is a link or no folder.
    const CDirectoryHandle *Get(const QString &path, QString &why)
    {
        if (const auto open = m_open.find(path); open != m_open.end()) {
            if (!open->second.IsOpen()) {
                why = QStringLiteral("der Zielordner kann nicht geöffnet werden");
            }
            return open->second.IsOpen() ? &open->second : nullptr;
        }
        const auto [parent, name] = SplitPath(path);
        CDirectoryHandle handle;
        // The climb ends at the root: with root "/t", "/t/a/b" asks for "/t/a" and that for "/t",
        // which is stored. A path elsewhere runs out: "/ab/c" asks for "/ab", whose parent "/" is
        // shorter than the root, and null comes back.
        if (path.size() > m_root.size() && parent.size() >= m_root.size()) {
            if (const CDirectoryHandle *above = Get(parent, why)) {
                if (above->ChildInfo(name).isLink) {
                    why = QStringLiteral("am Ziel ist %1 eine Verknüpfung; durch sie wird nichts "
                                         "geschrieben")
                              .arg(Shown(path));
                    return nullptr; // not stored: the link may go, and the next file tries
                }
                handle = above->OpenChild(name);
            }
        }
        if (!handle.IsOpen()) {
            if (why.isEmpty()) {
                why = QStringLiteral("der Zielordner kann nicht geöffnet werden");
            }
            return nullptr;
        }
        return &m_open.insert_or_assign(path, std::move(handle)).first->second;
    }

private:
    QString m_root;
    // A std::map leaves its nodes in place, so a pointer Get has handed out stays good while
    // further folders are added.
    std::map<QString, CDirectoryHandle> m_open;
};

// The folders a plan reads or removes from, as it saw them: those of a copy's sources, or
// of a delete. Each is opened from its own folder, never through a link, and only while
// it is the one the plan saw; the folders that hold the sources are opened by their
// paths and checked the same way.
class CPlannedFolders
{
public:
    // Deleting "/a/b" with a file "/a/b/f" in it plans "/a/b" and expects two folders: "/a", from
    // the entry of "/a/b", and "/a/b", from that of the file. The second loop lets a folder's own
    // entry win over what its contents say.
    explicit CPlannedFolders(const CTransferPlan &plan)
    {
        for (const Entry &entry : plan.entries) {
            if (entry.kind == Entry::Folder) {
                m_planned.insert_or_assign(entry.source, Identity{entry.device, entry.inode});
            }
            m_expected.try_emplace(SplitPath(entry.source).first,
                                   Identity{entry.folderDevice, entry.folderInode});
        }
        for (const auto &[path, identity] : m_planned) {
            m_expected.insert_or_assign(path, identity);
        }
    }

    // The open folder at `path`, or null when it is no longer the planned one.
    const CDirectoryHandle *Get(const QString &path)
    {
        // A refusal is remembered too, as a closed handle: a folder that did not match once stays
        // refused until Close forgets it.
        if (const auto open = m_open.find(path); open != m_open.end()) {
            return open->second.IsOpen() ? &open->second : nullptr;
        }
        CDirectoryHandle handle;
        const auto [parent, name] = SplitPath(path);
        if (m_planned.count(path) != 0 && m_expected.count(parent) != 0) {
            if (const CDirectoryHandle *above = Get(parent)) {
                handle = above->OpenChild(name);
            }
        } else {
            handle = CDirectoryHandle::Open(path);
        }
        const auto expected = m_expected.find(path);
        // The opened folder is compared, not its name: whatever happens to the path afterwards,
        // later calls work on the folder checked here.
        if (handle.IsOpen() && expected != m_expected.end() &&
            !(Identity{handle.Info().device, handle.Info().inode} == expected->second)) {
            handle = CDirectoryHandle();
        }
        const auto stored = m_open.insert_or_assign(path, std::move(handle)).first;
        return stored->second.IsOpen() ? &stored->second : nullptr;
    }

    void Close(const QString &path) { m_open.erase(path); }

private:
    struct Identity
    {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const Identity &) const = default;
    };
    std::map<QString, Identity> m_planned;  // the folders walked
    std::map<QString, Identity> m_expected; // every folder something is removed from
    std::map<QString, CDirectoryHandle> m_open;
};

CTransferRunner::CTransferRunner(ITransferQuestions &questions, QObject *parent)
    : QObject(parent), m_questions(questions)
{}

// Copy and Delete go on past failures and can return true with some recorded, so the failures are
// looked at again at the end. A file left alone because the answer was No is no failure.
bool CTransferRunner::Run(const CTransferPlan &plan)
{
    m_failures.clear();
    m_failedPaths.clear();
    m_copied.clear();
    m_deleted.clear();
    m_notes.clear();
    m_checksums.clear();
    m_cancel = false;
    m_nDone = 0;
    m_nTotal = plan.FileCount();
    if (plan.operation == CTransferPlan::OpCopy && !plan.refusal.isEmpty()) {
        return false;
    }
    const bool ok = plan.operation == CTransferPlan::OpCopy ? Copy(plan) : Delete(plan);
    return ok && !m_cancel && m_failures.isEmpty();
}

// Tells the files done before this one: for three files 0, 1 and 2, and the Progress after the
// loop tells 3 of 3. From here on m_nDone includes the file in work, which is why CopyFile
// subtracts 1.
bool CTransferRunner::NextFile(const QString &source)
{
    if (m_cancel) {
        return false;
    }
    m_strCurrent = Shown(PathForms::FileName(source));
    emit Progress(m_nDone, m_nTotal, m_strCurrent);
    ++m_nDone;
    return true;
}

// Keeps two lists in step: the text to show, and the native path that Delete compares with the
// folders still to be removed.
void CTransferRunner::Fail(const QString &path, const QString &reason)
{
    m_failures.append(Shown(path) + QStringLiteral(": ") + reason);
    m_failedPaths.append(path);
}

// Creates one level, so the plan has to name a folder ahead of what lies in it. A folder already
// there is merged into.
bool CTransferRunner::MakeFolder(const Entry &entry)
{
    const auto [parentPath, name] = SplitPath(entry.target);
    QString why;
    const CDirectoryHandle *parent = m_targets->Get(parentPath, why);
    if (parent == nullptr) {
        Fail(entry.source, why);
        return false;
    }
    const NativeFs::Info existing = parent->ChildInfo(name);
    if (existing.isLink) {
        Fail(entry.source,
             QStringLiteral("am Ziel ist %1 eine Verknüpfung; durch sie wird nichts geschrieben")
                 .arg(Shown(entry.target)));
        return false;
    }
    if (existing.kind == Kind::Directory) {
        return true;
    }
    if (existing.kind != Kind::None) {
        Fail(entry.source, QStringLiteral("am Ziel gibt es bereits eine Datei mit diesem Namen"));
        return false;
    }
    if (!parent->MakeChild(name)) {
        Fail(entry.source, QStringLiteral("der Ordner kann nicht angelegt werden"));
        return false;
    }
    return true;
}

// The refusals come first and the question last, so the user is asked just about files that could
// be replaced. YesToAll goes back through `overwriteAll` and holds for the rest of the run.
CTransferRunner::Step CTransferRunner::Decide(const Entry &entry, bool &overwriteAll)
{
    if (entry.kind == Entry::Special) {
        Fail(entry.source, QStringLiteral("keine gewöhnliche Datei"));
        return Step::Skip;
    }
    const auto [parentPath, name] = SplitPath(entry.target);
    QString why;
    const CDirectoryHandle *parent = m_targets->Get(parentPath, why);
    if (parent == nullptr) {
        Fail(entry.source, why);
        return Step::Skip;
    }
    // The entry itself: a link there is replaced as a link, never written through.
    const NativeFs::Info existing = parent->ChildInfo(name);
    if (existing.kind == Kind::Directory) {
        Fail(entry.source, QStringLiteral("am Ziel gibt es bereits einen Ordner mit diesem Namen"));
        return Step::Skip;
    }
    if (existing.kind == Kind::None) {
        return Step::Copy;
    }
    // Device and inode are compared, not paths: two hard links to one file have different names
    // and still match. The test stands before `overwriteAll`, which must not let a file replace
    // itself.
    const NativeFs::Info incoming = NativeFs::Stat(entry.source);
    if (existing.device == incoming.device && existing.inode == incoming.inode) {
        Fail(entry.source, QStringLiteral("Quelle und Ziel sind dieselbe Datei"));
        return Step::Skip;
    }
    if (overwriteAll) {
        return Step::Copy;
    }
    switch (m_questions.Overwrite(entry.target, existing, entry.source, incoming)) {
    case ITransferQuestions::Answer::No:
        return Step::Skip;
    case ITransferQuestions::Answer::YesToAll:
        overwriteAll = true;
        return Step::Copy;
    case ITransferQuestions::Answer::Yes:
        return Step::Copy;
    case ITransferQuestions::Answer::Cancel:
        break;
    }
    m_cancel = true;
    return Step::Stop;
}

// The folder handles live as long as this call; the members that point to them are cleared before
// the two objects go.
bool CTransferRunner::Copy(const CTransferPlan &plan)
{
    CTargetFolders targets(plan.targetDirectory);
    CPlannedFolders sources(plan);
    m_targets = &targets;
    m_sources = &sources;
    const bool done = CopyEntries(plan);
    m_targets = nullptr;
    m_sources = nullptr;
    return done;
}

bool CTransferRunner::CopyEntries(const CTransferPlan &plan)
{
    for (const QString &source : plan.missing) {
        Fail(source, QStringLiteral("nicht gefunden"));
    }
    QStringList failedFolders; // their contents are not tried one by one
    bool overwriteAll = false;
    for (const Entry &entry : plan.entries) {
        // Compared by target: after "/t/a" failed, "/t/a/b/f" counts as inside it, and so does a
        // folder "/t/a/b", which then needs no place in the list.
        const bool insideFailed =
            std::any_of(failedFolders.cbegin(), failedFolders.cend(), [&](const QString &folder) {
                return PathForms::IsSameOrBelow(entry.target, folder);
            });
        if (entry.kind == Entry::Folder) {
            if (!insideFailed && !MakeFolder(entry)) {
                failedFolders.append(entry.target);
            }
            continue;
        }
        if (entry.kind == Entry::Outside) {
            if (!insideFailed) {
                m_failures.append(QStringLiteral("Verknüpfung nach außerhalb, nicht kopiert: ") +
                                  Shown(entry.source));
                m_failedPaths.append(entry.source);
            }
            continue;
        }
        if (!CopyEntry(entry, insideFailed, overwriteAll)) {
            return false;
        }
    }
    emit Progress(m_nDone, m_nTotal, m_strCurrent);
    return true;
}

// A file in a failed folder still passes through NextFile, or the progress would end short of the
// total.
bool CTransferRunner::CopyEntry(const Entry &entry, bool insideFailed, bool &overwriteAll)
{
    if (!NextFile(entry.source)) {
        return false;
    }
    const Step step = insideFailed ? Step::Skip : Decide(entry, overwriteAll);
    if (step == Step::Stop) {
        return false;
    }
    if (step == Step::Skip) {
        return true;
    }
    if (entry.kind == Entry::Link ? CopyLink(entry) : CopyFile(entry)) {
        m_copied.append(entry.target);
        return true;
    }
    // CopyFile returns false for a failure as well as for a cancel; the flag tells them apart, and
    // a failure alone does not end the run.
    return !m_cancel;
}

const CDirectoryHandle *CTransferRunner::SourceFolder(const Entry &entry, QString &name)
{
    const auto split = SplitPath(entry.source);
    name = split.second;
    const CDirectoryHandle *folder = m_sources->Get(split.first);
    const NativeFs::Info now = folder != nullptr ? folder->ChildInfo(name) : NativeFs::Info();
    if (now.kind == Kind::None || now.device != entry.device || now.inode != entry.inode) {
        Fail(entry.source, QStringLiteral("hat sich seit der Planung geändert"));
        return nullptr;
    }
    return folder;
}

const CDirectoryHandle *CTransferRunner::TargetFolder(const Entry &entry, QString &name)
{
    const auto split = SplitPath(entry.target);
    name = split.second;
    QString why;
    const CDirectoryHandle *folder = m_targets->Get(split.first, why);
    if (folder == nullptr) {
        Fail(entry.source, why);
    }
    return folder;
}

// The link's text comes from the plan and is not read again. The source is checked all the same,
// since a link replaced in the meantime may lead elsewhere.
bool CTransferRunner::CopyLink(const Entry &entry)
{
    QString sourceName;
    QString targetName;
    const CDirectoryHandle *from = SourceFolder(entry, sourceName);
    const CDirectoryHandle *to = from != nullptr ? TargetFolder(entry, targetName) : nullptr;
    if (to == nullptr) {
        return false;
    }
    if (!to->PlaceLink(targetName, entry.linkText)) {
        Fail(entry.source, QStringLiteral("die Verknüpfung kann nicht angelegt werden"));
        return false;
    }
    return true;
}

bool CTransferRunner::CopyFile(const Entry &entry)
{
    // The source is read from its own folder, never through a link, and only while it is
    // the file the plan saw: a name swapped for a link to a secret copies nothing.
    QString sourceName;
    const CDirectoryHandle *from = SourceFolder(entry, sourceName);
    if (from == nullptr) {
        return false;
    }
    CReadOnlyFile in;
    if (!in.OpenIn(*from, sourceName)) {
        Fail(entry.source, QStringLiteral("die Datei kann nicht gelesen werden"));
        return false;
    }
    // SourceFolder checked the name, and another file may have taken it before the opening. This
    // looks at the open file, the one the loop reads.
    const NativeFs::Info before = in.Info();
    if (before.device != entry.device || before.inode != entry.inode) {
        Fail(entry.source, QStringLiteral("hat sich seit der Planung geändert"));
        return false;
    }
    QString targetName;
    const CDirectoryHandle *to = TargetFolder(entry, targetName);
    if (to == nullptr) {
        return false;
    }
    // Written beside the target and renamed over it: a copy that fails half-way leaves
    // the old file as it was, never half a script.
    CAtomicFile out;
    if (!out.OpenIn(*to, targetName, nullptr, static_cast<int>(before.permissions))) {
        Fail(entry.source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    // The checksum is taken from the bytes written, as they pass: a later change of the
    // source is never what gets recorded.
    std::optional<CWrittenBytes> recorded;
    if (m_checksumKey) {
        recorded.emplace(m_checksumKey(entry.target), m_keepContent);
    }
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    std::int64_t written = 0;
    for (;;) {
        // A read shorter than the chunk is the end. A file of 2.5 MiB gives 1048576, 1048576 and
        // 524288 bytes; one of exactly 1 MiB gives 1048576 and then 0. An empty file gives 0 at
        // once and still reaches the Commit.
        const std::int64_t n = in.ReadFull(chunk.data(), chunk.size());
        if (n < 0) {
            Fail(entry.source, QStringLiteral("die Datei kann nicht gelesen werden"));
            return false;
        }
        if (n > 0 && !out.Write(chunk.constData(), n)) {
            Fail(entry.source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
            return false;
        }
        if (recorded) {
            recorded->Add(chunk.constData(), n);
        }
        written += n;
        if (n < chunk.size()) {
            break;
        }
        // Looked at after a full chunk: a cancel during the last, shorter one lets the file be
        // finished. Returning here leaves `out` without its Commit.
        if (m_cancel) {
            return false;
        }
        emit Progress(m_nDone - 1, m_nTotal, m_strCurrent); // a long file: still here
    }
    const NativeFs::Info after = in.Info();
    if (!out.Commit(before.modifiedMs)) {
        Fail(entry.source, QStringLiteral("das Ziel kann nicht geschrieben werden"));
        return false;
    }
    // A change that keeps the size can show in the time, and a file cut or grown during the read
    // in `written`. The copy stands: this is a note, and Run can still return true.
    if (after.size != before.size || after.modifiedMs != before.modifiedMs ||
        written != static_cast<std::int64_t>(before.size)) {
        m_notes.append(Shown(entry.target) +
                       QStringLiteral(": die Quelle hat sich während des Kopierens geändert; "
                                      "aufgezeichnet ist, was geschrieben wurde"));
    }
    if (recorded) {
        m_checksums.insert(entry.target, recorded->Finish());
    }
    return true;
}

bool CTransferRunner::Delete(const CTransferPlan &plan)
{
    if (!m_questions.ConfirmDelete(plan.sources, plan.anyFolder)) {
        return false;
    }
    for (const QString &source : plan.missing) {
        Fail(source, QStringLiteral("nicht gefunden"));
    }
    CPlannedFolders folders(plan);
    const QString changed = QStringLiteral("hat sich seit der Planung geändert");
    for (const Entry &entry : plan.entries) {
        const auto [folderPath, name] = SplitPath(entry.source);
        const CDirectoryHandle *folder = folders.Get(folderPath);
        const NativeFs::Info now = folder != nullptr ? folder->ChildInfo(name) : NativeFs::Info();
        // Removed only while it is what the plan saw: a name swapped for a link, or a folder
        // for another, is left alone.
        const bool same =
            now.kind != Kind::None && now.device == entry.device && now.inode == entry.inode;
        if (entry.kind == Entry::Folder) {
            // The contents are through, so the folder's own handle is given up before its removal;
            // `folder` is the handle of its parent and stays open.
            folders.Close(entry.source);
            // After "/a/b/f" failed, "/a/b" may still hold it. Its removal is tried all the same,
            // but if that fails the folder is not named as a second failure.
            const bool failedInside =
                std::any_of(m_failedPaths.cbegin(), m_failedPaths.cend(), [&](const QString &path) {
                    return PathForms::IsSameOrBelow(path, entry.source);
                });
            if (!same) {
                if (!failedInside) {
                    Fail(entry.source, changed);
                }
            } else if (!folder->RemoveChild(name, true) && !failedInside) {
                Fail(entry.source, QStringLiteral("der Ordner kann nicht gelöscht werden"));
            }
            continue;
        }
        // Folders are not counted and do not ask here, so a cancel takes effect at the next file
        // or link.
        if (!NextFile(entry.source)) {
            return false;
        }
        if (!same) {
            Fail(entry.source, changed);
        } else if (folder->RemoveChild(name, false)) {
            m_deleted.append(entry.source);
        } else {
            Fail(entry.source, QStringLiteral("die Datei kann nicht gelöscht werden"));
        }
    }
    emit Progress(m_nDone, m_nTotal, m_strCurrent);
    return true;
}
