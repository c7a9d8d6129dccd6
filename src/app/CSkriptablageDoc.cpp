/*
 * Passes a view's change to the other views, and stores a new title before announcing it.
 */
#include "app/CSkriptablageDoc.h"

void CSkriptablageDoc::UpdateAllViews(IView *sender, int hint, const QString &path)
{
    for (IView *view : m_views) {
        if (view != sender) {
            view->OnUpdate(sender, hint, path);
        }
    }
}

void CSkriptablageDoc::SetTitle(const QString &title)
{
    m_strTitle = title;
    emit TitleChanged(title);
}
