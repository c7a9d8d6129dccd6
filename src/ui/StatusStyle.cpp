/*
 * Maps a file status to a text colour and a standard icon, with an invalid QVariant for a status
 * that has none. The colour depends on the palette through IsDark, while the icon comes from the
 * application's style and ignores the palette.
 */
#include "ui/StatusStyle.h"

#include "engine/EngineTypes.h"
#include "ui/CFileListModel.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>

namespace StatusStyle {

bool IsDark(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so 128 splits it in the middle; Base is the background behind
    // the entries of lists and text fields.
    return palette.color(QPalette::Base).lightness() < 128;
}

QVariant Foreground(int status, const QPalette &palette)
{
    const bool dark = IsDark(palette);
    switch (status) {
    case STATUS_OK:
        return QBrush(dark ? QColor(0x8f, 0xd8, 0x9c) : QColor(0x1b, 0x7a, 0x2f)); // green
    case STATUS_MODIFIED:
        return QBrush(dark ? QColor(0xff, 0x8a, 0x8a) : QColor(0xc0, 0x1c, 0x28)); // red
    case STATUS_NO_CHECKSUM:
    case STATUS_FILE_MISSING:
    case STATUS_UNSIGNED:
        return QBrush(dark ? QColor(0xff, 0xc8, 0x6b) : QColor(0xb3, 0x6b, 0x00)); // amber
    // Pending shares the grey of unknown, but Icon has no case for it and gives none.
    case CFileListModel::kStatusPending:
    case STATUS_UNKNOWN:
        return QBrush(palette.color(QPalette::Disabled, QPalette::Text)); // grey
    default:
        return {};
    }
}

QVariant Foreground(int status)
{
    return Foreground(status, QGuiApplication::palette());
}

QVariant Icon(int status)
{
    if (qApp == nullptr) {
        return {};
    }
    QStyle *style = QApplication::style();
    switch (status) {
    case STATUS_OK:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case STATUS_MODIFIED:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case STATUS_NO_CHECKSUM:
    case STATUS_FILE_MISSING:
    case STATUS_UNSIGNED:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case STATUS_UNKNOWN:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default:
        return {};
    }
}

} // namespace StatusStyle
