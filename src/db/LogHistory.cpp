#include "db/LogHistory.h"

#include "config/Settings.h"
#include "db/CDBNpp.h"
#include "db/OdbcStatement.h"

#include <QSet>
#include <QSettings>

#include <algorithm>
#include <array>

namespace LogHistory {
namespace {

// Every folder a key lies in, innermost last: "a\b\c.php" gives "a" and "a\b".
template<typename Visit>
bool AnyFolderOf(QStringView key, Visit visit)
{
    for (qsizetype at = key.indexOf(u'\\'); at >= 0; at = key.indexOf(u'\\', at + 1)) {
        if (visit(key.left(at))) {
            return true;
        }
    }
    return false;
}

QString StripSeparators(QString folder)
{
    while (folder.endsWith(u'\\')) {
        folder.chop(1);
    }
    return folder;
}

} // namespace

QString TimeColumnSetting()
{
    const QString key = QString::fromLatin1(kTimeColumnSetting);
    QString value = Settings::UserText(key).trimmed();
    if (value.isEmpty()) {
        QSettings product(QSettings::SystemScope, QString::fromLatin1(Settings::kOrganization),
                          QString::fromLatin1(Settings::kProduct));
        value = Settings::ProductValueAsText(product.value(key)).trimmed();
    }
    return value.isEmpty() ? QStringLiteral("LOGTIM") : value;
}

bool IsIdentifier(QStringView name)
{
    if (name.isEmpty() || name.size() > 128 || name.front().isDigit()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](QChar ch) {
        return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
               (ch >= u'0' && ch <= u'9') || ch == u'_';
    });
}

QString FolderPattern(QStringView folderKey, bool brackets)
{
    QString pattern;
    pattern.reserve(folderKey.size() + 8);
    for (const QChar ch : folderKey) {
        if (ch == u'%' || ch == u'_' || ch == kLikeEscape || (brackets && ch == u'[')) {
            pattern += kLikeEscape;
        }
        pattern += ch;
    }
    return pattern + QStringLiteral("\\%");
}

CLogQuery Normalized(const CLogQuery &query)
{
    CLogQuery out = query;
    out.keys.clear();
    out.folders.clear();
    QStringList folders;
    for (const QString &folder : query.folders) {
        folders.append(StripSeparators(folder));
    }
    if (folders.contains(QString())) {
        out.folders = QStringList{QString()}; // the whole table
        return out;
    }
    folders.sort();
    folders.removeDuplicates();
    const QSet<QString> all(folders.cbegin(), folders.cend());
    const auto listed = [&all](QStringView folder) { return all.contains(folder.toString()); };
    for (const QString &folder : folders) {
        if (!AnyFolderOf(folder, listed)) {
            out.folders.append(folder);
        }
    }
    QSet<QString> seen;
    for (const QString &key : query.keys) {
        if (!key.isEmpty() && !seen.contains(key) && !AnyFolderOf(key, listed)) {
            seen.insert(key);
            out.keys.append(key);
        }
    }
    return out;
}

QString SelectStatement(const QString &timeColumn, qsizetype keys, qsizetype folders, bool user,
                        bool from, bool to)
{
    QStringList any;
    if (keys == 1) {
        any.append(QStringLiteral("LOGPRG = ?"));
    } else if (keys > 1) {
        QString list = QStringLiteral("?, ").repeated(keys);
        list.chop(2);
        any.append(QStringLiteral("LOGPRG IN (") + list + u')');
    }
    for (qsizetype i = 0; i < folders; ++i) {
        any.append(QStringLiteral("LOGPRG LIKE ? ESCAPE '") + kLikeEscape + u'\'');
    }
    QStringList where;
    if (!any.isEmpty()) {
        where.append(u'(' + any.join(QStringLiteral(" OR ")) + u')');
    }
    if (user) {
        where.append(QStringLiteral("LOGIDE = ?"));
    }
    if (from) {
        where.append(timeColumn + QStringLiteral(" >= ?"));
    }
    if (to) {
        where.append(timeColumn + QStringLiteral(" < ?"));
    }
    QString sql = QStringLiteral("SELECT LOGIDE, LOGPRG, LOGACT, ") + timeColumn +
                  QStringLiteral(" FROM KDSYSTEM.KDS000LOG");
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    }
    return sql + QStringLiteral(" ORDER BY ") + timeColumn + QStringLiteral(" DESC, LOGPRG");
}

} // namespace LogHistory

