/*
 * Keeps signed records in one database table, each record split into numbered text parts under a
 * signer and a sequence number. The public methods run their work inside Outcome, take m_mutex and
 * hand the result code on; the helpers ending in Locked expect that lock to be held. Writing
 * inserts the parts of one record, numbered from 0. Reading either walks the records part by part
 * or fetches the newest record of one signer: its number is found first, then its parts are
 * collected.
 */
#include "db/CDBNpp.h"
#include "db/OdbcStatement.h"

const QString CDBNpp::kSignatureTable = QStringLiteral("KDSYSTEM.SKR000SIG");

namespace {

// A whole number as a column gives it (a decimal column may add ".0"); -1 for anything else.
std::int64_t WholeNumber(const QString &text)
{
    // The -1 lets callers sort out bad text with their ordinary tests: ChainLengthLocked refuses
    // numbers below 1, and in RecordPartsLocked -1 equals no list size.
    const int value = ParseStoredStatus(text);
    return value == CHKSTA_INVALID ? -1 : value;
}

} // namespace

CDbResult CDBNpp::CreateSignatureTable()
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        // The statement that creates the table comes from the dialect. Without one the method
        // fails with a diagnostic of its own and sends nothing to the database.
        if (m_pDialect->signatureTable.isEmpty()) {
            SetDiagnosticsLocked(QStringLiteral("HY000"),
                                 QStringLiteral("Für dieses Datenbanksystem ist keine Tabelle "
                                                "beschrieben."));
            return -1;
        }
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        const int rc = ResultLocked(st, st.ExecDirect(m_pDialect->signatureTable.toString()));
        // A statement that only defines a table has no rows to report, so a no-data answer counts
        // as success.
        return rc == m_nNoData ? m_nOk : rc;
    });
}

// The callback runs with m_mutex held, so the other methods here wait until it is done with a
// part. Parts come ordered by signer, sequence and part number. An error midway ends the walk
// after some parts have already been delivered.
CDbResult
CDBNpp::ForEachSignaturePart(const std::function<void(QString &&signer, std::int64_t sequence,
                                                      std::int64_t part, QString &&text)> &each)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        // The records first, then the parts of one record at a time: a driver that keeps a
        // whole result in memory keeps no more than a record's.
        std::vector<std::pair<QString, std::int64_t>> records;
        if (const int rc = SignatureRecordsLocked(records); rc != m_nOk) {
            return rc;
        }
        COdbcStatement read;
        if (!NewStatementLocked(read)) {
            return -1;
        }
        if (const SQLRETURN prepared =
                read.Prepare(QStringLiteral("SELECT SIGPRT, SIGTXT FROM ") + kSignatureTable +
                             QStringLiteral(" WHERE SIGSGN = ? AND SIGSEQ = ? ORDER BY SIGPRT"));
            !OdbcSucceeded(prepared)) {
            return ResultLocked(read, prepared);
        }
        QString part;
        QString text;
        // The signer is bound just as the table gave it, padding included, so that it matches its
        // own rows; only the copy for the callback is trimmed.
        for (const auto &[signer, sequence] : records) {
            read.Reset();
            read.BindText(signer);
            read.BindInt(static_cast<SQLINTEGER>(sequence));
            int rc = ResultLocked(read, read.Execute());
            while (rc == m_nOk && (rc = FetchLocked(read)) == m_nOk) {
                // Read whole: a part cut to a buffer would read as a record that was altered.
                for (const SQLRETURN got : {read.GetText(1, part), read.GetText(2, text)}) {
                    if (!OdbcSucceeded(got)) {
                        return ResultLocked(read, got);
                    }
                }
                // A fixed-width column pads the key's digits.
                each(signer.trimmed(), sequence, WholeNumber(part), std::move(text));
            }
            // No-data is the normal end of one record and leads on to the next. Another code here
            // came from a failed execute or fetch and ends the walk.
            if (rc != m_nNoData) {
                return rc;
            }
        }
        return m_nOk;
    });
}

// Gives one pair per record, however many parts it has: DISTINCT folds a record of four parts into
// one row.
int CDBNpp::SignatureRecordsLocked(std::vector<std::pair<QString, std::int64_t>> &records)
{
    COdbcStatement st;
    if (!NewStatementLocked(st)) {
        return -1;
    }
    int rc = QueryLocked(st, QStringLiteral("SELECT DISTINCT SIGSGN, SIGSEQ FROM ") +
                                 kSignatureTable + QStringLiteral(" ORDER BY SIGSGN, SIGSEQ"));
    if (rc != m_nOk) {
        return rc;
    }
    QString signer;
    QString sequence;
    while ((rc = FetchLocked(st)) == m_nOk) {
        for (const SQLRETURN got : {st.GetText(1, signer), st.GetText(2, sequence)}) {
            if (!OdbcSucceeded(got)) {
                return ResultLocked(st, got);
            }
        }
        records.emplace_back(signer, WholeNumber(sequence));
    }
    return rc == m_nNoData ? m_nOk : rc;
}

