#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

class CCodePage;

// Two forms of a path are kept apart:
//  - native: what the file system is opened with ('/' separators, as Qt uses everywhere);
//  - product form: relative to the installation directory with '\' separators, as the
//    product stores keys and hashes paths, so rows match across platforms.
namespace PathForms {

inline constexpr QChar kNativeSeparator = u'/';
inline constexpr QChar kProductSeparator = u'\\';

// Windows-1252, for names that are ASCII anyway (the fixed names of the layout).
const CCodePage &DefaultCodePage();

inline bool IsNativeSeparator(QChar ch)
{
#ifdef Q_OS_WIN
    return ch == u'/' || ch == u'\\';
#else
    return ch == u'/';
#endif
}

// True when the native `path` is `ancestor` or lies below it ("/" holds every absolute
// path); compared as given, so both should be canonical.
bool IsSameOrBelow(QStringView path, QStringView ancestor);

// The last name of a native path ("c.php" of "/a/b/c.php").
QString FileName(QStringView path);

// A native name or path from its bytes, and back. Valid UTF-8 is decoded as such; every
// byte that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, so a
// name that is not UTF-8 survives the round trip byte for byte and is never dropped.
QString FromNativeBytes(QByteArrayView bytes);
QByteArray ToNativeBytes(QStringView nativePath);
// True when the name holds bytes that are not UTF-8.
bool HasRawBytes(QStringView native);

// The name as the product sees it: a name that is not UTF-8 is decoded byte by byte
// through the code page (as a name written on Windows in that code page); any other
// name stays as it is.
QString ProductName(QStringView nativeName, const CCodePage &codePage);
// A native path shown to a person: each name as ProductName gives it.
QString DisplayPath(QStringView nativePath, const CCodePage &codePage);

// Every native separator becomes '\'; each name as ProductName gives it.
QString ToProductForm(QStringView nativePath, const CCodePage &codePage);
// False when a name of the path holds a '\' itself: its product form would be the same
// as that of another file, so it has none of its own.
bool HasProductForm(QStringView nativePath);
// Every '\' becomes the native separator.
QString ToNativeForm(QStringView productPath);

// The full path without the installation directory and the separator behind it, in
// product form. The cut is by position only; a path shorter than that gives "".
QString RelativeProductPath(QStringView fullNativePath, QStringView installDir,
                            const CCodePage &codePage);

// directory + name, with a separator between them unless the directory ends with one.
QString Join(const QString &directory, const QString &name);

// A-Z become a-z; every other character stays.
QString AsciiLower(QStringView text);
bool AsciiEqualsIgnoreCase(QStringView a, QStringView b);

// The entry `name` of `directory`: the exact name if it exists, else the first entry
// (in code-point order) whose product name matches ignoring letter case, else `name` as
// given.
// Returns directory + one separator + the chosen name; like the product's own suffixes,
// the separator is appended without looking at what the directory ends with.
QString ResolveEntry(const QString &directory, const QString &name,
                     const CCodePage &codePage = DefaultCodePage());

// Every entry of `directory` whose product name matches `name` without regard to letter
// case (the exact name included), in code-point order.
QStringList MatchingEntries(const QString &directory, const QString &name,
                            const CCodePage &codePage = DefaultCodePage());

// Resolves a relative product-form path below `directory` component by component with
// ResolveEntry. Once a component is missing, the rest is appended as given.
QString ResolveRelative(const QString &directory, QStringView productRelative,
                        const CCodePage &codePage = DefaultCodePage());

// ResolveRelative for many paths below the same directories: each directory is listed
// once and kept, so resolving the keys of a whole table costs one listing per folder.
class CCaseResolver
{
public:
    explicit CCaseResolver(const CCodePage &codePage) : m_codePage(codePage) {}
    QString Resolve(const QString &directory, QStringView productRelative);

private:
    struct Listing
    {
        QSet<QString> exact;
        QHash<QString, QString> folded; // case-folded name -> smallest matching name
    };
    const Listing &ListingOf(const QString &directory);

    const CCodePage &m_codePage;
    QHash<QString, Listing> m_cache;
};

} // namespace PathForms
