#include "engine/KeyTwins.h"

#include "db/CDBNpp.h"
#include "engine/RowLookup.h"

#include <QHash>

std::vector<std::vector<std::size_t>> KeyTwins(CDBNpp &db, const std::vector<QString> &keys)
{
    // Most keys have a loose form of their own: only the rest cost a question.
    QHash<std::uint64_t, std::size_t> first;
    QHash<std::uint64_t, std::vector<std::size_t>> buckets; // loose forms of two keys or more
    first.reserve(static_cast<qsizetype>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t hash = CRowLookup::LooseHash(keys[i]);
        const auto seen = first.constFind(hash);
        if (seen == first.cend()) {
            first.insert(hash, i);
            continue;
        }
        std::vector<std::size_t> &bucket = buckets[hash];
        if (bucket.empty()) {
            bucket.push_back(*seen);
        }
        bucket.push_back(i);
    }
    std::vector<std::vector<std::size_t>> twins;
    for (const std::vector<std::size_t> &bucket : std::as_const(buckets)) {
        // Each key joins the first group whose first key is the same or that the database
        // takes as equal; a key it cannot compare stays apart.
        std::vector<std::vector<std::size_t>> groups;
        for (const std::size_t i : bucket) {
            bool placed = false;
            for (std::vector<std::size_t> &group : groups) {
                const QString &head = keys[group.front()];
                bool equal = head == keys[i];
                if (!equal && db.KeysEqual(head, keys[i], equal) != db.m_nOk) {
                    equal = false;
                }
                if (equal) {
                    group.push_back(i);
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                groups.push_back({i});
            }
        }
        for (std::vector<std::size_t> &group : groups) {
            if (group.size() > 1) {
                twins.push_back(std::move(group));
            }
        }
    }
    return twins;
}
