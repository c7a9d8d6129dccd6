#pragma once

#include "ui/ViewInterfaces.h"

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

private:
    void InsertRootItem(const QString &label);
    int FillChildren(QTreeWidgetItem *item, const QString &directory);
    static void DeleteChildren(QTreeWidgetItem *item);
    static void AddPlaceholder(QTreeWidgetItem *item);
    void OnItemExpanded(QTreeWidgetItem *item);
    void OnItemCollapsed(QTreeWidgetItem *item);
    void OnSelChanged(QTreeWidgetItem *current);

    IDocument *m_pDocument;
    const CCodePage *m_pCodePage;
    QString m_strRootDirectory;
};
