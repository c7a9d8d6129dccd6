#include "db/Dialect.h"

#include <QStringList>

#include <array>

namespace {

// The systems the product runs on, plus the embedded SQLite default.
const std::array<CDialect, 5> kDialects = {{
    {.name = u"AS400",
     .duplicateKey = -803,
     .now = u"CURRENT_TIMESTAMP",
     .commitStatement = u"COMMIT",
     .selectValue = u"CAST(? AS VARCHAR(1024)) FROM SYSIBM.SYSDUMMY1",
     .wholeValues = u"'11'",
     .choosesDataSource = true},
    {.name = u"ORACLE",
     .duplicateKey = 1,
     .now = u"sysdate",
     .commitStatement = u"COMMIT",
     .selectValue = u"? FROM DUAL",
     .wholeValues = u"'11'"},
    {.name = u"MSSQL",
     .duplicateKey = 2627,
     .now = u"CURRENT_TIMESTAMP",
     .selectValue = u"?",
     .wholeValues = u"'11'",
     .bracketIsWildcard = true},
    {.name = u"MYSQL",
     .duplicateKey = -1, // no such code: a log row is never repeated
     .now = u"sysdate()",
     .rowsPerInsert = 1000, // within the 65,535 parameters of a statement
     .selectValue = u"?",
     .wholeValues = u"CONCAT(CASE WHEN INSTR(CHKPRG, CHAR(0)) > 0 THEN '0' ELSE '1' END, "
                    u"CASE WHEN INSTR(CHKCHK, CHAR(0)) > 0 THEN '0' ELSE '1' END)",
     .lockTimeouts = {1205, 0},
     .limitsServerLockWaits = true},
    // The step API: rows as they are fetched, not the whole result copied first (a full
    // read of the checksum table would otherwise be held twice). A lock held elsewhere
    // fails a statement at once: the driver's own wait repeats itself two or three times
    // over, so this program waits instead, as long as DbTimeout says.
    {.name = u"SQLITE",
     .duplicateKey = 19,
     .now = u"CURRENT_TIMESTAMP",
     .rowsPerInsert = 300, // within the 999 parameters of older libraries
     .connectionKeywords = u"StepAPI=1;Timeout=1;",
     .selectValue = u"?",
     .wholeValues = u"(CASE WHEN instr(CAST(CHKPRG AS BLOB), x'00') > 0 THEN '0' ELSE '1' END || "
                    u"CASE WHEN instr(CAST(CHKCHK AS BLOB), x'00') > 0 THEN '0' ELSE '1' END)",
     .lockTimeouts = {5, 6}, // "database is locked", "table is locked"
     .storesUtc = true,
     .waitsForLocksItself = true,
     .attachesSchema = true,
     .endsTransactionsItself = true},
}};

} // namespace

const CDialect &NoDialect()
{
    static const CDialect none{};
    return none;
}

const CDialect *FindDialect(QStringView system)
{
    for (const CDialect &dialect : kDialects) {
        if (system == dialect.name) {
            return &dialect;
        }
    }
    return nullptr;
}

QString KnownDialectNames()
{
    QStringList names;
    for (const CDialect &dialect : kDialects) {
        names.append(dialect.name.toString());
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" und ") + last;
}
