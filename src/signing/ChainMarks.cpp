/*
 * Remembers for each signer the highest sequence number seen, with its hash, in a text file.
 * FromFile fills a map, Find and Advance work on that map alone, and Save writes it back; an
 * advance is lost unless Save follows.
 */
#include "signing/ChainMarks.h"

#include "signing/ProtectedFile.h"

#include <QList>

// A missing file is no error: the marks are empty but know their path for Save. An empty path
// gives marks held in memory only, for which Save succeeds without writing. After Refused the
// marks may hold the lines before the bad one and must not be used.
CChainMarks::Load CChainMarks::FromFile(const QString &path, CChainMarks &marks, QString &problem)
{
    marks = CChainMarks();
    marks.m_path = path;
    if (path.isEmpty()) {
        return Load::Ok;
    }
    QByteArray text;
    switch (ProtectedFile::ReadFile(path, ProtectedFile::Guard::Anchor, text, problem)) {
    case ProtectedFile::Read::Missing:
        return Load::Ok;
    case ProtectedFile::Read::Refused:
        problem = QStringLiteral("Der Stand der signierten Ketten wird nicht gelesen: ") + problem;
        return Load::Refused;
    case ProtectedFile::Read::Ok:
        break;
    }
    if (!Parse(text, marks.m_marks, problem)) {
        problem = QStringLiteral("%1: %2").arg(path, problem);
        return Load::Refused;
    }
    return Load::Ok;
}

bool CChainMarks::Save(QString &problem) const
{
    return m_path.isEmpty() || ProtectedFile::Replace(m_path, Text(m_marks), problem);
}

std::optional<CChainMarks::Mark> CChainMarks::Find(const CPublicKey &signer) const
{
    const auto found = m_marks.find(signer);
    if (found == m_marks.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Moves forward only: with 7 kept, 6 and 7 return false and change nothing, while 8 replaces both
// number and hash.
bool CChainMarks::Advance(const CPublicKey &signer, const Mark &mark)
{
    Mark &kept = m_marks[signer];
    if (mark.sequence <= kept.sequence) {
        return false;
    }
    kept = mark;
    return true;
}

// Must stay readable by Parse, which skips the heading because of its '#'. The map's order makes
// equal marks give equal bytes.
QByteArray CChainMarks::Text(const std::map<CPublicKey, Mark> &marks)
{
    QByteArray text = "# The newest signed record this machine has seen of each signer: "
                      "signer, sequence, hash.\n";
    for (const auto &[signer, mark] : marks) {
        text += signer.Hex().toLatin1() + ' ' + QByteArray::number(mark.sequence) + ' ' +
                HexOf(mark.hash).toLatin1() + '\n';
    }
    return text;
}

bool CChainMarks::Parse(const QByteArray &text, std::map<CPublicKey, Mark> &marks, QString &problem)
{
    marks.clear();
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Blank and comment lines count too, so the number told is the line's place in the file.
        ++number;
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        std::optional<CPublicKey> signer;
        Mark mark;
        // The count is tested first, as the words are indexed right after; `signer` holds a value
        // whenever `ok` is true.
        bool ok = words.size() == 3 && (signer = CPublicKey::FromHex(words[0])).has_value() &&
                  BytesOfHex(words[2], mark.hash);
        if (ok) {
            mark.sequence = words[1].toLongLong(&ok);
        }
        // One bad line refuses the whole file. A sequence that is no number clears `ok`; 0 or less
        // is refused as well.
        if (!ok || mark.sequence < 1) {
            problem =
                QStringLiteral("Zeile %1 ist keine Marke (Signierer, Nummer, Hash).").arg(number);
            return false;
        }
        marks[*signer] = mark;
    }
    return true;
}
