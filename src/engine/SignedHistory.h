#pragma once

#include "db/LogHistory.h"

#include <QString>

#include <vector>

class CDBNpp;
class CTrustedKeys;

// Who signed the recordings that log rows tell of: each verified record of a trusted
// signer names, for each of its keys, the row of that key and of its recorder nearest to its
// time, within kSignedWithinMs (the log's clock is the database server's, the record's the
// signer's). Rows no such record names keep "" (not signed, or not by a key this machine
// trusts).
void NameSigners(CDBNpp &db, const CTrustedKeys &trusted, std::vector<CLogRow> &rows);

inline constexpr qint64 kSignedWithinMs = 120'000;
