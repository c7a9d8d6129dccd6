#include "engine/KeyTwins.h"

#include "db/CDBNpp.h"
#include "engine/RowLookup.h"

#include <QHash>

#include <algorithm>

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// The keys of one bucket in groups: each key joins the first group whose first key is
// the same or that the database takes as equal; a key it cannot compare stays apart.
Groups GroupBucket(CDBNpp &db, const std::vector<QString> &keys,
                   const std::vector<std::size_t> &bucket)
{
    Groups groups;
    for (const std::size_t i : bucket) {
        const auto same = std::find_if(groups.begin(), groups.end(), [&](const auto &group) {
            const QString &head = keys[group.front()];
            bool equal = head == keys[i];
            return equal || (db.KeysEqual(head, keys[i], equal).Ok() && equal);
        });
        if (same != groups.end()) {
            same->push_back(i);
        } else {
            groups.push_back({i});
        }
    }
    return groups;
}

} // namespace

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
        for (std::vector<std::size_t> &group : GroupBucket(db, keys, bucket)) {
            if (group.size() > 1) {
                twins.push_back(std::move(group));
            }
        }
    }
    return twins;
}
