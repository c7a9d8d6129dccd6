#include "CKADIni.h"

#include "CodePage.h"
#include "IniValueCipher.h"
#include "SecureZero.h"

#include <QFile>
#include <QFileInfo>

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
        while (piece.size() < kPieceLength && m_file.getChar(&ch)) {
            if (ch == '\r') {
                char next = 0;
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
        if (piece.isEmpty()) {
            return std::nullopt;
        }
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

} // namespace

CKADIni::CKADIni() : m_pCodePage(&CCodePage::Windows1252()) {}

CKADIni::~CKADIni()
{
    WipeKey();
}

bool CKADIni::SetFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return false;
    }
    m_strPath = path;
    return true;
}

void CKADIni::SetValueKey(const QByteArray &key)
{
    WipeKey();
    m_key = QByteArray(key.constData(), key.size()); // own copy, so the wipe reaches it
    m_strKeyProblem.clear();
}

void CKADIni::SetValueKey(const Settings::Secret &secret)
{
    SetValueKey(secret.value);
    m_strKeyProblem = secret.error;
}

QString CKADIni::ValueKeyProblem() const
{
    if (HasValueKey()) {
        return {};
    }
    return m_strKeyProblem.isEmpty() ? QStringLiteral("Die Einstellung \"IniValueKey\" fehlt.")
                                     : m_strKeyProblem;
}

void CKADIni::WipeKey()
{
    SecureWipe(m_key);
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
    const QByteArray wanted = key.toLatin1();
    CTextModeReader reader(file);
    while (const std::optional<QByteArray> piece = reader.NextPiece()) {
        QByteArray line = Trimmed(*piece);
        UpperAsciiInPlace(line);
        if (line.isEmpty() || line.front() == 'X') {
            continue;
        }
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
    if (raw.isEmpty() || m_key.isEmpty()) {
        return {};
    }
    return DecryptValue(raw, m_key, *m_pCodePage);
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
