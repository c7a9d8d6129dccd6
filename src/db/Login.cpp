/*
 * Keeps one login per process and decides whether a change may go ahead without asking for
 * credentials again. EnsureLogin connects first and then hands over to PromptLogin, which accepts
 * a recent login or loops over the host's dialog until the stored hash matches or the user gives
 * up. The time of the last login is shared by all threads, and zero stands for nobody logged in.
 */
#include "db/Login.h"

#include "checksum/FileChecksum.h"
#include "checksum/Md5.h"
#include "config/CodePage.h"
#include "config/SecureZero.h"
#include "config/Settings.h"
#include "db/CDBNpp.h"

#include <atomic>
#include <ctime>

namespace {

// The clock (tests replace it) and the time of the last login, shared by all threads.
struct LoginState
{
    std::atomic<LoginClock::Source> source{nullptr};
    std::atomic<std::int64_t> lastLogin{0};
};

// The static inside the function is built on first use, so code that runs during start-up finds it
// ready too.
LoginState &State()
{
    static LoginState state;
    return state;
}

const QString kLoginFailed = QStringLiteral("Anmeldung fehlgeschlagen");

} // namespace

namespace LoginClock {

void SetSource(Source source)
{
    State().source = source;
}

std::int64_t Now()
{
    const Source source = State().source;
    return source != nullptr ? source() : static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t LastLogin()
{
    return State().lastLogin;
}

void Reset()
{
    State().lastLogin = 0;
}

} // namespace LoginClock

// The salt goes in before the password, and the password as code page bytes: another order or code
// page gives another hash, and stored ones no longer match. The converted copy is wiped here; the
// caller wipes its own.
QString PasswordHash(const QByteArray &salt, const QString &password, const CCodePage &codePage)
{
    QByteArray bytes = codePage.FromUnicode(password);
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, salt.constData(), static_cast<std::uint32_t>(salt.size()));
    Md5Update(context, bytes.constData(), static_cast<std::uint32_t>(bytes.size()));
    SecureWipe(bytes);
    return ChecksumText(context);
}

bool EnsureLogin(ILoginHost &host, bool *cancelled)
{
    if (cancelled != nullptr) {
        *cancelled = false;
    }
    CDBNpp *db = host.LoginConnection();
    if (db == nullptr || !db->Connect(nullptr).Ok()) {
        host.ShowMessage(db != nullptr
                             ? db->ConnectionFailureText()
                             : QStringLiteral("Datenbankverbindung kann nicht hergestellt werden"),
                         QStringLiteral("Datenbankverbindung fehlgeschlagen"));
        return false;
    }
    // PromptLogin only ever sets the flag to true, which is why it was cleared above.
    return PromptLogin(host, cancelled);
}

void Logout()
{
    State().lastLogin = 0;
}

// Expects a connected database from the host, which EnsureLogin has seen to.
bool PromptLogin(ILoginHost &host, bool *cancelled)
{
    const auto askFor = [&](QString &userId, QString &password) {
        const bool ok = host.AskCredentials(userId, password);
        if (!ok && cancelled != nullptr) {
            *cancelled = true;
        }
        return ok;
    };
    const std::int64_t now = LoginClock::Now();
    // Each pass renews the span, so it runs from the last use. After a login at 10000, a check at
    // 11799 passes and moves the time to 11799; without that check, 11800 would ask again.
    if (State().lastLogin != 0 && now < State().lastLogin + LOGIN_VALID_SECONDS) {
        State().lastLogin = now;
        return true;
    }
    {
        // No hash could ever match without it: say why instead of refusing every password.
        // The salt is read again for the comparison, so it is in memory only then.
        Settings::Secret salt = Settings::PasswordSalt();
        SecureWipe(salt.value);
        if (!salt.ok()) {
            host.ShowMessage(salt.error, kLoginFailed);
            return false;
        }
    }
    QString error;
    const CCodePage *codePage = Settings::CodePage(&error);
    if (codePage == nullptr) {
        host.ShowMessage(error, kLoginFailed);
        return false;
    }

    CDBNpp *db = host.LoginConnection();
    QString userId;
    QString password;
    if (!askFor(userId, password)) {
        return false;
    }
    for (;;) {
        host.LoginUser() = userId;
        QString stored;
        Settings::Secret salt = Settings::PasswordSalt();
        // Evaluated left to right: without a salt the database is not asked, and without a stored
        // value nothing is compared.
        const bool ok = salt.ok() && db->GetUserPassword(userId, stored).Ok() &&
                        PasswordHash(salt.value, password, *codePage) == stored;
        SecureWipe(salt.value);
        SecureWipe(password);
        if (ok) {
            // The clock is read again because the dialog may have been open for long.
            State().lastLogin = LoginClock::Now();
            return true;
        }
        host.ShowMessage(QStringLiteral("Benutzer ID oder Passwort falsch"), kLoginFailed);
        if (!askFor(userId, password)) {
            return false;
        }
    }
}
