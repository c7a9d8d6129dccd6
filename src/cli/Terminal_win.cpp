/*
 * Asks for a password on the Windows console, even when the standard streams are redirected. The
 * input mode is saved, echo is switched off for a single line read, and the mode is put back
 * before the result is examined. The characters stay in a stack buffer that is wiped after the
 * conversion.
 */
#include "cli/Terminal.h"
#include "config/SecureZero.h"

#include <array>
#include <cstdio>
#include <io.h>
#include <windows.h>

namespace {

void WriteConsoleText(HANDLE out, const QString &text)
{
    // Without an output console the prompt is left out, but the password can still be typed.
    if (out == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteConsoleW(out, reinterpret_cast<const wchar_t *>(text.utf16()),
                  static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

bool ReadPasswordNoEcho(const QString &prompt, QString &password)
{
    password.clear();
    // The console itself, not stdin: stdin may be redirected.
    const HANDLE in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) {
        CloseHandle(in);
        return false;
    }
    const HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    WriteConsoleText(out, prompt);
    // Line input makes the read wait for Enter; processed input leaves Ctrl+C and backspace to the
    // console.
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
    std::array<wchar_t, 1024> buffer{};
    DWORD read = 0;
    bool ok =
        ReadConsoleW(in, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) != FALSE;
    // Restored even when the read failed, or the console would stay without echo.
    SetConsoleMode(in, mode);
    WriteConsoleText(out, QStringLiteral("\r\n"));
    if (out != INVALID_HANDLE_VALUE) {
        CloseHandle(out);
    }
    CloseHandle(in);

    std::size_t length = ok ? read : 0;
    bool sawNewline = false;
    // Typing "abc" gives 5 characters with CR LF and leaves a length of 3. Enter alone leaves 0
    // and counts as an empty password, not as a failure.
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) {
        sawNewline = true;
        --length;
    }
    // Without the line end the line did not fit: a cut password would only fail later.
    ok = ok && sawNewline;
    if (ok) {
        password = QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length));
    }
    // The size is in bytes: 1024 characters of two bytes each.
    SecureZero(buffer.data(), buffer.size() * sizeof(wchar_t));
    return ok;
}

bool IsStderrTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}
