#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <atomic>
#include <mutex>

class CKADPath;

// The fixed tables of the guarded-file rule. Path fragments are in product form.
extern const QString g_strScriptRoot;
extern const std::array<QString, 4> g_arrExcludedPaths;
extern const std::array<QString, 7> g_arrScriptExtensions;
extern const std::array<QString, 4> g_arrExcludedDirs;

// Decides which files are guarded script files: below the script root, in no excluded
// directory, with a script extension. Paths are native; the tests run on their
// product form, so "\tmp\" matches a native "/tmp/" too.
class CGuardedFileRule
{
public:
    explicit CGuardedFileRule(const CKADPath *path = nullptr) : m_pPath(path) {}

    void SetPathResolver(const CKADPath *path) { m_pPath = path; }

    bool IsInScriptTree(const QString &path) const;
    static bool HasScriptExtension(QStringView path);
    bool IsGuardedFile(const QString &path) const;
    bool IsGuardedFile(const QString &directory, const QString &name) const;

    // The answer of IsInScriptTree for the folder of the last file asked. Whether a file
    // lies in the script tree depends on its folder alone (its own name adds no separator:
    // a backslash in it is masked), so the files of one folder are asked once.
    struct FolderAnswer
    {
        QString folder; // native, with its separator at the end
        bool inScriptTree = false;
    };
    bool IsGuardedFile(const QString &path, FolderAnswer &last) const;

    // The folder (native path) named tmp, temp, log or .svn that the installation lies
    // in, so that no file of it is guarded; "" when there is none.
    static QString ExcludingFolder(const QString &installDir);

private:
    // The lower-cased product-form installation directory, fixed by the first call that
    // finds one; "" while none is set.
    QString BasePath() const;

    const CKADPath *m_pPath;
    mutable std::mutex m_mutex;
    mutable std::atomic<bool> m_bBaseSet{false};
    mutable QString m_strBasePath;
};