QString CLogHistory::FailureText() const
{
    // A failure found before the database was asked has no code of the database.
    if (diagnostics.nativeError == 0 && diagnostics.sqlState.isEmpty()) {
        return diagnostics.sqlMessage;
    }
    return diagnostics.Text();
}

namespace {

// The keys a normalized query asks for, compared exactly.
class CKeyMatcher
{
public:
    explicit CKeyMatcher(const CLogQuery &query)
        : m_keys(query.keys.cbegin(), query.keys.cend()),
          m_folders(query.folders.cbegin(), query.folders.cend()),
          m_everything(query.folders.contains(QString()))
    {}

    bool operator()(const QString &key) const
    {
        return m_everything || m_keys.contains(key) ||
               LogHistory::AnyFolderOf(key, [this](QStringView folder) {
                   return m_folders.contains(folder.toString());
               });
    }

private:
    QSet<QString> m_keys;
    QSet<QString> m_folders;
    bool m_everything;
};

// Newest first; the same moment by key. A row without a time goes last.
bool NewerFirst(const CLogRow &a, const CLogRow &b)
{
    if (a.time != b.time) {
        return !b.time.isValid() || (a.time.isValid() && a.time > b.time);
    }
    return a.key < b.key;
}

int Fail(CLogHistory &history, int rc, CDiagnostics diagnostics)
{
    history.rows.clear();
    history.truncated = false;
    history.result = rc;
    history.diagnostics = std::move(diagnostics);
    return rc;
}

CDiagnostics InvalidTimeColumn(const QString &timeColumn)
{
    return {0,
            {},
            QStringLiteral("Die Einstellung \"%1\" ist kein gültiger Spaltenname: "
                           "\"%2\". Erlaubt sind Buchstaben, Ziffern und \"_\".")
                .arg(QString::fromLatin1(LogHistory::kTimeColumnSetting), timeColumn)};
}

// A statement that found no rows has not failed.
int NoRowsIsOk(int rc)
{
    return rc == CDB::m_nNoData ? CDB::m_nOk : rc;
}

SQL_TIMESTAMP_STRUCT ToTimestamp(const QDateTime &stored)
{
    SQL_TIMESTAMP_STRUCT s{};
    s.year = static_cast<SQLSMALLINT>(stored.date().year());
    s.month = static_cast<SQLUSMALLINT>(stored.date().month());
    s.day = static_cast<SQLUSMALLINT>(stored.date().day());
    s.hour = static_cast<SQLUSMALLINT>(stored.time().hour());
    s.minute = static_cast<SQLUSMALLINT>(stored.time().minute());
    s.second = static_cast<SQLUSMALLINT>(stored.time().second());
    return s;
}

// The limits of the time span as parameters `number` + 1 and on; the first failure to
// bind one, else SQL_SUCCESS. The limits in the stamps' own zone, to the second. SQLite
// keeps the stamp as the text CURRENT_TIMESTAMP writes and compares it as text: the
// same form.
SQLRETURN BindTimeLimits(COdbcStatement &st, const CLogQuery &query, SQLUSMALLINT number,
                         bool sqlite, std::array<SQL_TIMESTAMP_STRUCT, 2> &stamps)
{
    std::size_t stamp = 0;
    for (const QDateTime &limitTime : {query.from, query.to}) {
        if (!limitTime.isValid()) {
            continue;
        }
        const QDateTime stored = sqlite ? limitTime.toUTC() : limitTime.toLocalTime();
        ++number;
        if (sqlite) {
            st.BindText(stored.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            continue;
        }
        SQL_TIMESTAMP_STRUCT &s = stamps.at(stamp++);
        s = ToTimestamp(stored);
        const SQLRETURN bound =
            SQLBindParameter(st.Get(), number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                             SQL_TYPE_TIMESTAMP, 19, 0, &s, sizeof s, nullptr);
        if (!OdbcSucceeded(bound)) {
            return bound;
        }
    }
    return SQL_SUCCESS;
}

// The fetched row; its time in UTC for SQLite, else in local time.
SQLRETURN ReadLogRow(COdbcStatement &st, CLogRow &row, bool sqlite)
{
    SQL_TIMESTAMP_STRUCT time{};
    SQLLEN indicator = 0;
    // Unbound, each value whole, in column order.
    for (const SQLRETURN got :
         {st.GetText(1, row.user), st.GetText(2, row.key), st.GetText(3, row.action),
          SQLGetData(st.Get(), 4, SQL_C_TYPE_TIMESTAMP, &time, sizeof time, &indicator)}) {
        if (!OdbcSucceeded(got)) {
            return got;
        }
    }
    row.action = row.action.trimmed();
    if (indicator != SQL_NULL_DATA) {
        row.time = QDateTime(
            QDate(time.year, time.month, time.day),
            QTime(time.hour, time.minute, time.second, static_cast<int>(time.fraction / 1000000)),
            sqlite ? Qt::UTC : Qt::LocalTime);
    }
    return SQL_SUCCESS;
}

// A normalized query cut into runs of conditions, one statement each, and the rows
// read for them.
class CLogReading
{
public:
    explicit CLogReading(const CLogQuery &asked)
        : m_query(LogHistory::Normalized(asked)), m_everything(m_query.folders.contains(QString())),
          // Keys first, then folders: each statement takes a run of them in that order.
          m_conditions(m_everything ? QStringList() : m_query.keys + m_query.folders),
          m_keyCount(m_everything ? 0 : m_query.keys.size()), m_matches(m_query),
          m_limit(m_query.maxRows > 0 ? static_cast<std::size_t>(m_query.maxRows) : 0)
    {}

    bool NothingAsked() const { return !m_everything && m_conditions.isEmpty(); }
    // Whether a run starts at `first`: the whole table takes one statement without
    // conditions.
    bool HasRun(qsizetype first, std::size_t statements) const
    {
        return first < m_conditions.size() || (m_everything && statements == 0);
    }
    qsizetype RunLength(qsizetype first) const
    {
        return std::min(m_conditions.size() - first, LogHistory::kConditionsPerStatement);
    }

    // The run's parameters in the statement's order: keys, folder patterns, user, time
    // limits. The first failure to bind a time limit, else SQL_SUCCESS.
    SQLRETURN Bind(COdbcStatement &st, qsizetype first, qsizetype count, const CDialect &dialect,
                   std::array<SQL_TIMESTAMP_STRUCT, 2> &stamps) const
    {
        const qsizetype keys = KeysIn(first, count);
        for (qsizetype i = first; i < first + keys; ++i) {
            st.BindText(m_conditions[i]);
        }
        for (qsizetype i = first + keys; i < first + count; ++i) {
            st.BindText(LogHistory::FolderPattern(m_conditions[i], dialect.bracketIsWildcard));
        }
        const bool byUser = !m_query.user.isEmpty();
        if (byUser) {
            st.BindText(m_query.user);
        }
        return BindTimeLimits(st, m_query, static_cast<SQLUSMALLINT>(count + (byUser ? 1 : 0)),
                              dialect.storesUtc, stamps);
    }

    QString Statement(qsizetype first, qsizetype count) const
    {
        const qsizetype keys = KeysIn(first, count);
        return LogHistory::SelectStatement(m_query.timeColumn, keys, count - keys,
                                           !m_query.user.isEmpty(), m_query.from.isValid(),
                                           m_query.to.isValid());
    }

    // One statement's share of the rows: at most the limit of them are kept.
    struct Run
    {
        std::size_t taken = 0;
        bool full = false; // a further row is there: the run reads no more
    };
    // The fetched row, kept when the query asks for its key and the run has room for it.
    SQLRETURN TakeRow(COdbcStatement &st, bool sqlite, Run &run)
    {
        CLogRow row;
        const SQLRETURN got = ReadLogRow(st, row, sqlite);
        if (!OdbcSucceeded(got) || !m_matches(row.key)) {
            return got;
        }
        if (m_limit != 0 && run.taken == m_limit) {
            m_truncated = true;
            run.full = true;
            return got;
        }
        m_rows.push_back(std::move(row));
        ++run.taken;
        return got;
    }
    bool Truncated() const { return m_truncated; }

    // The rows of several statements merged; the limit then holds for all of them.
    void Finish(CLogHistory &history, std::size_t statements)
    {
        if (statements > 1) {
            std::stable_sort(m_rows.begin(), m_rows.end(), NewerFirst);
            if (m_limit != 0 && m_rows.size() > m_limit) {
                m_rows.resize(m_limit);
                m_truncated = true;
            }
        }
        history.rows = std::move(m_rows);
        history.truncated = m_truncated;
    }

private:
    qsizetype KeysIn(qsizetype first, qsizetype count) const
    {
        return std::clamp<qsizetype>(m_keyCount - first, 0, count);
    }

    const CLogQuery m_query;
    const bool m_everything;
    const QStringList m_conditions;
    const qsizetype m_keyCount;
    const CKeyMatcher m_matches;
    const std::size_t m_limit;
    std::vector<CLogRow> m_rows;
    bool m_truncated = false;
};

} // namespace

CDbResult CDBNpp::ReadLogHistory(const CLogQuery &asked, CLogHistory &history)
{
    history = CLogHistory();
    if (!LogHistory::IsIdentifier(asked.timeColumn)) {
        return Fail(history, -1, InvalidTimeColumn(asked.timeColumn));
    }
    CLogReading reading(asked);
    if (reading.NothingAsked()) {
        return m_nOk; // nothing asked for
    }

    // One statement on a run of the conditions; rows beyond the limit of it are left unread.
    // The connection is held for one statement at a time, so a large selection does not
    // keep the other thread's work waiting for all of its statements.
    const auto readRun = [&](qsizetype first, qsizetype count, bool &noConnection) -> int {
        std::lock_guard lock(m_mutex);
        const bool sqlite = m_pDialect->storesUtc;
        // Declared before the statement: bound buffers outlive it.
        std::array<SQL_TIMESTAMP_STRUCT, 2> stamps{};
        COdbcStatement st;
        if (!NewStatementLocked(st)) {
            noConnection = true;
            return -1;
        }
        const SQLRETURN bound = reading.Bind(st, first, count, *m_pDialect, stamps);
        if (!OdbcSucceeded(bound)) {
            return ResultLocked(st, bound);
        }
        int rc = ResultLocked(st, st.ExecDirect(reading.Statement(first, count)));
        if (rc != m_nOk) {
            return NoRowsIsOk(rc);
        }
        CLogReading::Run run;
        while (!run.full && (rc = FetchLocked(st)) == m_nOk) {
            const SQLRETURN got = reading.TakeRow(st, sqlite, run);
            if (!OdbcSucceeded(got)) {
                return ResultLocked(st, got);
            }
        }
        return reading.Truncated() ? m_nOk : NoRowsIsOk(rc);
    };

    std::size_t statements = 0;
    for (qsizetype first = 0; reading.HasRun(first, statements);
         first += LogHistory::kConditionsPerStatement) {
        bool noConnection = false;
        const int rc = readRun(first, reading.RunLength(first), noConnection);
        ++statements;
        if (rc != m_nOk) {
            return Fail(history, rc,
                        noConnection
                            ? CDiagnostics{0, {}, QStringLiteral("Keine Datenbankverbindung.")}
                            : Diagnostics());
        }
    }
    reading.Finish(history, statements);
    return m_nOk;
}
