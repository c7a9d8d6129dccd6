#pragma once

#include "versions/TextDiff.h"

#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <QString>

#include <functional>

// The lines of a diff as the diff view shows them: the changes with a few lines around,
// numbered on their sides, removed and added lines tinted from the palette so that a dark
// theme stays readable, long lines wrapped.
struct DiffHtmlOptions
{
    bool sideBySide = false;
    int context = 3;
    int maxRows = 5000; // beyond, the view says how many more lines changed
};

QString DiffHtml(const TextDiff &diff, const DiffHtmlOptions &options, const QPalette &palette,
                 const std::function<QString(const QByteArray &)> &decode);
// A tint of `hue` that reads on the palette's base colour, light or dark.
QColor DiffTint(const QPalette &palette, const QColor &hue);
