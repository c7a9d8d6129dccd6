#pragma once

#include "app/CMainFrame.h"

#include <QPointer>

// The program's start: settings names, the main window, its size, and showing it.
class CSkriptablageApp
{
public:
    // False when the program must end at once.
    bool InitInstance();
    CMainFrame *MainFrame() const { return m_pFrame; }

private:
    QPointer<CMainFrame> m_pFrame; // deletes itself when closed
};
