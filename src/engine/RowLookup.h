#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

struct CChecksumRow;

// The rows of one full read of the checksum table, looked up by key as the table's own
// query would find them. The key column may compare without regard to letter case,
// accents or trailing blanks (SQLite NOCASE, the usual collations of MySQL and MSSQL);
// where such a comparison could make another row, or a second one, answer a key, the
// index cannot tell which row the database returns and says so.
class CRowLookup
{
public:
    explicit CRowLookup(const std::vector<CChecksumRow> &rows);

    // The row for `key`, or null for none; `decided` false when only the database can
    // tell (the caller then asks it).
    const CChecksumRow *Find(const QString &key, bool &decided) const;

    // A form of a key that two keys share whenever any common collation takes them as
    // equal (it may also join keys that none does).
    static QString LooseKey(const QString &key);
    // A hash of LooseKey(key), made without building that key where it is plain ASCII.
    static std::uint64_t LooseHash(QStringView key);

private:
    QHash<QString, const CChecksumRow *> m_exact;
    // Rows per hash of the loose key: only a count of 1 is trusted, and two loose keys of
    // one hash make a count of 2, so a collision costs a query, never a wrong row.
    QHash<std::uint64_t, int> m_looseCount;
};
