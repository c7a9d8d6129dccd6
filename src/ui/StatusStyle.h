#pragma once

#include <QBrush>
#include <QIcon>
#include <QVariant>

class QPalette;

// How a file status looks wherever it is listed (file list, error list): its text colour
// and its icon. The colours follow the window palette: a dark palette gets the light
// variant of each colour, so the text stays readable.
namespace StatusStyle {

// The text colour of the status, or an invalid QVariant for the default colour.
QVariant Foreground(int status, const QPalette &palette);
QVariant Foreground(int status); // with the application's palette
// The icon of the status, or an invalid QVariant for none.
QVariant Icon(int status);
// True when the palette's window is dark.
bool IsDark(const QPalette &palette);

} // namespace StatusStyle
