/*
 * Runs the login that precedes a change against real user rows, with a scripted host in place of
 * the dialog and a clock the tests move by hand. SetUp adds the users, installs the clock and
 * creates the host; a test then queues answers, calls EnsureLogin or PromptLogin, and checks the
 * dialogs, messages, user and last login time that result. Answers must be queued before the call,
 * as a dialog without one fails the test. The hash test at the end needs neither database nor
 * host.
 */
#include "db/Login.h"

#include "DatabaseTest.h"
#include "config/CodePage.h"

#include <deque>
#include <gtest/gtest.h>
#include <openssl/md5.h>

namespace {

// The time in seconds that FakeNow returns. It lives outside the fixture because the clock source
// is a plain function, which has no access to a test object.
std::int64_t g_now = 0;
std::int64_t FakeNow()
{
    return g_now;
}

// A host whose dialog answers come from a script; records what it was shown.
class ScriptedHost : public ILoginHost
{
public:
    // One showing of the dialog. With ok false the user closes it; the two texts are still handed
    // over.
    struct Answer
    {
        bool ok;
        QString userId;
        QString password;
    };

    explicit ScriptedHost(CDBNpp *db) : m_db(db) {}

    // The host does not own the connection, so the environment must outlive it.
    CDBNpp *LoginConnection() override { return m_db; }
    // Returns a reference, so the login writes the name straight into the field that the tests
    // read.
    QString &LoginUser() override { return user; }
    // Notes the user ID the field held before overwriting it with the next answer, which lets the
    // tests see what an earlier attempt left there.
    bool AskCredentials(QString &userId, QString &password) override
    {
        ++dialogs;
        shownUserIds.append(userId);
        EXPECT_TRUE(password.isEmpty()) << "every showing starts without a password";
        // Answering with a cancel ends the asking after a wrong entry. Going on would call front()
        // on an empty queue, which is undefined.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected login dialog";
            return false;
        }
        const Answer a = answers.front();
        answers.pop_front();
        userId = a.userId;
        password = a.password;
        return a.ok;
    }
    void ShowMessage(const QString &text, const QString &caption) override
    {
        messages.append(caption + u'|' + text);
    }

    QString user;
    QStringList shownUserIds; // what each showing had in the user ID field
    std::deque<Answer> answers;
    QStringList messages;
    int dialogs = 0;

private:
    CDBNpp *m_db;
};

class LoginTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A fatal failure or a skip in the base SetUp returns only from that function. Without
        // this check the lines below would use an environment that may not be ready.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        ASSERT_TRUE(env->AddUser(QStringLiteral("admin"), QString::fromUtf16(u"Geheim€1")));
        ASSERT_TRUE(env->AddUser(QStringLiteral(" spaced "), QStringLiteral("pw")));
        // Any start but 0 will do: a LastLogin() of 0 is how the tests recognise that nobody has
        // logged in.
        g_now = 1'700'000'000;
        LoginClock::SetSource(&FakeNow);
        host = std::make_unique<ScriptedHost>(&env->db);
    }
    // The clock source is set through a static function and would otherwise outlast this fixture.
    void TearDown() override { LoginClock::SetSource(nullptr); }

    std::unique_ptr<ScriptedHost> host;
};

// The time allowed between changes counts from the last change, not from the login.
TEST_F(LoginTest, FirstChangeAsksThenTheWindowSlides)
{
    host->answers = {{true, QStringLiteral("admin"), QString::fromUtf16(u"Geheim€1")}};
    EXPECT_TRUE(EnsureLogin(*host));
    EXPECT_EQ(host->dialogs, 1);
    EXPECT_EQ(host->user, QStringLiteral("admin"));
    EXPECT_TRUE(host->messages.isEmpty());

    // A chain of changes each under 1800 s apart never asks again.
    for (int i = 0; i < 5; ++i) {
        // Five steps of 1799 s add up to 8995 s, far more than 1800, so this passes only if each
        // successful call moves the window on. The answer queue is empty here, so a dialog would
        // be reported at once.
        g_now += 1799;
        EXPECT_TRUE(EnsureLogin(*host));
    }
    EXPECT_EQ(host->dialogs, 1);

    // 1800 s later it asks again, and any user may answer.
    g_now += 1800;
    host->answers = {{true, QStringLiteral(" spaced "), QStringLiteral("pw")}};
    EXPECT_TRUE(EnsureLogin(*host));
    EXPECT_EQ(host->dialogs, 2);
    EXPECT_EQ(host->user, QStringLiteral(" spaced ")); // looked up with its blanks
}

