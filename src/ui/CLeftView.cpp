#include "ui/CLeftView.h"

#include "config/CodePage.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QHeaderView>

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

QString NativeName(const QTreeWidgetItem *item)
{
    const QVariant native = item->data(0, kNativeNameRole);
    return native.isValid() ? native.toString() : item->text(0);
}

} // namespace

CLeftView::CLeftView(IDocument *document, QWidget *parent)
    : QTreeWidget(parent), m_pDocument(document), m_pCodePage(&CCodePage::Windows1252())
{
    setHeaderHidden(true);
    setColumnCount(1);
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
    // Alphabetical without regard to letter case.
    QList<QTreeWidgetItem *> children = item->takeChildren();
    std::stable_sort(children.begin(), children.end(),
                     [](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
                         return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
                     });
    item->addChildren(children);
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
