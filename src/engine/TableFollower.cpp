/*
 * Detects changes in the database's tables by comparing them with what the previous look stored.
 * Poll builds a cheap state text, takes a fingerprint of the checksum rows when one is due, and
 * compares both with m_state and m_fingerprint. Those are replaced only once the reads have
 * succeeded, so a failed look leaves the old basis for comparison in place.
 */
#include "engine/TableFollower.h"

#include "checksum/ContentDigest.h"
#include "db/CDBNpp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

bool CTableFollower::Fingerprint(CDBNpp &db, QByteArray &fingerprint, QString &problem)
{
    using Digest = std::array<std::uint8_t, 16>;
    std::vector<Digest> rows;
    const CDbResult read = db.ForEachChecksumRow(
        [&rows](CChecksumRow &&row) {
            // The NULs keep the fields apart: without them key "a1" with status 2 and key "a" with
            // status 12 would run together as the same text.
            const QString text = row.key + QChar(0) + QString::number(row.status) + QChar(0) +
                                 row.checksum + QChar(row.wholeKey ? u'1' : u'0');
            const ContentDigest digest = ContentDigest::Of(
                std::span<const char>(reinterpret_cast<const char *>(text.utf16()),
                                      static_cast<std::size_t>(text.size()) * 2));
            // Keeps the first 16 of the 32 SHA-256 bytes, so a million rows take 16 MB here.
            Digest head{};
            std::copy_n(digest.sha256.begin(), head.size(), head.begin());
            rows.push_back(head);
        },
        false);
    if (!read.Ok()) {
        problem = read.Cause();
        return false;
    }
    // In any order the database gives them.
    std::sort(rows.begin(), rows.end());
    fingerprint.resize(static_cast<qsizetype>(rows.size() * sizeof(Digest)));
    if (!rows.empty()) {
        std::memcpy(fingerprint.data(), rows.data(), rows.size() * sizeof(Digest));
    }
    fingerprint = ContentDigest::Of(fingerprint).HexSha256().toLatin1();
    return true;
}

CTableFollower::Look CTableFollower::Poll(CDBNpp &db, bool signedRecords, QString &problem)
{
    QString state;
    if (const CDbResult read = db.ChecksumTableState(state); !read.Ok()) {
        problem = read.Cause();
        return Look::Failed;
    }
    if (signedRecords) {
        QString records;
        if (const CDbResult read = db.SignatureTableState(records); !read.Ok()) {
            problem = read.Cause();
            return Look::Failed;
        }
        state += u'\n' + records;
    }
    // After a change the fingerprint is taken anew too, so the next one compares with it.
    const bool full = !m_known || state != m_state || ++m_looks % m_fullEvery == 0;
    // Unless a full look is due, the old fingerprint stands in and the state alone decides.
    // m_looks advances only while the state is unchanged, so with m_fullEvery 12 each twelfth such
    // look is full.
    QByteArray fingerprint = m_fingerprint;
    if (full && !Fingerprint(db, fingerprint, problem)) {
        return Look::Failed;
    }
    // Has to come before the moves below; on the first look m_known is false, which gives Same.
    const bool changed = m_known && (state != m_state || fingerprint != m_fingerprint);
    m_known = true;
    m_state = std::move(state);
    m_fingerprint = std::move(fingerprint);
    return changed ? Look::Changed : Look::Same;
}
