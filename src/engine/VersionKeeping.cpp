/*
 * Carries the packed contents of a run's files into the version store, in step with the database.
 * While a file is hashed or copied, its content lands in its slot of m_taken; Written moves it to
 * m_pending under its path, and Committed puts it into the store. A content whose path is never
 * passed to Committed is not stored. Finish comes last, prunes the store and hands back what
 * failed.
 */
#include "engine/VersionKeeping.h"

#include "config/CKADPath.h"
#include "config/PathForms.h"
#include "config/Settings.h"

#include <QDir>

#include <algorithm>

CVersionSettings CVersionSettings::For(const CKADPath &path)
{
    CVersionSettings settings;
    const QString install = path.GetPath(CKADPath::PATH_INSTALL);
    QString directory = Settings::VersionStore();
    // A relative setting counts from the installation folder, an absolute one stands as it is.
    // cleanPath folds ".." away before the test against the web folder: with /srv/app installed,
    // "../web/v" becomes /srv/web/v and is seen to lie below /srv/web.
    directory = directory.isEmpty() ? CVersionStore::DefaultDirectory(install)
                                    : QDir::cleanPath(QDir(install).absoluteFilePath(directory));
    const QString web = path.GetDocumentRoot();
    if (!web.isEmpty() && PathForms::IsSameOrBelow(directory, QDir::cleanPath(web))) {
        // The web server would hand the recorded scripts out.
        settings.problem =
            QStringLiteral("Der Fassungsspeicher %1 liegt im Web-Verzeichnis %2; "
                           "es werden keine Fassungen gespeichert.")
                .arg(QDir::toNativeSeparators(directory), QDir::toNativeSeparators(web));
    } else {
        settings.directory = directory;
    }
    settings.days = Settings::VersionStoreDays();
    // MiB to bytes: 2 becomes 2097152.
    settings.maxBytes = Settings::VersionStoreMaxMiB() << 20;
    if (settings.maxBytes == 0) {
        settings.directory.clear(); // room for nothing: no versions are kept
    }
    return settings;
}

CVersionKeeping::CVersionKeeping(const CVersionSettings *settings, QString user,
                                 const QStringList &keys)
    : m_settings(settings), m_user(std::move(user))
{
    if (settings == nullptr) {
        return;
    }
    // Taken before the folder is looked at, so that a run without a store can still tell the
    // reason through Finish.
    m_problem = settings->problem;
    if (settings->directory.isEmpty()) {
        return;
    }
    // A few files look up their own keys; a tree reads all at once.
    constexpr qsizetype kScanFrom = 256;
    // The store must be open before Known can ask it. With 255 keys the list is passed along, with
    // 256 a null pointer. On failure m_active stays false and the run goes on without keeping
    // versions.
    if (!m_store.Open(settings->directory, CVersionStore::Access::Write) ||
        !m_store.Known(m_known, keys.size() < kScanFrom ? &keys : nullptr)) {
        m_problem = m_store.Error();
        return;
    }
    // One slot per file, made before any hashing; later calls only index into it, so threads
    // working on different files need no lock. A CBatch needs these slots and may be used only
    // while Active() holds.
    m_taken.resize(static_cast<std::size_t>(keys.size()));
    m_active = true;
}

// Runs on the hashing threads and only reads m_known, which must be sorted in KnownVersion's order
// for the binary search. `m_accept` is asked last, just for versions the store lacks as newest.
bool CVersionKeeping::Wanted(std::int64_t index, const Md5Digest &checksum) const
{
    const KnownVersion probe{checksum, false};
    const auto at = std::lower_bound(m_known.begin(), m_known.end(), probe);
    // Kept, and the key's newest: nothing to do. Kept but older: recorded again, it
    // becomes the newest once more.
    return (at == m_known.end() || at->checksum != checksum || !at->newest) &&
           (!m_accept || m_accept(index, checksum));
}

bool CVersionKeeping::CBatch::Wants(qsizetype source, const Md5Digest &checksum)
{
    // From the batch's numbering to the run's: with m_indexOf {4, 9}, source 1 is file 9.
    const std::int64_t index = m_indexOf[static_cast<std::size_t>(source)];
    const bool wanted = m_keeping.Wanted(index, checksum);
    m_keeping.m_taken[static_cast<std::size_t>(index)].wanted = wanted;
    return wanted;
}

// Does for a copied file what Wants and Keep do together for a hashed one. A checksum that gives
// no digest leaves the slot as it was.
void CVersionKeeping::Offer(std::int64_t index, const QString &checksum,
                            const std::optional<PackedContent> &content)
{
    Md5Digest digest{};
    if (!m_active || !ChecksumDigest(checksum, digest)) {
        return;
    }
    Taken &taken = m_taken[static_cast<std::size_t>(index)];
    taken.wanted = Wanted(index, digest);
    if (taken.wanted && content && !content->packed.isEmpty()) {
        taken.content = *content; // else wanted, not kept: said at the end
    }
}

// Relies on Wants having marked the same source: only that mark lets Written report a file whose
// pack came out empty.
void CVersionKeeping::CBatch::Keep(qsizetype source, const Md5Digest &,
                                   std::span<const char> content)
{
    PackedContent packed = PackContent(content);
    if (!packed.packed.isEmpty()) { // else wanted, not kept: said at the end
        m_keeping.m_taken[static_cast<std::size_t>(m_indexOf[static_cast<std::size_t>(source)])]
            .content = std::move(packed);
    }
}

void CVersionKeeping::Written(std::int64_t index, const QString &file, const QString &key,
                              const QString &checksum, const QString &user)
{
    if (!m_active) {
        return;
    }
    Taken &taken = m_taken[static_cast<std::size_t>(index)];
    if (taken.content) {
        // A second write to the same path replaces the content still waiting for the first.
        m_pending.insert(
            file, {key, checksum, user.isEmpty() ? m_user : user, std::move(*taken.content)});
    } else if (taken.wanted) {
        m_notKept.append(file); // too large to keep
    }
    // Moving out of the optional leaves it engaged, so without this reset a second call for the
    // index would queue an emptied content.
    taken = {};
}

void CVersionKeeping::Committed(const QStringList &files)
{
    if (!m_active) {
        return;
    }
    std::vector<NewVersion> versions;
    QStringList kept;
    for (const QString &file : files) {
        // Files without a waiting content are passed over. The others leave m_pending even if Put
        // fails below; they are then reported as not kept and not tried again.
        if (auto pending = m_pending.find(file); pending != m_pending.end()) {
            versions.push_back(std::move(*pending));
            kept.append(file);
            m_pending.erase(pending);
        }
    }
    if (!m_store.Put(versions, QDateTime::currentDateTimeUtc())) {
        m_problem = m_store.Error();
        m_notKept += kept;
    }
}

// The earliest cause wins: a failed prune is told only when the run had no problem of its own, and
// a text already in `problem` is left alone.
void CVersionKeeping::Finish(QStringList &notKept, QString &problem)
{
    if (m_active && m_settings != nullptr &&
        !m_store.Prune(m_settings->days, m_settings->maxBytes, QDateTime::currentDateTimeUtc()) &&
        m_problem.isEmpty()) {
        m_problem = m_store.Error();
    }
    notKept += m_notKept;
    if (problem.isEmpty()) {
        problem = m_problem;
    }
}