// A wrong entry does not end the login: EnsureLogin keeps asking until the entry is right or the
// dialog is closed. Four wrong entries and one cancel make five dialogs.
TEST_F(LoginTest, WrongEntriesAskAgainUntilCancel)
{
    host->answers = {
        {true, QStringLiteral("admin"), QStringLiteral("geheim€1")}, // case counts
        {true, QStringLiteral("nobody"), QStringLiteral("x")},       // no such user
        {true, QStringLiteral("spaced"), QStringLiteral("pw")},      // blanks count
        {true, QString(), QString()},                                // empty entries
        {false, QString(), QString()},
    };
    bool cancelled = false;
    // The flag tells a cancel from a login that failed for another reason; the return value is
    // false in both cases.
    EXPECT_FALSE(EnsureLogin(*host, &cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(host->dialogs, 5);
    EXPECT_EQ(LoginClock::LastLogin(), 0);
    // Each wrong entry is named; closing the dialog is a choice and says nothing.
    const QString wrong =
        QStringLiteral("Anmeldung fehlgeschlagen|Benutzer ID oder Passwort falsch");
    // The IDs shown lag one step behind the answers: the first field is empty, and the fifth is
    // empty again because the fourth answer had no ID.
    EXPECT_EQ(host->messages, (QStringList{wrong, wrong, wrong, wrong}));
    // A wrong entry keeps the user ID typed: only the password is asked again.
    EXPECT_EQ(host->shownUserIds,
              (QStringList{QString(), QStringLiteral("admin"), QStringLiteral("nobody"),
                           QStringLiteral("spaced"), QString()}));
}

TEST_F(LoginTest, UpperCaseStoredHashNeverMatches)
{
    // The password entered below is the right one, so only the case of the stored hex digits can
    // make the login fail.
    const QString hash =
        PasswordHash(DatabaseEnvironment::kSalt, QStringLiteral("pw"), CCodePage::Windows1252());
    ASSERT_EQ(
        env->db.Exec(
            QStringLiteral("INSERT INTO KDSYSTEM.KDS000USR (USRIDE, USRPWD) VALUES ('upper', '") +
            hash.toUpper() + QStringLiteral("')")),
        0);
    // The second answer is needed because the refused entry opens the dialog again.
    host->answers = {{true, QStringLiteral("upper"), QStringLiteral("pw")},
                     {false, QString(), QString()}};
    EXPECT_FALSE(PromptLogin(*host));
}

TEST_F(LoginTest, CancelAfterAWrongPasswordKeepsTheOldWindow)
{
    host->answers = {{true, QStringLiteral("admin"), QString::fromUtf16(u"Geheim€1")}};
    ASSERT_TRUE(EnsureLogin(*host));
    const std::int64_t last = LoginClock::LastLogin();
    // Beyond the 1800 s window, so the next call has to ask.
    g_now += 4000;
    host->answers = {{true, QStringLiteral("admin"), QStringLiteral("wrong")},
                     {false, QString(), QString()}};
    EXPECT_FALSE(EnsureLogin(*host));
    // Neither the wrong entry nor the cancel may count as a login or renew the time.
    EXPECT_EQ(LoginClock::LastLogin(), last);
}

TEST_F(LoginTest, FailedReconnectShowsTheConnectionFailureAndLeavesTheWindow)
{
    host->answers = {{true, QStringLiteral("admin"), QString::fromUtf16(u"Geheim€1")}};
    ASSERT_TRUE(EnsureLogin(*host));
    const std::int64_t last = LoginClock::LastLogin();
    // The connection settings are exchanged after a login that worked, so the next call has to
    // connect anew and cannot.
    env->WriteIni(QStringLiteral("SQLITE"), QStringLiteral("kdsqlite"), QString(), QString());
    env->ini.SetFile(env->dir.createFile(QStringLiteral("other.ini"), ";DB_SYSTEM;00\n"));
    // Still well inside the window. The connection is therefore checked even when no dialog is
    // due, and the number of dialogs stays at one.
    g_now += 10;
    EXPECT_FALSE(EnsureLogin(*host));
    ASSERT_EQ(host->messages.size(), 1);
    EXPECT_TRUE(host->messages.first().startsWith(
        QStringLiteral("Datenbankverbindung fehlgeschlagen|Datenbankverbindung kann nicht "
                       "hergestellt werden\nSQLCODE: ")));
    EXPECT_EQ(host->dialogs, 1);
    EXPECT_EQ(LoginClock::LastLogin(), last);
}

// The salt is looked for before the user is asked: without it no password could be compared, so no
// dialog appears and the message names the setting.
TEST_F(LoginTest, MissingSaltIsNamed)
{
    env->settings.setEnv("MORVELANE_PASSWORD_SALT", {});
    EXPECT_FALSE(EnsureLogin(*host));
    EXPECT_EQ(host->dialogs, 0);
    ASSERT_EQ(host->messages.size(), 1);
    EXPECT_TRUE(host->messages.first().contains(QStringLiteral("PasswordSalt")));
}

TEST(PasswordHashTest, SaltThenPasswordInTheCodePage)
{
    // The expected input is put together by hand: the salt, then the password with ä as the single
    // byte E4 of Windows-1252. In UTF-8 it would be two bytes and give another digest. The escape
    // stands last because a hex escape takes in any hex digits that follow it.
    const QByteArray message = "ABCDEFGHIpass\xE4";
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char *>(message.constData()),
        static_cast<size_t>(message.size()), digest);
    // The 16 bytes of the digest become 32 lower-case hex digits, the form in which hashes are
    // compared.
    EXPECT_EQ(PasswordHash("ABCDEFGHI", QString::fromUtf16(u"passä"), CCodePage::Windows1252()),
              QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 16).toHex()));

    // Characters outside the code page take their best fit, as on the product's platform:
    // "Łukasz" is accepted as "Lukasz" is, and "Śukasz" is another password.
    const CCodePage &cp = CCodePage::Windows1252();
    const QString hash = PasswordHash("ABCDEFGHI", QString::fromUtf16(u"Łukasz"), cp);
    EXPECT_EQ(hash, PasswordHash("ABCDEFGHI", QStringLiteral("Lukasz"), cp));
    EXPECT_NE(hash, PasswordHash("ABCDEFGHI", QString::fromUtf16(u"Śukasz"), cp));
}

} // namespace
