#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>

// What differs between the database systems, one row each: a new system is one more row
// (and its test schema).
struct CDialect
{
    QStringView name{}; // DB_SYSTEM as the INI file spells it
    // The native error of a duplicate key; -1 where no code repeats a row.
    int duplicateKey = -1;
    // The current time in an UPDATE.
    QStringView now{};
    // A unit of work ends with this statement as well as the driver's commit; "" for none.
    QStringView commitStatement{};
    // Rows of one multi-row INSERT (three parameters each); 0 where only single rows go.
    std::size_t rowsPerInsert = 0;
    // Added to the connection request.
    QStringView connectionKeywords{};
    // A one-row source for a SELECT of a parameter (after "SELECT "), its type the key
    // column's.
    QStringView selectValue{};
    // Whether each stored key and checksum holds no NUL: two digits, "1" for whole.
    QStringView wholeValues{};
    // The program's table of signed records, in this system's types.
    QStringView signatureTable{};
    // Native errors that mean a lock held elsewhere outlasted the wait; 0 for none.
    std::array<int, 2> lockTimeouts{};
    bool bracketIsWildcard = false;     // LIKE takes '[' as the start of a class
    bool storesUtc = false;             // times are stored in UTC, not in local time
    bool choosesDataSource = false;     // without a data source in the INI file, the user picks
    bool waitsForLocksItself = false;   // the program waits for locks (the driver answers at once)
    bool limitsServerLockWaits = false; // the session's lock waits can be set to DbTimeout
    bool attachesSchema = false;        // KDSYSTEM is a database file attached after connecting
    // A failed statement may end the transaction unseen by the driver: a rollback that
    // fails is probed with BEGIN.
    bool endsTransactionsItself = false;

    bool LockTimedOut(int nativeError) const
    {
        return nativeError != 0 &&
               (nativeError == lockTimeouts[0] || nativeError == lockTimeouts[1]);
    }
};

// The row of no system: nothing to add, nothing special.
const CDialect &NoDialect();
// The row of `system` (as the INI file gives it, letter case included); null when none.
const CDialect *FindDialect(QStringView system);
// The names of all rows, as a sentence lists them: "AS400, ORACLE, … und SQLITE".
QString KnownDialectNames();
