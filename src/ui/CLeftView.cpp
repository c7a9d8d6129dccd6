#include "ui/CLeftView.h"

#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "engine/EngineTypes.h"
#include "ui/ItemDelegate.h"
#include "ui/StatusStyle.h"

#include <QHeaderView>
#include <QIcon>
#include <QSet>
#include <QStyle>

#include <algorithm>

namespace {

// Marks the item that stands in for children not read yet.
constexpr int kPlaceholderRole = Qt::UserRole + 1;
// The folder's name by its bytes, where the shown text differs from it.
constexpr int kNativeNameRole = Qt::UserRole + 2;

// The directories of a folder (links to directories included), by their native names.
QStringList Subdirectories(const QString &directory)
{
    std::vector<NativeFs::Entry> entries;
    NativeFs::List(directory, entries, false);
    QStringList names;
    for (NativeFs::Entry &entry : entries) {
        if (entry.info.kind == NativeFs::Kind::Directory) {
            names.append(std::move(entry.name));
        }
    }
    return names;
}

bool NameBefore(const QTreeWidgetItem *a, const QTreeWidgetItem *b)
{
    return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
}

QString NativeName(const QTreeWidgetItem *item)
{
    const QVariant native = item->data(0, kNativeNameRole);
    return native.isValid() ? native.toString() : item->text(0);
}

// True when `item` is `ancestor` or lies below it.
bool IsWithin(const QTreeWidgetItem *item, const QTreeWidgetItem *ancestor)
{
    for (const QTreeWidgetItem *p = item; p != nullptr; p = p->parent()) {
        if (p == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

CLeftView::CLeftView(IDocument *document, QWidget *parent)
    : QTreeWidget(parent), m_pDocument(document), m_pCodePage(&CCodePage::Windows1252())
{
    setHeaderHidden(true);
    // One column: the folder's name, with the number of files in error below it as a
    // badge at the right end of marked rows only.
    setColumnCount(1);
    header()->setStretchLastSection(true);
    setItemDelegate(new CItemDelegate(this));
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this, &CLeftView::OnItemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CLeftView::OnItemCollapsed);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { OnSelChanged(current); });
}

bool CLeftView::IsPlaceholder(const QTreeWidgetItem *item)
{
    return item != nullptr && item->data(0, kPlaceholderRole).toBool();
}

void CLeftView::AddPlaceholder(QTreeWidgetItem *item)
{
    auto *placeholder = new QTreeWidgetItem(item);
    placeholder->setData(0, kPlaceholderRole, true);
}

void CLeftView::OnInitialUpdate()
{
    InsertRootItem(QStringLiteral("morvelane_php"));
    if (m_pDocument != nullptr) {
        m_pDocument->UpdateAllViews(this, HINT_SHOW_DIRECTORY, GetItemPath(currentItem()));
    }
}

void CLeftView::OnUpdate(IView * /*sender*/, int /*hint*/, const QString & /*path*/)
{
    viewport()->update(); // the tree reads nothing again on a hint
}

void CLeftView::InsertRootItem(const QString &label)
{
    auto *root = new QTreeWidgetItem(QStringList{label});
    // The folder may be spelt in another letter case on disk.
    const QString onDisk = PathForms::ResolveEntry(m_strRootDirectory, label, *m_pCodePage);
    root->setData(0, kNativeNameRole, onDisk.mid(m_strRootDirectory.size() + 1));
    // Inserting must not make it current: nothing is selected until the user acts.
    const QSignalBlocker block(this);
    addTopLevelItem(root);
    ShowErrorCount(root);
    setCurrentItem(nullptr);
    if (HasSubdirectories(onDisk)) {
        AddPlaceholder(root);
    }
}

QString CLeftView::GetItemPath(const QTreeWidgetItem *item) const
{
    if (item == nullptr || IsPlaceholder(item)) {
        return {};
    }
    QString path = NativeName(item);
    for (const QTreeWidgetItem *parent = item->parent(); parent != nullptr;
         parent = parent->parent()) {
        path = PathForms::Join(NativeName(parent), path);
    }
    if (path.isEmpty()) {
        return {};
    }
    return PathForms::Join(m_strRootDirectory, path);
}

bool CLeftView::HasSubdirectories(const QString &directory)
{
    return !Subdirectories(directory).isEmpty();
}

int CLeftView::FillChildren(QTreeWidgetItem *item, const QString &directory)
{
    if (NativeFs::Stat(directory).kind != NativeFs::Kind::Directory) {
        if (item->parent() == nullptr) {
            AddPlaceholder(item); // the root keeps its button and can be tried again
        }
        return 0;
    }
    int count = 0;
    for (const QString &name : Subdirectories(directory)) {
        const QString shown = PathForms::ProductName(name, *m_pCodePage);
        auto *child = new QTreeWidgetItem(item, QStringList{shown});
        if (shown != name) {
            child->setData(0, kNativeNameRole, name);
        }
        if (HasSubdirectories(PathForms::Join(directory, name))) {
            AddPlaceholder(child);
        }
        ShowErrorCount(child);
        ++count;
    }
    return count;
}

void CLeftView::DeleteChildren(QTreeWidgetItem *item)
{
    const QList<QTreeWidgetItem *> children = item->takeChildren();
    qDeleteAll(children);
}

void CLeftView::OnItemExpanded(QTreeWidgetItem *item)
{
    const QString path = GetItemPath(item);
    {
        // Removing the placeholder must not look like a change of the current directory.
        const QSignalBlocker block(this);
        DeleteChildren(item);
    }
    FillChildren(item, path);
    SortChildren(item);
}

void CLeftView::SortChildren(QTreeWidgetItem *item)
{
    // Alphabetical without regard to letter case; only for fresh children, which are
    // not expanded yet.
    QList<QTreeWidgetItem *> children = item->takeChildren();
    std::stable_sort(children.begin(), children.end(), NameBefore);
    item->addChildren(children);
}

QString CLeftView::Refresh()
{
    QTreeWidgetItem *root = RootItem();
    if (root == nullptr) {
        return {};
    }
    const QString before = GetItemPath(currentItem());
    SyncChildren(root);
    const QString after = GetItemPath(currentItem());
    return before != after ? before : QString();
}

void CLeftView::SyncChildren(QTreeWidgetItem *item)
{
    const QString path = GetItemPath(item);
    const bool showsChildren =
        item->isExpanded() && !(item->childCount() == 1 && IsPlaceholder(item->child(0)));
    if (!showsChildren) {
        SyncPlaceholder(item, path);
        return;
    }
    const QStringList onDisk = NativeFs::Stat(path).kind == NativeFs::Kind::Directory
                                   ? Subdirectories(path)
                                   : QStringList();
    QSet<QString> known;
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *child = item->child(i);
        const QString name = NativeName(child);
        if (IsPlaceholder(child) || !onDisk.contains(name)) {
            // A vanished folder that holds the current one: its parent, which exists,
            // becomes current first, so the list moves there and not to a random row.
            if (IsWithin(currentItem(), child)) {
                setCurrentItem(item);
            }
            const QSignalBlocker block(this);
            delete item->takeChild(i);
            continue;
        }
        known.insert(name);
        SyncChildren(child);
    }
    for (const QString &name : onDisk) {
        if (!known.contains(name)) {
            InsertFolder(item, path, name);
        }
    }
}

void CLeftView::SyncPlaceholder(QTreeWidgetItem *item, const QString &path)
{
    // Collapsed: only whether it can be expanded may have changed.
    const bool hasPlaceholder = item->childCount() > 0;
    const bool hasSubdirectories = HasSubdirectories(path);
    if (hasSubdirectories && !hasPlaceholder) {
        AddPlaceholder(item);
    } else if (!hasSubdirectories && hasPlaceholder && item->parent() != nullptr) {
        const QSignalBlocker block(this);
        DeleteChildren(item);
    }
}

void CLeftView::InsertFolder(QTreeWidgetItem *item, const QString &directory, const QString &name)
{
    const QString shown = PathForms::ProductName(name, *m_pCodePage);
    auto *child = new QTreeWidgetItem(QStringList{shown});
    if (shown != name) {
        child->setData(0, kNativeNameRole, name);
    }
    if (HasSubdirectories(PathForms::Join(directory, name))) {
        AddPlaceholder(child);
    }
    // In its place among the others, which keep theirs (and their expansion).
    int at = 0;
    while (at < item->childCount() && NameBefore(item->child(at), child)) {
        ++at;
    }
    item->insertChild(at, child);
    ShowErrorCount(child);
}

QStringList CLeftView::ExpandedDirectories() const
{
    QStringList directories;
    std::vector<const QTreeWidgetItem *> pending;
    if (const QTreeWidgetItem *root = RootItem()) {
        pending.push_back(root);
    }
    while (!pending.empty()) {
        const QTreeWidgetItem *item = pending.back();
        pending.pop_back();
        if (IsPlaceholder(item)) {
            continue;
        }
        directories.append(GetItemPath(item));
        if (item->isExpanded()) {
            for (int i = 0; i < item->childCount(); ++i) {
                pending.push_back(item->child(i));
            }
        }
    }
    return directories;
}

bool CLeftView::SelectDirectory(const QString &directory)
{
    QTreeWidgetItem *item = RootItem();
    if (item == nullptr) {
        return false;
    }
    const QString rootPath = GetItemPath(item);
    if (directory != rootPath && !directory.startsWith(rootPath + PathForms::kNativeSeparator)) {
        return false;
    }
    const QStringList names =
        directory.mid(rootPath.size() + 1).split(PathForms::kNativeSeparator, Qt::SkipEmptyParts);
    for (const QString &name : names) {
        item->setExpanded(true); // reads the children
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            if (NativeName(item->child(i)) == name) {
                next = item->child(i);
            }
        }
        if (next == nullptr) {
            return false;
        }
        item = next;
    }
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

QString CLeftView::ErrorKey(const QTreeWidgetItem *item) const
{
    QString key = item->text(0);
    for (const QTreeWidgetItem *p = item->parent(); p != nullptr; p = p->parent()) {
        key = p->text(0) + u'\\' + key;
    }
    return PathForms::AsciiLower(key);
}

int CLeftView::ErrorCount(const QTreeWidgetItem *item) const
{
    return item == nullptr || IsPlaceholder(item) ? 0 : m_errorCounts.value(ErrorKey(item));
}

void CLeftView::ShowErrorCount(QTreeWidgetItem *item) const
{
    const int count = ErrorCount(item);
    if (count == 0) {
        item->setData(0, CItemDelegate::kBadgeRole, QVariant());
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        item->setToolTip(0, QString());
        item->setData(0, Qt::ForegroundRole, QVariant());
        return;
    }
    item->setData(0, CItemDelegate::kBadgeRole, QString::number(count));
    item->setIcon(0, StatusStyle::Icon(STATUS_MODIFIED).value<QIcon>());
    item->setData(0, Qt::ForegroundRole, StatusStyle::Foreground(STATUS_MODIFIED, palette()));
    item->setToolTip(0, Counted(count, QStringLiteral("Datei"), QStringLiteral("Dateien")) +
                            QStringLiteral(" mit Prüfsummenfehler darunter"));
}

void CLeftView::SetErrorCounts(const QHash<QString, int> &counts)
{
    m_errorCounts = counts;
    std::vector<QTreeWidgetItem *> pending;
    if (QTreeWidgetItem *root = RootItem()) {
        pending.push_back(root);
    }
    while (!pending.empty()) {
        QTreeWidgetItem *item = pending.back();
        pending.pop_back();
        if (IsPlaceholder(item)) {
            continue;
        }
        ShowErrorCount(item);
        for (int i = 0; i < item->childCount(); ++i) {
            pending.push_back(item->child(i));
        }
    }
}

void CLeftView::OnItemCollapsed(QTreeWidgetItem *item)
{
    // A selected descendant goes with its branch; the tree then moves the selection
    // and the newly selected directory is listed. The tree moves it by itself only off a
    // direct child; from deeper down the current item would vanish unannounced.
    for (const QTreeWidgetItem *p = currentItem(); p != nullptr; p = p->parent()) {
        if (p->parent() == item) {
            setCurrentItem(item);
            break;
        }
    }
    DeleteChildren(item);
    AddPlaceholder(item);
}

void CLeftView::OnSelChanged(QTreeWidgetItem *current)
{
    if (IsPlaceholder(current)) {
        return;
    }
    if (m_pDocument != nullptr) {
        m_pDocument->UpdateAllViews(this, HINT_SHOW_DIRECTORY, GetItemPath(current));
    }
}
