#pragma once

#include <QByteArray>
#include <QString>

class CDBNpp;

// Tells whether the checksum rows or the signed records changed since the last look, so
// that a watch judges again what a recording (of this program, another one or another
// server) or a hand with the database's login changed. Each look asks the tables for their
// count and newest change; every `fullEvery`-th look also takes a fingerprint of every
// row, since a row can be changed without its date.
class CTableFollower
{
public:
    explicit CTableFollower(int fullEvery = 12) : m_fullEvery(fullEvery) {}

    enum class Look
    {
        Same, // also the first look, which only learns the state
        Changed,
        Failed, // the database did not answer: `problem` says why
    };
    // `signedRecords`: the table of signed records counts too.
    Look Poll(CDBNpp &db, bool signedRecords, QString &problem);

private:
    // Every row's key, status and checksum, in any order, as one digest.
    static bool Fingerprint(CDBNpp &db, QByteArray &fingerprint, QString &problem);

    int m_fullEvery;
    int m_looks = 0;
    bool m_known = false;
    QString m_state;
    QByteArray m_fingerprint;
};
