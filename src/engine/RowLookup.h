#pragma once

#include "engine/TableRow.h"

#include <QString>

#include <cstdint>
#include <vector>

// The rows of one full read of the checksum table, looked up by key as the table's own
// query would find them. The key column may compare without regard to letter case,
// accents or trailing blanks (SQLite NOCASE, the usual collations of MySQL and MSSQL);
// where such a comparison could make another row, or a second one, answer a key, the
// index cannot tell which row the database returns and says so.
class CRowLookup
{
public:
    // `rows` must outlive the lookup.
    explicit CRowLookup(const TableRows &rows);

    // The row for `key`, or null for none; `decided` false when only the database can
    // tell (the caller then asks it). `index`, if given, receives the row's place in the
    // rows.
    const CTableRow *Find(const QString &key, bool &decided, std::size_t *index = nullptr) const;
    // The same for a key whose LooseHash the caller has made already.
    const CTableRow *Find(const QString &key, std::uint64_t loose, bool &decided,
                          std::size_t *index) const;

    // A form of a key that two keys share whenever any common collation takes them as
    // equal (it may also join keys that none does).
    static QString LooseKey(const QString &key);
    // A hash of LooseKey(key), made without building that key where it is plain ASCII.
    static std::uint64_t LooseHash(QStringView key);
    static std::uint64_t LooseHash(const CTableRow &row);

private:
    struct Entry
    {
        std::uint64_t loose; // LooseHash of the row's key
        std::size_t row;
    };

    const TableRows &m_rows;
    // The rows by the hash of their loose keys, sorted: only a hash that a single row has
    // is trusted, and two loose keys of one hash make two rows of it, so a collision costs
    // a query, never a wrong row. Sixteen bytes a row, where hash tables by key took three
    // times as much.
    std::vector<Entry> m_byLoose;
};
