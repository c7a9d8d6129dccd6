#pragma once

// Qt's own texts ("Abbrechen", "Strg+C", the command-line parser's errors) in German, the
// language of the program's own texts, whatever the desktop's; without Qt's translations
// installed they stay English. Call once after the application object exists.
void InstallGermanQtTexts();
