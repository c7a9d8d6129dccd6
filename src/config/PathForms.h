#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

// Two forms of a path are kept apart:
//  - native: what the file system is opened with ('/' separators, as Qt uses everywhere);
//  - product form: relative to the installation directory with '\' separators, as the
//    product stores keys and hashes paths, so rows match across platforms.
namespace PathForms {

inline constexpr QChar kNativeSeparator = u'/';
inline constexpr QChar kProductSeparator = u'\\';

bool IsNativeSeparator(QChar ch);

// Every native separator becomes '\'.
QString ToProductForm(QStringView nativePath);
// Every '\' becomes the native separator.
QString ToNativeForm(QStringView productPath);

// The full path without the installation directory and the separator behind it, in
// product form. The cut is by position only; a path shorter than that gives "".
QString RelativeProductPath(QStringView fullNativePath, QStringView installDir);

// directory + name, with a separator between them unless the directory ends with one.
QString Join(const QString &directory, const QString &name);

// A-Z become a-z; every other character stays.
QString AsciiLower(QStringView text);
bool AsciiEqualsIgnoreCase(QStringView a, QStringView b);

// The entry `name` of `directory`: the exact name if it exists, else the first entry
// (in code-point order) whose name matches ignoring letter case, else `name` as given.
// Returns directory + one separator + the chosen name; like the product's own suffixes,
// the separator is appended without looking at what the directory ends with.
QString ResolveEntry(const QString &directory, const QString &name);

// Resolves a relative product-form path below `directory` component by component with
// ResolveEntry. Once a component is missing, the rest is appended as given.
QString ResolveRelative(const QString &directory, QStringView productRelative);

// ResolveRelative for many paths below the same directories: each directory is listed
// once and kept, so resolving the keys of a whole table costs one listing per folder.
class CCaseResolver
{
public:
    QString Resolve(const QString &directory, QStringView productRelative);

private:
    struct Listing
    {
        QSet<QString> exact;
        QHash<QString, QString> folded; // case-folded name -> smallest matching name
    };
    const Listing &ListingOf(const QString &directory);

    QHash<QString, Listing> m_cache;
};

} // namespace PathForms
