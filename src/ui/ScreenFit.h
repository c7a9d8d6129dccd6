#pragma once

#include <QSize>

class QWidget;

// `wanted`, made small enough that a window of that size, with the frame the window
// manager adds, fits the available area of the screen `near` is on (the primary screen
// without `near`) at whatever scale factor.
QSize FitToScreen(QSize wanted, const QWidget *near);
