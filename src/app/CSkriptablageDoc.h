#pragma once

#include "ui/ViewInterfaces.h"

#include <QObject>
#include <QString>

#include <vector>

// Holds no data: the channel through which the two panes tell each other which
// directory is shown, and the title of the main window.
class CSkriptablageDoc : public QObject, public IDocument
{
    Q_OBJECT
public:
    using QObject::QObject;

    void AddView(IView *view) { m_views.push_back(view); }
    // Every view but the sender gets the hint.
    void UpdateAllViews(IView *sender, int hint, const QString &path) override;
    void SetTitle(const QString &title) override;
    const QString &GetTitle() const { return m_strTitle; }

signals:
    void TitleChanged(const QString &title);

private:
    std::vector<IView *> m_views;
    QString m_strTitle; // empty until a folder is listed: the window shows the program's name
};
