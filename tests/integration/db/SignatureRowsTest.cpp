// The table of signed records in each system's types: made by the administrator's command,
// written in parts and read back whole, in order, one record at a time.
#include "DatabaseTest.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Adds nothing to DialectTest; its own name gives these tests a suite that can be instantiated
// separately.
class SignatureRowsTest : public DialectTest
{};

// One row as ForEachSignaturePart delivers it. The defaulted comparison covers all four members,
// so whole lists can be compared at once.
struct Part
{
    QString signer;
    std::int64_t sequence;
    std::int64_t part;
    QString text;
    bool operator==(const Part &) const = default;
};

TEST_P(SignatureRowsTest, PartsGoInAndComeBackInOrder)
{
    ASSERT_TRUE(env->db.CreateSignatureTable().Ok()) << env->db.Diagnostics().Text().toStdString();
    // Made once: a second attempt is a failure the administrator is told.
    EXPECT_FALSE(env->db.CreateSignatureTable().Ok());

    const QString a(64, u'a');
    const QString b(64, u'b');
    const QString long1000(1000, u'x'); // the widest a part may be
    bool duplicate = false;
    ASSERT_TRUE(env->db.BeginWork().Ok());
    // Written as b1, a2, a1, which is not the order expected on reading, so the sorting must come
    // from the read.
    ASSERT_TRUE(env->db.InsertSignatureParts(b, 1, {QStringLiteral("b1")}, duplicate).Ok());
    ASSERT_TRUE(env->db.InsertSignatureParts(a, 2, {QStringLiteral("a2")}, duplicate).Ok());
    // The position in the list becomes the part number: the long text is part 0, the tail part 1.
    // The blank, percent sign and line feed must survive storage.
    ASSERT_TRUE(
        env->db.InsertSignatureParts(a, 1, {long1000, QStringLiteral("tail %0041\n")}, duplicate)
            .Ok());
    ASSERT_TRUE(env->db.CommitWork().Ok());
    env->db.EndWork();

    // A record's place is taken once.
    ASSERT_TRUE(env->db.BeginWork().Ok());
    // The flag separates a place already taken from any other failed insert. The work is rolled
    // back before it is ended.
    EXPECT_FALSE(env->db.InsertSignatureParts(a, 2, {QStringLiteral("again")}, duplicate).Ok());
    EXPECT_TRUE(duplicate);
    env->db.RollbackWork();
    env->db.EndWork();

    std::vector<Part> read;
    ASSERT_TRUE(env->db
                    .ForEachSignaturePart([&](QString &&signer, std::int64_t sequence,
                                              std::int64_t part, QString &&text) {
                        read.push_back({signer, sequence, part, text});
                    })
                    .Ok());
    // Sorted by signer, then sequence, then part.
    const std::vector<Part> expected = {{a, 1, 0, long1000},
                                        {a, 1, 1, QStringLiteral("tail %0041\n")},
                                        {a, 2, 0, QStringLiteral("a2")},
                                        {b, 1, 0, QStringLiteral("b1")}};
    EXPECT_EQ(read, expected);

    std::int64_t sequence = 0;
    QStringList parts;
    ASSERT_TRUE(env->db.SignatureChainEnd(a, sequence, parts).Ok());
    EXPECT_EQ(sequence, 2);
    EXPECT_EQ(parts, QStringList{QStringLiteral("a2")});
    // The last argument is the sequence the caller already holds. It equals the end of the chain,
    // so no parts are returned.
    ASSERT_TRUE(env->db.SignatureChainEnd(a, sequence, parts, 2).Ok());
    EXPECT_TRUE(parts.isEmpty()) << "known to the caller: not read again";
    // A signer without records is no failure: the call succeeds with sequence 0.
    ASSERT_TRUE(env->db.SignatureChainEnd(QString(64, u'c'), sequence, parts).Ok());
    EXPECT_EQ(sequence, 0);

    QString state;
    ASSERT_TRUE(env->db.SignatureTableState(state).Ok());
    // One line for each signer: a has three parts stored and ends at sequence 2, b has one part at
    // sequence 1. The refused insert left no trace.
    EXPECT_EQ(state, a + QStringLiteral(" 3 2 \n") + b + QStringLiteral(" 1 1 \n"));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Dialects, SignatureRowsTest, ::testing::ValuesIn(AllDialects()),
                         DialectName);
