#pragma once

#include "ui/ViewInterfaces.h"

#include <QHash>
#include <QTreeWidget>

class CCodePage;

// The left-hand pane: the directories of the script tree, read when a branch is
// expanded and read again at every new expansion.
class CLeftView : public QTreeWidget, public IView
{
    Q_OBJECT
public:
    explicit CLeftView(IDocument *document, QWidget *parent = nullptr);

    // The folder that contains the script root; set before the first display.
    void SetRootDirectory(const QString &directory) { m_strRootDirectory = directory; }
    const QString &RootDirectory() const { return m_strRootDirectory; }
    // The code page that shows folder names that are not UTF-8.
    void SetCodePage(const CCodePage &codePage) { m_pCodePage = &codePage; }

    // First display: the root item, then the (empty) path of the current item announced.
    void OnInitialUpdate();
    void OnUpdate(IView *sender, int hint, const QString &path) override;

    QString GetItemPath(const QTreeWidgetItem *item) const;
    static bool HasSubdirectories(const QString &directory);
    QTreeWidgetItem *RootItem() const
    {
        return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    }
    static bool IsPlaceholder(const QTreeWidgetItem *item);

    // Reads the expanded folders again: folders that appeared are added, folders that
    // vanished are removed; expansion and the current folder stay where they still
    // exist. When the current folder vanished, its nearest existing parent becomes
    // current (and is listed); the vanished path is returned, else an empty string.
    QString Refresh();
    // The folders shown with their children: the root and every expanded folder.
    QStringList ExpandedDirectories() const;
    // Expands the tree down to `directory` (native, below the root directory) and makes
    // it current; false when it is not in the tree.
    bool SelectDirectory(const QString &directory);
    // Folders with files in error below them: count per folder, keyed by the folder's
    // path below the root directory in product form ("morvelane_php\\lib"), A-Z
    // lower-cased. Shown beside the folder's name.
    void SetErrorCounts(const QHash<QString, int> &counts);
    int ErrorCount(const QTreeWidgetItem *item) const;

private:
    void InsertRootItem(const QString &label);
    int FillChildren(QTreeWidgetItem *item, const QString &directory);
    static void DeleteChildren(QTreeWidgetItem *item);
    static void AddPlaceholder(QTreeWidgetItem *item);
    void OnItemExpanded(QTreeWidgetItem *item);
    void OnItemCollapsed(QTreeWidgetItem *item);
    void OnSelChanged(QTreeWidgetItem *current);
    void SyncChildren(QTreeWidgetItem *item);
    // A folder whose children are not shown: a placeholder when it has subfolders now,
    // none when it has lost them.
    void SyncPlaceholder(QTreeWidgetItem *item, const QString &path);
    // A folder found on disk, added below `item` in its sorted place.
    void InsertFolder(QTreeWidgetItem *item, const QString &directory, const QString &name);
    void SortChildren(QTreeWidgetItem *item);
    QString ErrorKey(const QTreeWidgetItem *item) const;
    void ShowErrorCount(QTreeWidgetItem *item) const;

    IDocument *m_pDocument;
    const CCodePage *m_pCodePage;
    QString m_strRootDirectory;
    QHash<QString, int> m_errorCounts;
};
