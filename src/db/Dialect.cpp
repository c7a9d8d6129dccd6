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
     .signatureTable = u"CREATE TABLE KDSYSTEM.SKR000SIG (SIGSGN CHAR(64) NOT NULL, SIGSEQ INTEGER "
                       u"NOT NULL, SIGPRT INTEGER NOT NULL, SIGTXT VARCHAR(1000) NOT NULL, "
                       u"PRIMARY KEY (SIGSGN, SIGSEQ, SIGPRT))",
     .choosesDataSource = true},
    {.name = u"ORACLE",
     .duplicateKey = 1,
     .now = u"sysdate",
     .commitStatement = u"COMMIT",
     .selectValue = u"? FROM DUAL",
     .wholeValues = u"'11'",
     .signatureTable = u"CREATE TABLE KDSYSTEM.SKR000SIG (SIGSGN CHAR(64) NOT NULL, SIGSEQ "
                       u"NUMBER(10) NOT NULL, SIGPRT NUMBER(10) NOT NULL, SIGTXT VARCHAR2(1000) "
                       u"NOT NULL, CONSTRAINT SKR000SIG_PK PRIMARY KEY (SIGSGN, SIGSEQ, SIGPRT))"},
    {.name = u"MSSQL",
     .duplicateKey = 2627,
     .now = u"CURRENT_TIMESTAMP",
     .selectValue = u"?",
     .wholeValues = u"'11'",
     .signatureTable = u"CREATE TABLE KDSYSTEM.SKR000SIG (SIGSGN CHAR(64) NOT NULL"
                       u", SIGSEQ INT NOT NULL, SIGPRT INT NOT NULL, SIGTXT VARCHAR(1000) "
                       u"NOT NULL, PRIMARY KEY (SIGSGN, SIGSEQ, SIGPRT))",
     .bracketIsWildcard = true},
    {.name = u"MYSQL",
     .duplicateKey = -1, // no such code: a log row is never repeated
     .now = u"sysdate()",
     .rowsPerInsert = 1000, // within the 65,535 parameters of a statement
     .selectValue = u"?",
     .wholeValues = u"CONCAT(CASE WHEN INSTR(CHKPRG, CHAR(0)) > 0 THEN '0' ELSE '1' END, "
                    u"CASE WHEN INSTR(CHKCHK, CHAR(0)) > 0 THEN '0' ELSE '1' END)",
     // A binary collation: a key's digits in another letter case are another signer.
     .signatureTable = u"CREATE TABLE KDSYSTEM.SKR000SIG (SIGSGN CHAR(64) CHARACTER SET ascii "
                       u"COLLATE ascii_bin NOT NULL, SIGSEQ INT NOT NULL, SIGPRT INT NOT NULL, "
                       u"SIGTXT VARCHAR(1000) CHARACTER SET ascii COLLATE ascii_bin NOT NULL, "
                       u"PRIMARY KEY (SIGSGN, SIGSEQ, SIGPRT)) ENGINE=InnoDB",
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
     .signatureTable = u"CREATE TABLE KDSYSTEM.SKR000SIG (SIGSGN TEXT NOT NULL, SIGSEQ INTEGER NOT "
                       u"NULL, SIGPRT INTEGER NOT NULL, SIGTXT TEXT NOT NULL, PRIMARY KEY (SIGSGN, "
                       u"SIGSEQ, SIGPRT))",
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
