#pragma once

#include <QString>
#include <QStringList>

class CCodePage;
class CDBNpp;
class CKADPath;

// The object on which all checksum work runs. Whoever creates one sets m_pDB and
// m_pPath before the first operation; both are borrowed, never owned.
class CChecksumEngine
{
public:
    CChecksumEngine();

    QString FileChecksum(const QString &fullNativePath) const;
    void CollectFiles(const QString &directory, QStringList &files) const;

    CDBNpp *m_pDB = nullptr;
    QString m_strDirectory;
    const CKADPath *m_pPath = nullptr;
    const CCodePage *m_pCodePage; // code page of the hashed paths
};
