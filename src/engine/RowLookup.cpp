#include "engine/RowLookup.h"

namespace {

// Letters that no decomposition takes to a base letter but that collations equate with
// one.
QString BaseLetters(QChar ch)
{
    switch (ch.unicode()) {
    case u'ß':
        return QStringLiteral("s");
    case u'æ':
        return QStringLiteral("ae");
    case u'œ':
        return QStringLiteral("oe");
    case u'ø':
        return QStringLiteral("o");
    case u'đ':
        return QStringLiteral("d");
    case u'ł':
        return QStringLiteral("l");
    case u'ı':
        return QStringLiteral("i");
    default:
        return {ch};
    }
}

// FNV-1a over UTF-16 units; a run of "s" counts once, as in the loose key.
class CLooseHasher
{
public:
    void Add(char16_t ch)
    {
        if (ch == u's' && m_last == u's') {
            return;
        }
        m_last = ch;
        m_hash = (m_hash ^ ch) * 1099511628211ULL;
    }
    std::uint64_t Value() const { return m_hash; }

private:
    std::uint64_t m_hash = 14695981039346656037ULL;
    char16_t m_last = 0;
};

} // namespace

std::uint64_t CRowLookup::LooseHash(QStringView key)
{
    CLooseHasher hasher;
    for (const QChar ch : key) {
        if (ch.unicode() >= 0x80) {
            for (const QChar loose : LooseKey(key.toString())) {
                hasher.Add(loose.unicode());
            }
            return hasher.Value();
        }
    }
    qsizetype end = key.size();
    while (end > 0 && key[end - 1] == u' ') {
        --end;
    }
    for (qsizetype i = 0; i < end; ++i) {
        char16_t ch = key[i].unicode();
        if (ch >= u'A' && ch <= u'Z') {
            ch = static_cast<char16_t>(ch - u'A' + u'a');
        }
        hasher.Add(ch);
    }
    return hasher.Value();
}

QString CRowLookup::LooseKey(const QString &key)
{
    QString out;
    bool ascii = true;
    for (const QChar ch : key) {
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out = key.toLower();
    } else {
        const QString decomposed = key.normalized(QString::NormalizationForm_KD).toCaseFolded();
        out.reserve(decomposed.size());
        for (const QChar ch : decomposed) {
            const QChar::Category category = ch.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
                category != QChar::Mark_Enclosing) {
                out += BaseLetters(ch);
            }
        }
    }
    // A run of "s" counts once, so "ß" as "s" and "ß" as "ss" both land here.
    qsizetype w = 0;
    for (qsizetype r = 0; r < out.size(); ++r) {
        if (out[r] != u's' || w == 0 || out[w - 1] != u's') {
            out[w++] = out[r];
        }
    }
    out.truncate(w);
    while (out.endsWith(u' ')) {
        out.chop(1);
    }
    return out;
}

CRowLookup::CRowLookup(const TableRows &rows) : m_rows(rows)
{
    m_exact.reserve(static_cast<qsizetype>(rows.size()));
    m_looseCount.reserve(static_cast<qsizetype>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CTableRow &row = rows[i];
        // A key cut at a NUL is not the row's key: only the database can tell.
        if (row.wholeKey) {
            m_exact.insert(row.key, i);
        }
        ++m_looseCount[LooseHash(row.key)];
    }
}

const CTableRow *CRowLookup::Find(const QString &key, bool &decided, std::size_t *index) const
{
    const int candidates = m_looseCount.value(LooseHash(key));
    if (candidates == 0) {
        decided = true;
        return nullptr;
    }
    const auto exact = m_exact.constFind(key);
    decided = candidates == 1 && exact != m_exact.cend();
    if (!decided) {
        return nullptr;
    }
    if (index != nullptr) {
        *index = *exact;
    }
    return &m_rows[*exact];
}
