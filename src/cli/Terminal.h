#pragma once

#include <QString>

// Asks for a password on the controlling terminal with echo switched off. False when
// there is no terminal to ask on or reading fails; `password` is then empty.
bool ReadPasswordNoEcho(const QString &prompt, QString &password);

// True when standard error is a terminal, so a progress line may be redrawn there.
bool IsStderrTerminal();
