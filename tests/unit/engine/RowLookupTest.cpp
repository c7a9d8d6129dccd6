// The table's rows looked up by key as a loose collation of the key column would find
// them: decided only where no other row could answer.
#include "engine/RowLookup.h"

#include "db/CDBNpp.h"

#include <gtest/gtest.h>

namespace {

CTableRow Row(const char16_t *key)
{
    return {QString::fromUtf16(key), CStoredChecksum(QString(32, u'0')), 1};
}

// Keys that some common collation takes as equal share the loose hash, whichever of them
// is plain ASCII and whichever is not.
TEST(RowLookupTest, KeysEqualUnderACollationShareTheLooseHash)
{
    const struct
    {
        const char16_t *a;
        const char16_t *b;
    } same[] = {
        {u"dir\\Strasse.php", u"DIR\\straße.php"},
        {u"café.php", u"CAFE.PHP"},
        {u"a.php   ", u"A.php"},
        {u"ss.php", u"s.php"},
        {u"Łódź.php", u"lodz.php"},
        {u"ﬁle.php", u"FILE.php"},
    };
    for (const auto &pair : same) {
        EXPECT_EQ(CRowLookup::LooseHash(QString::fromUtf16(pair.a)),
                  CRowLookup::LooseHash(QString::fromUtf16(pair.b)))
            << QString::fromUtf16(pair.a).toStdString();
        EXPECT_EQ(CRowLookup::LooseKey(QString::fromUtf16(pair.a)),
                  CRowLookup::LooseKey(QString::fromUtf16(pair.b)));
    }
    EXPECT_NE(CRowLookup::LooseHash(u"a.php"), CRowLookup::LooseHash(u"b.php"));
    EXPECT_NE(CRowLookup::LooseHash(u" a.php"), CRowLookup::LooseHash(u"a.php"));
}

// A row keeps its key character for character, however it stores it, and hashes it as the
// key itself hashes.
TEST(RowLookupTest, ARowKeepsItsKeyWhole)
{
    const QString keys[] = {
        QStringLiteral("Dir\\A.php  "),
        QStringView(u"dir\\straße.php").toString(), // one byte a character
        QStringView(u"dir\\Šum.php").toString(),    // beyond one byte
        QStringView(u"dir\\\xDCFF.php").toString(), // a lone surrogate, as read
        QString(),
    };
    for (const QString &key : keys) {
        const CTableRow row(key, CStoredChecksum(), 1);
        EXPECT_EQ(row.Key(), key) << key.toStdString();
        EXPECT_TRUE(row.KeyIs(key));
        EXPECT_FALSE(row.KeyIs(QString(key + u'x')));
        if (!key.isEmpty()) {
            EXPECT_FALSE(row.KeyIs(key.toUpper()));
        }
        EXPECT_EQ(CRowLookup::LooseHash(row), CRowLookup::LooseHash(key));
    }
}

TEST(RowLookupTest, OnlyAnUnambiguousExactRowIsDecided)
{
    TableRows rows = {Row(u"x.php"), Row(u"d\\a.php"), Row(u"D\\A.PHP"), Row(u"straße.php"),
                      Row(u"cut.php")};
    rows.back().wholeKey = false; // the stored key goes on behind a NUL
    const CRowLookup lookup(rows);
    const struct
    {
        const char16_t *key;
        bool decided;
        const CTableRow *row;
    } cases[] = {
        {u"x.php", true, &rows[0]},    // the one row under its loose key
        {u"y.php", true, nullptr},     // no row could answer
        {u"X.PHP", false, nullptr},    // the database may find x.php
        {u"d\\a.php", false, nullptr}, // two rows, only the database knows which
        {u"STRASSE.php", false, nullptr}, {u"straße.php", true, &rows[3]},
        {u"cut.php", false, nullptr}, // only the database sees the whole key
    };
    for (const auto &c : cases) {
        bool decided = !c.decided;
        std::size_t index = rows.size();
        const CTableRow *row = lookup.Find(QString::fromUtf16(c.key), decided, &index);
        EXPECT_EQ(decided, c.decided) << QString::fromUtf16(c.key).toStdString();
        EXPECT_EQ(row, c.row) << QString::fromUtf16(c.key).toStdString();
        EXPECT_EQ(index < rows.size() ? &rows[index] : nullptr, c.row);
    }
}

} // namespace
