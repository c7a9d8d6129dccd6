/*
 * Converts names between the file system's bytes, the native QString form and the product form,
 * and finds entries whatever their case. FromNativeBytes keeps a byte that is not valid UTF-8 as a
 * lone surrogate, ToNativeBytes turns it back, and the two must stay exact inverses. ProductName
 * reads a name with such bytes through the code page, which cannot be undone, so lookups list the
 * folder and compare product names instead of converting back. ResolveEntry and ResolveRelative
 * ask the file system each time; CCaseResolver remembers its listings.
 */
#include "config/PathForms.h"

#include "config/CodePage.h"
#include "config/NativeFs.h"

#include <algorithm>

namespace PathForms {

namespace {

// Byte 0xE9 becomes U+DCE9. Bytes below 0x80 are always valid UTF-8 and never need this.
constexpr char16_t kRawByteBase = 0xDC00;

// A lone U+DC80..U+DCFF stands for a byte; right behind a high surrogate the same unit
// is the second half of a character beyond U+FFFF (U+1F4C1 ends in U+DCC1).
bool IsRawByteAt(QStringView text, qsizetype i)
{
    const char16_t ch = text[i].unicode();
    return ch >= kRawByteBase + 0x80 && ch <= kRawByteBase + 0xFF &&
           (i == 0 || !QChar::isHighSurrogate(text[i - 1].unicode()));
}

// The lead bytes of valid UTF-8 and the range their second byte must fall in (which
// rules out overlong forms, surrogates and values above U+10FFFF).
struct LeadByte
{
    // Whole sequence in bytes, the lead byte included.
    qsizetype length;
    unsigned char first;
    unsigned char last;
    unsigned char secondMin;
    unsigned char secondMax;
};
// ED B2 80 would decode to U+DC80 and look like a raw byte. The limit of 9F behind ED refuses it,
// so it becomes three raw bytes and still round-trips. C0, C1 and F5 upwards are in no row and so
// never start a sequence.
constexpr LeadByte kLeadBytes[] = {
    {2, 0xC2, 0xDF, 0x80, 0xBF}, {3, 0xE0, 0xE0, 0xA0, 0xBF}, {3, 0xE1, 0xEC, 0x80, 0xBF},
    {3, 0xED, 0xED, 0x80, 0x9F}, {3, 0xEE, 0xEF, 0x80, 0xBF}, {4, 0xF0, 0xF0, 0x90, 0xBF},
    {4, 0xF1, 0xF3, 0x80, 0xBF}, {4, 0xF4, 0xF4, 0x80, 0x8F},
};

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
qsizetype Utf8SequenceLength(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        return 1;
    }
    const auto *rule =
        std::find_if(std::begin(kLeadBytes), std::end(kLeadBytes),
                     [&](const LeadByte &r) { return lead >= r.first && lead <= r.last; });
    // The size check also guards the reads below: a name that ends in the middle of a sequence
    // gives 0.
    if (rule == std::end(kLeadBytes) || bytes.size() - i < rule->length) {
        return 0;
    }
    if (at(i + 1) < rule->secondMin || at(i + 1) > rule->secondMax) {
        return 0;
    }
    for (qsizetype k = 2; k < rule->length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return rule->length;
}

// The code point of the valid sequence of `n` bytes at `i`. Decoded here rather than by
// a converter: a converter may take U+FEFF for a byte order mark and drop it, and a name
// is its bytes.
char32_t DecodeUtf8(QByteArrayView bytes, qsizetype i, qsizetype n)
{
    // Indexed by the sequence length. For E2 82 AC (n = 3): E2 & 0F = 2, then 2 << 6 | 02 = 0x82,
    // then 0x82 << 6 | 2C = 0x20AC.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(bytes[i]) & kLeadMask[n];
    for (qsizetype k = 1; k < n; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    return cp;
}

// U+1F4C1 goes in as the pair D83D DCC1; IsRawByteAt relies on the high half standing directly
// before the low one.
void AppendCodePoint(QString &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.append(QChar(static_cast<char16_t>(cp)));
        return;
    }
    out.append(QChar(QChar::highSurrogate(cp)));
    out.append(QChar(QChar::lowSurrogate(cp)));
}

} // namespace

const CCodePage &DefaultCodePage()
{
    return CCodePage::Windows1252();
}

QString FromNativeBytes(QByteArrayView bytes)
{
    // For plain ASCII, Latin-1 and UTF-8 agree, so the common case needs no decoding.
    bool ascii = true;
    for (const char b : bytes) {
        if (static_cast<unsigned char>(b) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return QString::fromLatin1(bytes.data(), bytes.size());
    }
    QString out;
    // Enough for any input, as a sequence never gives more units than it has bytes (four bytes
    // give two units).
    out.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype n = Utf8SequenceLength(bytes, i);
        if (n == 0) {
            out.append(
                QChar(static_cast<char16_t>(kRawByteBase + static_cast<unsigned char>(bytes[i]))));
            // Only one byte is skipped, so a valid sequence that starts right behind a bad byte is
            // still found.
            ++i;
        } else {
            AppendCodePoint(out, DecodeUtf8(bytes, i, n));
            i += n;
        }
    }
    return out;
}

QByteArray ToNativeBytes(QStringView nativePath)
{
    // toUtf8 would put a replacement character in place of a lone surrogate, so names with raw
    // bytes are converted in pieces below.
    if (!HasRawBytes(nativePath)) {
        return nativePath.toUtf8();
    }
    QByteArray out;
    // One UTF-16 unit takes at most three bytes of UTF-8.
    out.reserve(nativePath.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < nativePath.size(); ++i) {
        if (IsRawByteAt(nativePath, i)) {
            const char16_t ch = nativePath[i].unicode();
            // The text before the raw byte goes out first. This cut cannot split a surrogate pair,
            // since a unit behind a high surrogate is not taken for a raw byte.
            out.append(nativePath.sliced(start, i - start).toUtf8());
            out.append(static_cast<char>(ch - kRawByteBase));
            start = i + 1;
        }
    }
    out.append(nativePath.sliced(start).toUtf8());
    return out;
}

bool HasRawBytes(QStringView native)
{
    for (qsizetype i = 0; i < native.size(); ++i) {
        if (IsRawByteAt(native, i)) {
            return true;
        }
    }
    return false;
}

QString ProductName(QStringView nativeName, const CCodePage &codePage)
{
    if (!HasRawBytes(nativeName)) {
        return nativeName.toString();
    }
    // A single raw byte makes the whole name go through the code page, valid UTF-8 parts included:
    // in Windows-1252 the bytes C3 A9 E9 read as three characters.
    return codePage.ToUnicode(ToNativeBytes(nativeName));
}

namespace {

// Each name of the path through ProductName, joined with `separator`.
QString MapNames(QStringView nativePath, const CCodePage &codePage, QChar separator)
{
    // Without raw bytes ProductName would change nothing, so only the separators are replaced.
    if (!HasRawBytes(nativePath)) {
        QString out = nativePath.toString();
        for (QChar &ch : out) {
            if (IsNativeSeparator(ch)) {
                ch = separator;
            }
        }
        return out;
    }
    QString out;
    out.reserve(nativePath.size());
    qsizetype start = 0;
    // Runs one step past the end so that the last name is flushed too. Names are mapped one by
    // one, so a raw byte in one folder name does not change how the others are read.
    for (qsizetype i = 0; i <= nativePath.size(); ++i) {
        if (i == nativePath.size() || IsNativeSeparator(nativePath[i])) {
            out.append(ProductName(nativePath.sliced(start, i - start), codePage));
            if (i < nativePath.size()) {
                out.append(separator);
            }
            start = i + 1;
        }
    }
    return out;
}

} // namespace

QString DisplayPath(QStringView nativePath, const CCodePage &codePage)
{
    return MapNames(nativePath, codePage, kNativeSeparator);
}

bool HasProductForm(QStringView nativePath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(nativePath)
    return true;
#else
    // A native name may itself contain the product separator; ToNativeForm would then split it
    // into two names.
    return !nativePath.contains(kProductSeparator);
#endif
}

QString FileName(QStringView path)
{
    // With no separator lastIndexOf gives -1, so the whole path is the name. A path that ends in a
    // separator gives an empty one.
    return path.mid(path.lastIndexOf(kNativeSeparator) + 1).toString();
}

// Compares text only, with case, and does not resolve links or dots.
bool IsSameOrBelow(QStringView path, QStringView ancestor)
{
    if (!path.startsWith(ancestor)) {
        return false;
    }
    // The prefix must end at a name boundary: /a/bc starts with /a/b but is not below it. The size
    // test comes first because it keeps the index in range.
    return path.size() == ancestor.size() || ancestor.endsWith(kNativeSeparator) ||
           path[ancestor.size()] == kNativeSeparator;
}

QString ToProductForm(QStringView nativePath, const CCodePage &codePage)
{
    return MapNames(nativePath, codePage, kProductSeparator);
}

// Changes separators only. A name that went through the code page does not get its raw bytes back.
QString ToNativeForm(QStringView productPath)
{
    QString out = productPath.toString();
    out.replace(kProductSeparator, kNativeSeparator);
    return out;
}

QString RelativeProductPath(QStringView fullNativePath, QStringView installDir,
                            const CCodePage &codePage)
{
    // The extra 1 skips the separator: /g and /g/a/b give a cut of 3 and leave a/b. That
    // installDir is a prefix without a trailing separator is not checked, callers must see to it.
    const qsizetype cut = installDir.size() + 1;
    if (fullNativePath.size() <= cut) {
        return {};
    }
    return ToProductForm(fullNativePath.mid(cut), codePage);
}

QString Join(const QString &directory, const QString &name)
{
    // An empty directory gets a separator as well, so it stands for the root.
    const bool separated = !directory.isEmpty() && IsNativeSeparator(directory.back());
    // Exactly as long as needed: the file list of a big tree holds one per file, and a
    // sum of two strings would keep room to grow.
    QString path;
    path.reserve(directory.size() + (separated ? 0 : 1) + name.size());
    path.append(directory);
    if (!separated) {
        path.append(kNativeSeparator);
    }
    path.append(name);
    return path;
}

QString AsciiLower(QStringView text)
{
    QString out = text.toString();
    for (QChar &ch : out) {
        // Only A to Z change, whatever the locale; accented letters stay as they are.
        // AsciiEqualsIgnoreCase folds the same range, and the two should stay in step.
        if (ch >= u'A' && ch <= u'Z') {
            ch = QChar(ch.unicode() + 0x20);
        }
    }
    return out;
}

bool AsciiEqualsIgnoreCase(QStringView a, QStringView b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z') {
            x += 0x20;
        }
        if (y >= u'A' && y <= u'Z') {
            y += 0x20;
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

QString ResolveEntry(const QString &directory, const QString &name, const CCodePage &codePage)
{
    QString exact = directory + kNativeSeparator + name;
    // An exact match wins over any other spelling and saves listing the folder.
    if (name.isEmpty() || NativeFs::Exists(exact)) {
        return exact;
    }
    // Smallest matching name in code-point order, so the choice does not depend on the
    // order in which the file system lists its entries.
    QString best;
    std::vector<NativeFs::Entry> entries;
    // The result is not checked: if nothing could be listed, no name matches and the exact path is
    // returned.
    NativeFs::List(directory.isEmpty() ? QString(kNativeSeparator) : directory, entries, false);
    for (const NativeFs::Entry &entry : entries) {
        if (ProductName(entry.name, codePage).compare(name, Qt::CaseInsensitive) == 0 &&
            (best.isEmpty() || entry.name < best)) {
            best = entry.name;
        }
    }
    // A returned path need not exist, so callers that care must check it.
    return best.isEmpty() ? exact : directory + kNativeSeparator + best;
}

// Unlike ResolveEntry this returns every spelling that matches, the exact one among them, and an
// empty list when there is none.
QStringList MatchingEntries(const QString &directory, const QString &name,
                            const CCodePage &codePage)
{
    QStringList matches;
    std::vector<NativeFs::Entry> entries;
    NativeFs::List(directory.isEmpty() ? QString(kNativeSeparator) : directory, entries, false);
    for (NativeFs::Entry &entry : entries) {
        if (ProductName(entry.name, codePage).compare(name, Qt::CaseInsensitive) == 0) {
            matches.append(std::move(entry.name));
        }
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

QString ResolveRelative(const QString &directory, QStringView productRelative,
                        const CCodePage &codePage)
{
    QString current = directory;
    // Turns false at the first component that is missing. The rest is then appended as written: if
    // /g holds only data, then Data and Maps give /g/data/Maps.
    bool found = true;
    for (const QStringView component : productRelative.split(kProductSeparator)) {
        if (found && !component.isEmpty()) {
            current = ResolveEntry(current, component.toString(), codePage);
            found = NativeFs::Exists(current);
        } else {
            current += kNativeSeparator + component;
        }
    }
    return current;
}

// The reference points into m_cache, where a later insert may move it, so use it before the next
// call. A listing is not refreshed once cached, and one that failed is kept as empty.
const CCaseResolver::Listing &CCaseResolver::ListingOf(const QString &directory)
{
    auto it = m_cache.find(directory);
    if (it != m_cache.end()) {
        return *it;
    }
    Listing listing;
    std::vector<NativeFs::Entry> entries;
    NativeFs::List(directory.isEmpty() ? QString(kNativeSeparator) : directory, entries, false);
    for (NativeFs::Entry &entry : entries) {
        // A new key starts with an empty name. Of README and Readme the first wins, because 'E'
        // sorts before 'e', the same choice ResolveEntry makes.
        QString &best = listing.folded[ProductName(entry.name, m_codePage).toCaseFolded()];
        if (best.isEmpty() || entry.name < best) {
            best = entry.name;
        }
        // Moved from last, as the lines above still need the name.
        listing.exact.insert(std::move(entry.name));
    }
    return *m_cache.insert(directory, listing);
}

// Follows the same steps as ResolveRelative but from cached listings, which pays off when many
// paths share folders. Entries created after a folder was first listed are not found.
QString CCaseResolver::Resolve(const QString &directory, QStringView productRelative)
{
    QString current = directory;
    bool found = true;
    for (const QStringView component : productRelative.split(kProductSeparator)) {
        if (found && !component.isEmpty()) {
            const Listing &listing = ListingOf(current);
            const QString name = component.toString();
            QString chosen;
            if (listing.exact.contains(name)) {
                chosen = name;
            } else {
                chosen = listing.folded.value(name.toCaseFolded());
            }
            // Once a name is missing there is no folder to list, so the remaining components are
            // appended as given.
            found = !chosen.isEmpty();
            current += kNativeSeparator + (found ? chosen : name);
        } else {
            current += kNativeSeparator + component;
        }
    }
    return current;
}

} // namespace PathForms
