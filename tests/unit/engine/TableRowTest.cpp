// A stored checksum kept as bytes matches exactly where its text would: 32 hex digits
// equal to the file's, in either letter case, and nothing else.
#include "engine/TableRow.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredChecksumTest, OnlyThirtyTwoHexDigitsOfTheSameBytesMatch)
{
    const QString sum = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString upper = sum.toUpper();
    QString mixed = sum;
    mixed[10] = u'A';
    QString fullwidth = sum;
    fullwidth[0] = QChar(0xFF10); // a digit, but not an ASCII one
    const struct
    {
        QString stored;
        QString computed;
        bool matches;
    } cases[] = {
        {sum, sum, true},
        {upper, sum, true},
        {mixed, sum, true},
        {sum, upper, true},
        {sum, QStringLiteral("0123456789abcdef0123456789abcdee"), false}, // one digit off
        {sum.left(31), sum.left(31), false},                              // too short
        {sum + u'0', sum + u'0', false},                                  // too long
        {sum.left(31) + u' ', sum.left(31) + u' ', false},                // a blank
        {QString(32, u'g'), QString(32, u'g'), false},                    // no hex digits
        {fullwidth, fullwidth, false},
        {QString(), QString(), false}, // nothing stored, file not read
        {sum, QString(), false},       // the file could not be read
        {QString(), sum, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CStoredChecksum(c.stored).Matches(c.computed), c.matches)
            << c.stored.toStdString() << " / " << c.computed.toStdString();
    }
    EXPECT_FALSE(CStoredChecksum().Matches(sum));
}

} // namespace
