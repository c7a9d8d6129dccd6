/*
 * Looks up encrypted values in a semicolon-separated file and explains in German why one cannot be
 * used. ReadValue takes pieces from CTextModeReader and returns the raw text of the first match;
 * Decrypted hands that text and a freshly fetched key to DecryptValue, and the four getters call
 * it with fixed names. DescribeValue checks from the file inwards to the decrypted text and
 * returns the first problem it meets. A path must have been stored by SetFile before a value can
 * be read.
 */
#include "config/CKADIni.h"

#include "config/CodePage.h"
#include "config/IniValueCipher.h"
#include "config/SecureZero.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// The product reads the file in text mode with a 400-character buffer: at most 399
// characters per read, so a longer line arrives in pieces that count as lines.
constexpr qsizetype kPieceLength = 399;

// Reads like text-mode fgets: CR LF becomes LF, a piece ends after LF or at 399
// characters, and a piece is a C string, so it ends at its first NUL byte.
class CTextModeReader
{
public:
    explicit CTextModeReader(QFile &file) : m_file(file) {}

    std::optional<QByteArray> NextPiece()
    {
        QByteArray piece;
        char ch = 0;
        // The limit counts characters after CR LF has become one: a line of 1000 characters plus
        // LF arrives as pieces of 399, 399 and 203.
        while (piece.size() < kPieceLength && m_file.getChar(&ch)) {
            if (ch == '\r') {
                char next = 0;
                // Only a CR directly before LF is dropped. Any other byte read ahead is put back
                // for the next round, and a CR at the end of the file stays.
                if (m_file.getChar(&next)) {
                    if (next == '\n') {
                        ch = '\n';
                    } else {
                        m_file.ungetChar(next);
                    }
                }
            }
            piece.append(ch);
            if (ch == '\n') {
                break;
            }
        }
        // Tested before the cut at NUL: nullopt means the end of the file, while a piece starting
        // with NUL comes back empty and the caller reads on.
        if (piece.isEmpty()) {
            return std::nullopt;
        }
        // The cut comes after reading up to LF or the limit, so the bytes behind the NUL are
        // consumed and do not turn up as the next piece.
        const qsizetype nul = piece.indexOf('\0');
        if (nul >= 0) {
            piece.truncate(nul);
        }
        return piece;
    }

private:
    QFile &m_file;
};

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

QByteArray Trimmed(const QByteArray &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && IsBlank(line[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(line[end - 1])) {
        --end;
    }
    return line.mid(begin, end - begin);
}

void UpperAsciiInPlace(QByteArray &line)
{
    for (char &ch : line) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 0x20);
        }
    }
}

// Text in UTF-16 without a byte-order mark: every other byte NUL, the others not.
bool LooksLikeUtf16(QByteArrayView head)
{
    if (head.size() < 8) {
        return false;
    }
    // Counts NULs at even and odd offsets apart, since the byte order decides which side holds
    // them. For 4096 bytes, half is 2048: one side needs at least 1844 NULs and the other may have
    // at most 204.
    qsizetype nul[2] = {0, 0};
    for (qsizetype i = 0; i < head.size(); ++i) {
        nul[i % 2] += head[i] == '\0' ? 1 : 0;
    }
    const qsizetype half = head.size() / 2;
    return (nul[1] * 10 >= half * 9 && nul[0] * 10 <= half) ||
           (nul[0] * 10 >= half * 9 && nul[1] * 10 <= half);
}

} // namespace

CKADIni::CKADIni() : m_keySource(&Settings::IniValueKey), m_pCodePage(&CCodePage::Windows1252()) {}

CKADIni::~CKADIni() = default;

bool CKADIni::SetFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return false;
    }
    m_strPath = path;
    return true;
}

bool CKADIni::HasValueKey() const
{
    return ValueKeyProblem().isEmpty();
}

QString CKADIni::ValueKeyProblem() const
{
    if (!m_keySource) {
        return QStringLiteral("Die Einstellung \"IniValueKey\" fehlt.");
    }
    Settings::Secret key = m_keySource();
    // Noted before the wipe, as the value must not be relied on afterwards. An error from the key
    // source takes precedence over the message for an empty key.
    const bool empty = key.value.isEmpty();
    SecureWipe(key.value);
    if (key.error.isEmpty() && empty) {
        return QStringLiteral("Die Einstellung \"IniValueKey\" fehlt.");
    }
    return key.error;
}

