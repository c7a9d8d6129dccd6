/*
 * Finds the settings files by path and reads single values from them without handing their
 * contents to QSettings. UserChain and Product build the candidate paths in order of precedence;
 * Value and HoldsSecret then scan one file through EachLine, which feeds them line by line from
 * stack buffers and wipes these afterwards. The callbacks get views into those buffers, so
 * whatever is to outlive a call must be copied, as Decode does.
 */
#include "config/SettingsFile.h"

#include "config/SecureZero.h"
#include "config/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace SettingsFile {
namespace {

// Longer lines are no setting of ours and are skipped.
constexpr std::size_t kLineCapacity = 4096;

// The folder QSettings keeps `scope`'s files in, learnt from a name no file has.
QString BaseOf(QSettings::Scope scope)
{
    // Constructing a QSettings reads the files that belong to its names; with made-up names there
    // are none to read, yet fileName() still shows the folder.
    const QSettings probe(scope, QStringLiteral("skriptablage-no-such-organisation"),
                          QStringLiteral("no-such-application"));
    // "/home/u/.config/org/app.conf" has the directory "/home/u/.config/org"; dropping its last
    // section leaves "/home/u/.config".
    return QFileInfo(probe.fileName()).dir().absolutePath().section(u'/', 0, -2);
}

// With an application the result is "base/organisation/application.conf"; a null one gives the
// file shared by the organisation, "base/organisation.conf".
QString FileOf(const QString &base, const char *organisation, const char *application)
{
    return base + u'/' + QLatin1String(organisation) +
           (application != nullptr ? u'/' + QString::fromUtf8(application) : QString()) +
           QStringLiteral(".conf");
}

QByteArrayView Trimmed(QByteArrayView text)
{
    return text.trimmed();
}

// Calls `line` for each line of the file until it returns true; every byte read is wiped.
bool EachLine(const QString &file, const std::function<bool(QByteArrayView)> &line)
{
    // Plain descriptor calls, so no stream object keeps a buffer of its own that would escape the
    // wiping below.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be opened looks to the callers like one without a match.
        return false;
    }
    std::array<char, 4096> chunk{};
    std::array<char, kLineCapacity> current{};
    std::size_t length = 0;
    bool overlong = false;
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error other than an interruption ends the file as well; the lines seen so far
        // have counted.
        const bool end = got <= 0;
        // At the end one more round runs with a made-up line break, so a last line without one is
        // still delivered. After a final line break this yields an empty line, which the callbacks
        // ignore.
        for (ssize_t i = 0; !found && i < (end ? 1 : got); ++i) {
            const char c = end ? '\n' : chunk[static_cast<std::size_t>(i)];
            if (c == '\n') {
                // An overlong line is dropped whole, since its cut-off start could pass for a
                // complete value.
                if (!overlong) {
                    found = line(QByteArrayView(current.data(), static_cast<qsizetype>(length)));
                }
                length = 0;
                overlong = false;
            } else if (length < current.size()) {
                current[length++] = c;
            } else {
                // 4096 characters still fit; the next one sets the flag, and `length` stays at the
                // limit until the line ends.
                overlong = true;
            }
        }
        if (end || found) {
            break;
        }
    }
    ::close(fd);
    SecureZero(chunk.data(), chunk.size());
    SecureZero(current.data(), current.size());
    return found;
}

// A value as the settings library writes it.
QByteArray Decode(QByteArrayView text)
{
    QByteArray out;
    // Decoding never lengthens the text, so this one allocation suffices and no regrowth leaves a
    // copy of a secret in freed memory.
    out.reserve(text.size());
    const bool quoted = text.startsWith('"') && text.size() >= 2 && text.endsWith('"');
    // The quotes come off first, because they may enclose an @ByteArray(...) that holds special
    // characters.
    if (quoted) {
        text = text.sliced(1, text.size() - 2);
    }
    const bool bytes = text.startsWith("@ByteArray(") && text.endsWith(')');
    if (bytes) {
        // "@ByteArray(" has 11 characters and the closing bracket is the twelfth: of the 15 in
        // "@ByteArray(abc)" 3 remain, "abc".
        text = text.sliced(11, text.size() - 12);
    }
    if (!quoted && !bytes) {
        out.append(text); // a hand-written line, as it stands
        return out;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c == '\\' && i + 1 < text.size()) {
            c = text[++i];
            switch (c) {
            case 'a':
                c = '\a';
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            case '0':
                c = '\0';
                break;
            case 'x': {
                int value = 0;
                int digits = 0;
                // Takes at most two hex digits, so in "\x412" the "2" is ordinary text after "A".
                while (digits < 2 && i + 1 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    const char h = text[++i];
                    // The bit 0x20 turns "F" into "f", so both cases count alike: "\x4F" gives 4 *
                    // 16 + 15 = 79, the letter "O".
                    value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++digits;
                }
                c = static_cast<char>(value);
                break;
            }
            default:
                break; // \\, \", \' and the rest stand for themselves
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

Chain UserChain()
{
    const QString user = BaseOf(QSettings::UserScope);
    const QString system = BaseOf(QSettings::SystemScope);
    // The order is the precedence: callers take the first file that has the key.
    return {{FileOf(user, Settings::kOrganization, Settings::kApplication),
             FileOf(user, Settings::kOrganization, nullptr),
             FileOf(system, Settings::kOrganization, Settings::kApplication),
             FileOf(system, Settings::kOrganization, nullptr)}};
}

ProductChain Product()
{
    // System scope only, to match what ProductSettings reads on the other platforms.
    const QString system = BaseOf(QSettings::SystemScope);
    return {{FileOf(system, Settings::kOrganization, Settings::kProduct),
             FileOf(system, Settings::kOrganization, nullptr)}};
}

std::optional<QByteArray> Value(const QString &file, QByteArrayView group, QByteArrayView key,
                                bool *binary)
{
    std::optional<QByteArray> value;
    // Keys before the first header belong to "General", so for that group the search is open from
    // the start.
    bool inGroup = group == "General";
    EachLine(file, [&](QByteArrayView raw) {
        const QByteArrayView line = Trimmed(raw);
        if (line.startsWith('[') && line.endsWith(']')) {
            // Set anew at each header, so a group that appears twice in the file is searched in
            // both places.
            inGroup = line.sliced(1, line.size() - 2) == group;
            return false;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0 || Trimmed(line.first(equals)) != key) {
            return false;
        }
        const QByteArrayView text = Trimmed(line.sliced(equals + 1));
        // Tested before decoding, which removes the marker. Without a match `binary` is not
        // written, so the caller must initialise it.
        if (binary != nullptr) {
            *binary = text.startsWith("@ByteArray(");
        }
        value = Decode(text);
        return true;
    });
    return value;
}

bool HoldsSecret(const QString &file)
{
    // Headers are not tracked and values not looked at: even an empty entry under another group
    // counts, which errs towards the line reader.
    return EachLine(file, [](QByteArrayView raw) {
        const QByteArrayView line = Trimmed(raw);
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            return false;
        }
        const QByteArrayView key = Trimmed(line.first(equals));
        // These names must agree with those in IniValueKey(), PasswordSalt() and UserValue(); a
        // further secret has to be added here too, or QSettings would load its file.
        return key == "IniValueKey" || key == "PasswordSalt";
    });
}

} // namespace SettingsFile