// A signer without records gives success, sequence 0 and no parts. knownSequence spares the second
// query: if the newest number is 7 and the caller passes 7, sequence becomes 7 and parts stays
// empty.
CDbResult CDBNpp::SignatureChainEnd(const QString &signer, std::int64_t &sequence,
                                    QStringList &parts, std::int64_t knownSequence)
{
    return Outcome([&]() -> int {
        sequence = 0;
        parts.clear();
        std::lock_guard lock(m_mutex);
        const int rc = ChainLengthLocked(signer, sequence);
        if (rc != m_nOk || sequence == 0 || sequence == knownSequence) {
            return rc;
        }
        return RecordPartsLocked(signer, sequence, parts);
    });
}

int CDBNpp::ChainLengthLocked(const QString &signer, std::int64_t &sequence)
{
    COdbcStatement st;
    if (!NewStatementLocked(st)) {
        return -1;
    }
    st.BindText(signer);
    int rc = QueryLocked(st, QStringLiteral("SELECT MAX(SIGSEQ) FROM ") + kSignatureTable +
                                 QStringLiteral(" WHERE SIGSGN = ?"));
    QString newest;
    if (rc == m_nOk && (rc = FetchLocked(st)) == m_nOk) {
        const SQLRETURN got = st.GetText(1, newest);
        if (!OdbcSucceeded(got)) {
            return ResultLocked(st, got);
        }
    }
    // MAX over no rows still gives one row, with NULL in it, so an empty text is the usual sign of
    // a new signer. sequence then keeps the 0 that SignatureChainEnd set.
    if (rc != m_nOk || newest.trimmed().isEmpty()) {
        return rc == m_nNoData ? m_nOk : rc; // no record of this signer yet
    }
    // When the check below fails, sequence already holds the rejected value, so the return code
    // decides whether it counts.
    sequence = WholeNumber(newest);
    if (sequence < 1) {
        SetDiagnosticsLocked(
            QStringLiteral("HY000"),
            QStringLiteral("Die Nummer %1 ist keine Stelle einer Kette.").arg(newest));
        return -1;
    }
    return m_nOk;
}

int CDBNpp::RecordPartsLocked(const QString &signer, std::int64_t sequence, QStringList &parts)
{
    COdbcStatement read;
    if (!NewStatementLocked(read)) {
        return -1;
    }
    read.BindText(signer);
    read.BindInt(static_cast<SQLINTEGER>(sequence));
    int rc =
        QueryLocked(read, QStringLiteral("SELECT SIGPRT, SIGTXT FROM ") + kSignatureTable +
                              QStringLiteral(" WHERE SIGSGN = ? AND SIGSEQ = ? ORDER BY SIGPRT"));
    if (rc != m_nOk) {
        return rc;
    }
    QString part;
    QString text;
    while ((rc = FetchLocked(read)) == m_nOk) {
        for (const SQLRETURN got : {read.GetText(1, part), read.GetText(2, text)}) {
            if (!OdbcSucceeded(got)) {
                return ResultLocked(read, got);
            }
        }
        // parts.size() is the number the next part must have, provided the list came in empty.
        // Stored parts 0, 1 and 3 fail at the third row, where 3 meets a size of 2.
        if (WholeNumber(part) != parts.size()) {
            SetDiagnosticsLocked(QStringLiteral("HY000"),
                                 QStringLiteral("Dem Datensatz fehlen Teile."));
            return -1;
        }
        parts.append(text);
    }
    return rc == m_nNoData ? m_nOk : rc;
}

CDbResult CDBNpp::InsertSignatureParts(const QString &signer, std::int64_t sequence,
                                       const QStringList &parts, bool &duplicate)
{
    return Outcome([&]() -> int {
        duplicate = false;
        std::lock_guard lock(m_mutex);
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            return -1;
        }
        SQLRETURN rc = st.Prepare(QStringLiteral("INSERT INTO ") + kSignatureTable +
                                  QStringLiteral(" (SIGSGN, SIGSEQ, SIGPRT, SIGTXT) VALUES (?, ?, "
                                                 "?, ?)"));
        if (!OdbcSucceeded(rc)) {
            return ResultLocked(st, rc);
        }
        // One prepared insert serves every part. p becomes SIGPRT, and RecordPartsLocked relies on
        // this count from 0 without gaps.
        for (qsizetype p = 0; p < parts.size(); ++p) {
            st.Reset();
            st.BindText(signer);
            st.BindInt(static_cast<SQLINTEGER>(sequence));
            st.BindInt(static_cast<SQLINTEGER>(p));
            st.BindText(parts[p]);
            if (const int result = WriteResultLocked(st, st.Execute()); result != m_nOk) {
                // Asked at once and under the same lock, while the failed insert is still the last
                // statement run here.
                duplicate = IsDuplicateLocked();
                // An insert that reports no data has stored nothing, so it becomes a failure code
                // instead of being passed on as no-data.
                return result == m_nNoData ? FailureCode(-1) : result;
            }
        }
        return m_nOk;
    });
}

CDbResult CDBNpp::SignatureTableState(QString &state)
{
    return Outcome([&]() -> int {
        std::lock_guard lock(m_mutex);
        // COUNT(*) counts parts, not records: a signer with records 1 and 2 of three parts each
        // shows 6 and 2.
        return RowsAsTextLocked(QStringLiteral("SELECT SIGSGN, COUNT(*), MAX(SIGSEQ) FROM ") +
                                    kSignatureTable +
                                    QStringLiteral(" GROUP BY SIGSGN ORDER BY SIGSGN"),
                                3, state);
    });
}
