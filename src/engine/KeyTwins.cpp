#include "engine/KeyTwins.h"

#include "db/CDBNpp.h"
#include "engine/RowLookup.h"

#include <QHash>

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// The keys of one bucket in groups: each key joins the first group whose first key is
// the same or that the database takes as equal; a key it cannot compare stays apart.
Groups GroupBucket(CDBNpp &db, const std::vector<std::size_t> &bucket,
                   const std::function<QString(std::size_t)> &keyOf)
{
    std::vector<QString> keys; // of the bucket's members, in its order
    keys.reserve(bucket.size());
    for (const std::size_t i : bucket) {
        keys.push_back(keyOf(i));
    }
    Groups groups;
    std::vector<std::size_t> heads; // the place in `keys` of each group's first key
    for (std::size_t k = 0; k < bucket.size(); ++k) {
        std::size_t g = 0;
        for (; g < groups.size(); ++g) {
            const QString &head = keys[heads[g]];
            bool equal = head == keys[k];
            if (equal || (db.KeysEqual(head, keys[k], equal).Ok() && equal)) {
                break;
            }
        }
        if (g < groups.size()) {
            groups[g].push_back(bucket[k]);
        } else {
            groups.push_back({bucket[k]});
            heads.push_back(k);
        }
    }
    return groups;
}

} // namespace

std::vector<std::vector<std::size_t>> KeyTwins(CDBNpp &db, const std::vector<QString> &keys)
{
    std::vector<std::uint64_t> hashes;
    hashes.reserve(keys.size());
    for (const QString &key : keys) {
        hashes.push_back(CRowLookup::LooseHash(key));
    }
    return KeyTwins(db, hashes, [&keys](std::size_t i) { return keys[i]; });
}

std::vector<std::vector<std::size_t>> KeyTwins(CDBNpp &db,
                                               const std::vector<std::uint64_t> &looseHashes,
                                               const std::function<QString(std::size_t)> &keyOf)
{
    // Most keys have a loose form of their own: only the rest cost a question.
    QHash<std::uint64_t, std::size_t> first;
    QHash<std::uint64_t, std::vector<std::size_t>> buckets; // loose forms of two keys or more
    first.reserve(static_cast<qsizetype>(looseHashes.size()));
    for (std::size_t i = 0; i < looseHashes.size(); ++i) {
        const std::uint64_t hash = looseHashes[i];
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
        for (std::vector<std::size_t> &group : GroupBucket(db, bucket, keyOf)) {
            if (group.size() > 1) {
                twins.push_back(std::move(group));
            }
        }
    }
    return twins;
}
