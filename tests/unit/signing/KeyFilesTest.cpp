/*
 * Exercises the files that signing rests on, with real modes in a temporary folder: the private
 * key, the list of trusted keys and the saved chain marks. Each test first shows that a well-kept
 * file loads, then changes its mode, its folder, its contents or the way it is reached, and
 * expects a refusal. Where the message is checked too, it must name the cause, so that a refusal
 * for some other reason does not pass.
 */
#include "TestDir.h"
#include "signing/ChainMarks.h"
#include "signing/ProtectedFile.h"
#include "signing/TrustedKeys.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the mode with chmod, which the umask does not cut down, so that 0664 really leaves the file
// writable for its group.
QString Write(TestDir &dir, const QString &name, const QByteArray &bytes, mode_t mode)
{
    const QString path = dir.createFile(name, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

TEST(KeyFilesTest, ASigningKeyOthersMayReadIsRefused)
{
    TestDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const CSigningKey key = CSigningKey::Generate();
    const QString path = dir.filePath(QStringLiteral("signing.pem"));
    QString problem;
    ASSERT_TRUE(ProtectedFile::CreatePrivate(path, key.ToPem("secret"), problem));
    // The key still loads from this path further down, which shows that the failed call left the
    // contents alone.
    EXPECT_FALSE(ProtectedFile::CreatePrivate(path, "other", problem)); // never replaced
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    QByteArray pem;
    ASSERT_EQ(ProtectedFile::ReadFile(path, ProtectedFile::Guard::Secret, pem, problem),
              ProtectedFile::Read::Ok);
    bool encrypted = false;
    // Comparing public keys is enough to show that the private key survived the round trip through
    // PEM.
    EXPECT_EQ(CSigningKey::FromPem(pem, "secret", problem, &encrypted).PublicKey(),
              key.PublicKey());
    EXPECT_TRUE(encrypted);
    EXPECT_TRUE(CSigningKey::FromPem(pem, "wrong", problem).IsNull());
    EXPECT_TRUE(problem.contains(QStringLiteral("Passphrase")));
    // An encrypted key read with no passphrase gives a null key, just as with a wrong one.
    EXPECT_TRUE(CSigningKey::FromPem(pem, {}, problem).IsNull());

    ::chmod(QFile::encodeName(path).constData(), 0644);
    // The contents are unchanged and were accepted before; only the read bits for group and others
    // are new.
    EXPECT_EQ(ProtectedFile::ReadFile(path, ProtectedFile::Guard::Secret, pem, problem),
              ProtectedFile::Read::Refused);
    EXPECT_TRUE(problem.contains(QStringLiteral("644")));

    // A link to a private key is not the key.
    const QString link = dir.filePath(QStringLiteral("link.pem"));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()),
              0);
    // The target is back at 0600, so the link itself is the only ground left for refusing.
    EXPECT_EQ(ProtectedFile::ReadFile(link, ProtectedFile::Guard::Secret, pem, problem),
              ProtectedFile::Read::Refused);
    EXPECT_TRUE(problem.contains(QStringLiteral("Link")));

    // Empty, or holding no Ed25519 key: no key.
    for (const QByteArray &bad : {QByteArray(), QByteArray("garbage"), QByteArray(32, 'k')}) {
        // The 32 bytes have the length of a raw Ed25519 key, but FromPem does not take them
        // without the PEM form.
        EXPECT_TRUE(CSigningKey::FromPem(bad, {}, problem).IsNull());
        EXPECT_FALSE(problem.isEmpty());
    }
}

