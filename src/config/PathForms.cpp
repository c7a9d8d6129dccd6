#include "PathForms.h"

#include <QDirIterator>
#include <QFileInfo>

namespace PathForms {

bool IsNativeSeparator(QChar ch)
{
#ifdef Q_OS_WIN
    return ch == u'/' || ch == u'\\';
#else
    return ch == u'/';
#endif
}

QString ToProductForm(QStringView nativePath)
{
    QString out = nativePath.toString();
    for (QChar &ch : out) {
        if (IsNativeSeparator(ch)) {
            ch = kProductSeparator;
        }
    }
    return out;
}

QString ToNativeForm(QStringView productPath)
{
    QString out = productPath.toString();
    out.replace(kProductSeparator, kNativeSeparator);
    return out;
}

QString RelativeProductPath(QStringView fullNativePath, QStringView installDir)
{
    const qsizetype cut = installDir.size() + 1;
    if (fullNativePath.size() <= cut) {
        return {};
    }
    return ToProductForm(fullNativePath.mid(cut));
}

QString Join(const QString &directory, const QString &name)
{
    if (!directory.isEmpty() && IsNativeSeparator(directory.back())) {
        return directory + name;
    }
    return directory + kNativeSeparator + name;
}

QString AsciiLower(QStringView text)
{
    QString out = text.toString();
    for (QChar &ch : out) {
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

QString ResolveEntry(const QString &directory, const QString &name)
{
    const QString exact = directory + kNativeSeparator + name;
    if (name.isEmpty() || QFileInfo::exists(exact)) {
        return exact;
    }
    // Smallest matching name in code-point order, so the choice does not depend on the
    // order in which the file system lists its entries.
    QString best;
    QDirIterator it(directory.isEmpty() ? QString(kNativeSeparator) : directory,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString candidate = it.fileName();
        if (candidate.compare(name, Qt::CaseInsensitive) == 0 &&
            (best.isEmpty() || candidate < best)) {
            best = candidate;
        }
    }
    return best.isEmpty() ? exact : directory + kNativeSeparator + best;
}

QString ResolveRelative(const QString &directory, QStringView productRelative)
{
    QString current = directory;
    bool found = true;
    for (const QStringView component : productRelative.split(kProductSeparator)) {
        if (found && !component.isEmpty()) {
            current = ResolveEntry(current, component.toString());
            found = QFileInfo::exists(current);
        } else {
            current += kNativeSeparator + component;
        }
    }
    return current;
}

const CCaseResolver::Listing &CCaseResolver::ListingOf(const QString &directory)
{
    auto it = m_cache.find(directory);
    if (it != m_cache.end()) {
        return *it;
    }
    Listing listing;
    QDirIterator entries(directory.isEmpty() ? QString(kNativeSeparator) : directory,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        listing.exact.insert(name);
        QString &best = listing.folded[name.toCaseFolded()];
        if (best.isEmpty() || name < best) {
            best = name;
        }
    }
    return *m_cache.insert(directory, std::move(listing));
}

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
            found = !chosen.isEmpty();
            current += kNativeSeparator + (found ? chosen : name);
        } else {
            current += kNativeSeparator + component;
        }
    }
    return current;
}

} // namespace PathForms
