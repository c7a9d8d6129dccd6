#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CDBNpp;

// Files whose keys the key column takes for one key: the same key (names that differ in
// letter case only), or keys its collation does not tell apart ("café" and "cafe" on
// utf8mb4_general_ci). Such files share one row: recording one overwrites the other's
// checksum. Candidates are found by the loose form of a key, which keys share wherever a
// common collation may equate them; the database decides each. Each group holds the
// indexes of two or more keys.
std::vector<std::vector<std::size_t>> KeyTwins(CDBNpp &db, const std::vector<QString> &keys);

// The same for keys known by their loose hashes (CRowLookup::LooseHash), in order: a key
// is asked of `keyOf` only where its hash is another key's too.
std::vector<std::vector<std::size_t>> KeyTwins(CDBNpp &db,
                                               const std::vector<std::uint64_t> &looseHashes,
                                               const std::function<QString(std::size_t)> &keyOf);