TEST(KeyFilesTest, TrustedKeysOthersMayChangeAreRefused)
{
    TestDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const CPublicKey a = CSigningKey::Generate().PublicKey();
    const CPublicKey b = CSigningKey::Generate().PublicKey();
    // Holds each kind of line: a comment, a key with a name containing a blank, an empty line and
    // a revocation. Key b is revoked first and listed again afterwards, so a later plain line must
    // not bring it back.
    const QByteArray text = "# keys\n" + a.Hex().toLatin1() + " Anna Admin\n\nrevoked " +
                            b.Hex().toLatin1() + " old\n" + b.Hex().toLatin1() + " again\n";
    CTrustedKeys keys;
    QString problem;
    const QString good = Write(dir, QStringLiteral("trusted"), text, 0644);
    ASSERT_EQ(CTrustedKeys::FromFile(good, keys, problem), CTrustedKeys::Load::Ok)
        << problem.toStdString();
    EXPECT_EQ(keys.NameOf(a), QStringLiteral("Anna Admin"));
    EXPECT_EQ(keys.Find(b), nullptr); // revoked wins
    EXPECT_TRUE(keys.IsRevoked(b));

    // An absent list is reported apart from a refused one, so callers can treat the two
    // differently.
    EXPECT_EQ(CTrustedKeys::FromFile(dir.filePath(QStringLiteral("none")), keys, problem),
              CTrustedKeys::Load::Missing);
    const QString writable = Write(dir, QStringLiteral("writable"), text, 0664);
    EXPECT_EQ(CTrustedKeys::FromFile(writable, keys, problem), CTrustedKeys::Load::Refused);
    EXPECT_TRUE(problem.contains(QStringLiteral("664")));
    // The mode is fine here; a single unreadable line is enough to refuse the whole list.
    const QString garbled = Write(dir, QStringLiteral("garbled"), "abc Anna\n", 0644);
    EXPECT_EQ(CTrustedKeys::FromFile(garbled, keys, problem), CTrustedKeys::Load::Refused);
    EXPECT_TRUE(problem.contains(QStringLiteral("Zeile 1")));

    // In a folder others may write, a file could be swapped under it.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    EXPECT_EQ(CTrustedKeys::FromFile(good, keys, problem), CTrustedKeys::Load::Refused);
    EXPECT_TRUE(problem.contains(QStringLiteral("Ordner")));
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777); // sticky, as /tmp
    // With the sticky bit, other users can add files but cannot rename or delete this one, so the
    // folder is accepted although all may write to it.
    EXPECT_EQ(CTrustedKeys::FromFile(good, keys, problem), CTrustedKeys::Load::Ok);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
}

TEST(KeyFilesTest, ChainMarksAreKeptWholeAndOnlyGrow)
{
    TestDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString path = dir.filePath(QStringLiteral("state/chain-marks"));
    const CPublicKey a = CSigningKey::Generate().PublicKey();
    CChainMarks marks;
    QString problem;
    // A file that does not exist yet loads as an empty set. Loading also ties the marks to the
    // path, as Save below is given none.
    ASSERT_EQ(CChainMarks::FromFile(path, marks, problem), CChainMarks::Load::Ok); // none yet
    RecordHash hash{};
    // Differs from a default RecordHash, so a hash lost in saving would show.
    hash.fill(7);
    EXPECT_TRUE(marks.Advance(a, {3, hash}));
    // Sequence 2 comes after 3 and is turned down; the reload below still finds 3 with its own
    // hash.
    EXPECT_FALSE(marks.Advance(a, {2, RecordHash{}})); // never back
    ASSERT_TRUE(marks.Save(problem)) << problem.toStdString();

    // A fresh object, so what it finds can only have come from the file.
    CChainMarks again;
    ASSERT_EQ(CChainMarks::FromFile(path, again, problem), CChainMarks::Load::Ok);
    ASSERT_TRUE(again.Find(a).has_value());
    EXPECT_EQ(again.Find(a)->sequence, 3);
    EXPECT_EQ(again.Find(a)->hash, hash);

    ::chmod(QFile::encodeName(path).constData(), 0666);
    EXPECT_EQ(CChainMarks::FromFile(path, again, problem), CChainMarks::Load::Refused);
}

} // namespace
