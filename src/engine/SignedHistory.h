#pragma once

#include "db/LogHistory.h"

#include <QString>

#include <vector>

class CDBNpp;
class CTrustedKeys;

// Who signed the recordings that log rows tell of: a row of a change (actions 2, 3 and 4)
// gets the name of the trusted signer of a verified record that names its key, was
// recorded by the row's user and signed within kSignedWithinMs of the row's time. Rows no
// such record names keep "" (not signed, or not by a key this machine trusts).
void NameSigners(CDBNpp &db, const CTrustedKeys &trusted, std::vector<CLogRow> &rows);

inline constexpr qint64 kSignedWithinMs = 120'000;
