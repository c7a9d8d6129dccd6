#include "cli/Terminal.h"
#include "config/SecureZero.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler needs to give the terminal its echo back before the process
// dies of Ctrl+C; otherwise the shell would be left without echo.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): a signal handler can
// reach nothing else.
int g_ttyFd = -1;
termios g_saved{};
volatile sig_atomic_t g_echoOff = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void RestoreAndRaise(int signal)
{
    if (g_echoOff != 0) {
        ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    }
    // Nothing is left to do if these fail: the process is on its way out.
    ::signal(signal, SIG_DFL); // NOLINT(cert-err33-c)
    ::raise(signal);           // NOLINT(cert-err33-c)
}

void WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        left -= n;
    }
}

} // namespace

bool ReadPasswordNoEcho(const QString &prompt, QString &password)
{
    password.clear();
    // The terminal itself, not stdin: stdin may carry data for someone else.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return false;
    }
    WriteAll(fd, prompt.toUtf8());

    std::array<struct sigaction, kSignals.size()> previous{};
    g_ttyFd = fd;
    g_saved = saved;
    struct sigaction action
    {};
    action.sa_handler = &RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    g_echoOff = 1;
    bool ok = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;

    std::array<char, 1024> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t length = 0;
    bool overlong = false;
    bool sawNewline = false;
    while (ok) {
        char ch = 0;
        const ssize_t n = ::read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = length > 0;
            break;
        }
        if (ch == '\n') {
            sawNewline = true;
            break;
        }
        if (length < buffer.size()) {
            buffer[length++] = ch;
        } else {
            overlong = true;
        }
        ch = 0;
    }
    if (sawNewline && length > 0 && buffer[length - 1] == '\r') {
        --length;
    }

    ::tcsetattr(fd, TCSAFLUSH, &saved);
    g_echoOff = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    WriteAll(fd, QByteArrayLiteral("\n")); // the Enter key was not echoed
    ::close(fd);
    g_ttyFd = -1;

    ok = ok && !overlong;
    if (ok) {
        password = QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length));
    }
    SecureZero(buffer.data(), buffer.size());
    return ok;
}

bool IsStderrTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}
