#pragma once

#include <QString>

// Document update hint: show the directory whose path comes with it.
inline constexpr int HINT_SHOW_DIRECTORY = 90;

// Command numbers of the menus and keys.
inline constexpr int ID_CHECKSUM_SELECTION = 32774;
inline constexpr int ID_EDIT_FILES = 32780;
inline constexpr int ID_PASTE_FILES = 32783;
inline constexpr int ID_DELETE_FILES = 32785;
inline constexpr int ID_CREATE_CHECKSUMS = 32789;
inline constexpr int ID_REFRESH = 32792;
inline constexpr int ID_SHOW_CHECKSUM_ERRORS = 32796;
inline constexpr int ID_REFRESH_ALL = 32798;

class IView;

// The channel between the two panes: a view announces a directory, the document tells
// every other view.
class IDocument
{
public:
    virtual ~IDocument() = default;
    virtual void UpdateAllViews(IView *sender, int hint, const QString &path) = 0;
    virtual void SetTitle(const QString &title) = 0;
};

class IView
{
public:
    virtual ~IView() = default;
    virtual void OnUpdate(IView *sender, int hint, const QString &path) = 0;
};