QString CKADIni::ReadValue(const QString &key) const
{
    if (key.isEmpty() || m_strPath.isEmpty()) {
        return {};
    }
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The key is not upper-cased here although each line is, so a caller passing "login" finds
    // nothing.
    const QByteArray wanted = key.toLatin1();
    CTextModeReader reader(file);
    while (const std::optional<QByteArray> piece = reader.NextPiece()) {
        QByteArray line = Trimmed(*piece);
        UpperAsciiInPlace(line);
        // Tested after upper-casing, so a leading "x" disables an entry as well.
        if (line.isEmpty() || line.front() == 'X') {
            continue;
        }
        // " a;login;0af3 " has become "A;LOGIN;0AF3": first is 1, second is 7, the key is the 5
        // bytes from 2, and the value is "0AF3". Blanks around the key inside the semicolons are
        // kept and prevent a match; further semicolons belong to the value.
        const qsizetype first = line.indexOf(';');
        if (first < 0 || first + 1 >= line.size()) {
            continue;
        }
        const qsizetype second = line.indexOf(';', first + 1);
        if (second < 0) {
            continue;
        }
        if (QByteArrayView(line).sliced(first + 1, second - first - 1) != wanted) {
            continue;
        }
        // Each byte is the character of the same code: no code-page conversion here.
        return QString::fromLatin1(line.mid(second + 1));
    }
    return {};
}

QString CKADIni::Decrypted(const char *key) const
{
    const QString raw = ReadValue(QString::fromLatin1(key));
    if (raw.isEmpty() || !m_keySource) {
        return {};
    }
    // The key is fetched only once there is text to decrypt, and wiped whether or not decryption
    // took place. The returned plain text is left to the caller.
    Settings::Secret secret = m_keySource();
    QString plain = secret.ok() && !secret.value.isEmpty()
                        ? DecryptValue(raw, secret.value, *m_pCodePage)
                        : QString();
    SecureWipe(secret.value);
    return plain;
}

QString CKADIni::DescribeValue(const QString &key) const
{
    if (m_strPath.isEmpty()) {
        return QStringLiteral("Es ist keine Datei MORVELANE.INI bekannt.");
    }
    const QString file = u'"' + m_strPath + u'"';
    QFile in(m_strPath);
    if (!in.open(QIODevice::ReadOnly)) {
        return QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
            .arg(file, in.errorString());
    }
    const QByteArray head = in.read(4096);
    if (head.isEmpty()) {
        return QStringLiteral("Die Datei %1 ist leer.").arg(file);
    }
    if (head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff") || LooksLikeUtf16(head)) {
        return QStringLiteral("Die Datei %1 ist in UTF-16 geschrieben; gelesen wird sie in "
                              "Windows-1252.")
            .arg(file);
    }
    const QString raw = ReadValue(key);
    if (raw.isEmpty()) {
        // Chooses only the wording, from the first 4096 bytes. Bytes from 0x80 up count as text,
        // because Windows-1252 letters lie there.
        const bool text = std::all_of(head.cbegin(), head.cend(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return b >= 0x20 || b == '\t' || b == '\r' || b == '\n';
        });
        return text ? QStringLiteral("Die Datei %1 enthält keinen Wert %2 (eine Zeile "
                                     "\";%2;...\").")
                          .arg(file, key)
                    : QStringLiteral("Die Datei %1 ist keine Textdatei und enthält keinen "
                                     "Wert %2.")
                          .arg(file, key);
    }
    // Upper-case digits suffice, because ReadValue has already upper-cased the line.
    const bool hex = std::all_of(raw.cbegin(), raw.cend(), [](QChar ch) {
        return (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F');
    });
    if (!hex) {
        return QStringLiteral("Der Wert %2 in %1 enthält Zeichen, die keine Hexadezimalziffern "
                              "sind.")
            .arg(file, key);
    }
    // 16 digits are 8 bytes, one Blowfish block: 32 digits pass, 20 do not.
    if (raw.size() % 16 != 0) {
        return QStringLiteral("Der Wert %2 in %1 hat %3 Hexadezimalziffern; verschlüsselte "
                              "Werte haben ein Vielfaches von 16.")
            .arg(file, key)
            .arg(raw.size());
    }
    // Checked before decrypting, since Decrypted returns "" for a missing key too and the message
    // below would then blame the wrong cause.
    if (QString problem = ValueKeyProblem(); !problem.isEmpty()) {
        return problem;
    }
    QString plain = Decrypted(key.toLatin1().constData());
    // An empty result counts as unreadable, and so does a single control character.
    const bool readable = !plain.isEmpty() && std::all_of(plain.cbegin(), plain.cend(),
                                                          [](QChar ch) { return ch.isPrint(); });
    SecureWipe(plain);
    if (!readable) {
        return QStringLiteral("Der Wert %2 in %1 ergibt entschlüsselt keinen lesbaren Text; "
                              "passt die Einstellung \"IniValueKey\" zu dieser Datei?")
            .arg(file, key);
    }
    return {};
}

QString CKADIni::GetDBSystem() const
{
    return Decrypted("DB_SYSTEM");
}

QString CKADIni::GetDatabase() const
{
    return Decrypted("DATABASE");
}

QString CKADIni::GetLogin() const
{
    return Decrypted("LOGIN");
}

QString CKADIni::GetPass() const
{
    return Decrypted("PASS");
}
