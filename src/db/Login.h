#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class CCodePage;
class CDBNpp;

// What the login needs from its host (the file list view): the connection, the user
// ID of the last login, a prompt for the credentials and a sink for messages.
class ILoginHost
{
public:
    virtual ~ILoginHost() = default;
    virtual CDBNpp *LoginConnection() = 0;
    virtual QString &LoginUser() = 0;
    // Shows the login dialog with `userId` filled in (empty the first time) and an empty
    // password; false when it was not closed with OK.
    virtual bool AskCredentials(QString &userId, QString &password) = 0;
    // A modal message with an OK button.
    virtual void ShowMessage(const QString &text, const QString &caption) = 0;
};

inline constexpr std::int64_t LOGIN_VALID_SECONDS = 1800;

// Reconnects, then makes sure a user proved user ID and password within the last
// LOGIN_VALID_SECONDS; true when a change may proceed. A user who closes the dialog has
// chosen not to go on: nothing more is said, and `cancelled` (if given) is set.
bool EnsureLogin(ILoginHost &host, bool *cancelled = nullptr);
bool PromptLogin(ILoginHost &host, bool *cancelled = nullptr);
// Ends the login of the process: the next change asks again.
void Logout();

// MD5 over the salt and the password in the code page, as 32 lower-case hex digits.
QString PasswordHash(const QByteArray &salt, const QString &password, const CCodePage &codePage);

// The seconds clock and the one last-login time of the process; tests set both.
namespace LoginClock {
using Source = std::int64_t (*)();
void SetSource(Source source); // nullptr: the system clock
std::int64_t Now();
std::int64_t LastLogin();
void Reset();
} // namespace LoginClock
