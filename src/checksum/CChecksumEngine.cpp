#include "CChecksumEngine.h"

#include "CKADPath.h"
#include "CodePage.h"
#include "CollectFiles.h"
#include "FileChecksum.h"

CChecksumEngine::CChecksumEngine() : m_pCodePage(&CCodePage::Windows1252()) {}

QString CChecksumEngine::FileChecksum(const QString &fullNativePath) const
{
    const QString install =
        m_pPath != nullptr ? m_pPath->GetPath(CKADPath::PATH_INSTALL) : QString();
    return ::FileChecksum(fullNativePath, install, *m_pCodePage);
}

void CChecksumEngine::CollectFiles(const QString &directory, QStringList &files) const
{
    ::CollectFiles(directory, files);
}
