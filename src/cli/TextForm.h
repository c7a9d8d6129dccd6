#pragma once

#include <QString>

// A name on one line of text: control characters (C0 and DEL) written as \\n, \\r, \\t or
// \\xHH; C1 controls, line and paragraph separators and bidirectional controls as
// \\u{XXXX}; so that no name can forge a line, move a terminal's cursor or show itself in
// another order.
QString OneLine(const QString &name);
