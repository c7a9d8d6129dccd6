#include "engine/RowLookup.h"

#include <algorithm>
#include <iterator>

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

namespace {

// The loose hash of a plain ASCII key (of UTF-16 units or of bytes): its letters in lower
// case, without trailing blanks.
template<typename Char>
std::uint64_t AsciiLooseHash(const Char *key, qsizetype size)
{
    CLooseHasher hasher;
    while (size > 0 && key[size - 1] == ' ') {
        --size;
    }
    for (qsizetype i = 0; i < size; ++i) {
        auto ch = static_cast<char16_t>(key[i]);
        if (ch >= u'A' && ch <= u'Z') {
            ch = static_cast<char16_t>(ch - u'A' + u'a');
        }
        hasher.Add(ch);
    }
    return hasher.Value();
}

} // namespace

std::uint64_t CRowLookup::LooseHash(QStringView key)
{
    if (std::any_of(key.cbegin(), key.cend(), [](QChar ch) { return ch.unicode() >= 0x80; })) {
        CLooseHasher hasher;
        for (const QChar loose : LooseKey(key.toString())) {
            hasher.Add(loose.unicode());
        }
        return hasher.Value();
    }
    return AsciiLooseHash(key.utf16(), key.size());
}

std::uint64_t CRowLookup::LooseHash(const CTableRow &row)
{
    const QLatin1StringView narrow = row.NarrowKey();
    if (narrow.isNull() || std::any_of(narrow.data(), narrow.data() + narrow.size(), [](char ch) {
            return static_cast<unsigned char>(ch) >= 0x80;
        })) {
        return LooseHash(row.Key());
    }
    return AsciiLooseHash(reinterpret_cast<const unsigned char *>(narrow.data()), narrow.size());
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
    m_byLoose.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        m_byLoose.push_back({LooseHash(rows[i]), i});
    }
    std::sort(m_byLoose.begin(), m_byLoose.end(),
              [](const Entry &a, const Entry &b) { return a.loose < b.loose; });
}

const CTableRow *CRowLookup::Find(const QString &key, bool &decided, std::size_t *index) const
{
    return Find(key, LooseHash(key), decided, index);
}

const CTableRow *CRowLookup::Find(const QString &key, std::uint64_t loose, bool &decided,
                                  std::size_t *index) const
{
    const auto first =
        std::lower_bound(m_byLoose.cbegin(), m_byLoose.cend(), loose,
                         [](const Entry &entry, std::uint64_t hash) { return entry.loose < hash; });
    decided = true;
    if (first == m_byLoose.cend() || first->loose != loose) {
        return nullptr;
    }
    // The one row of its loose key, and its key is this key: a key cut at a NUL is not
    // the row's key, and any other row only the database can tell.
    const CTableRow &row = m_rows[first->row];
    const auto next = std::next(first);
    decided = (next == m_byLoose.cend() || next->loose != loose) && row.wholeKey && row.KeyIs(key);
    if (!decided) {
        return nullptr;
    }
    if (index != nullptr) {
        *index = first->row;
    }
    return &row;
}
