#pragma once

#include <QString>

// The MORVELANE installation directory and the directories derived from it (native
// paths). The fixed names below it are found without regard to letter case, because the
// product's own file system ignores case and ours may not; each must name one entry. Where
// two match (a decoy `morvelane_php` beside the real `Morvelane_PHP`), nothing is picked:
// the paths below it are "" and LayoutProblem() names every candidate.
class CKADPath
{
public:
    enum Selector
    {
        PATH_INSTALL = 0,
        PATH_FILES = 1,
        PATH_WEB = 2
    };

    // Takes the product-level "Path" setting, unchanged.
    CKADPath();
    virtual ~CKADPath();
    CKADPath(const CKADPath &) = default;
    CKADPath &operator=(const CKADPath &) = default;
    CKADPath(CKADPath &&) = default;
    CKADPath &operator=(CKADPath &&) = default;

    // True when a directory is set and it holds htdocs/MORVELANE/files/MORVELANE.INI, each
    // name matched by one entry.
    bool IsValid() const;
    // "" when no fixed name of the layout (htdocs, MORVELANE, files, MORVELANE.INI,
    // morvelane_php) is matched by more than one entry; else a message naming them all.
    QString LayoutProblem() const;
    // A new string for the selector; "" for an unknown selector or no directory.
    QString GetPath(int selector) const;
    // The script root (morvelane_php below the web folder), in its spelling on disk.
    QString GetScriptRoot() const;
    // MORVELANE.INI in its spelling on disk.
    QString GetIniFile() const;
    // htdocs, the web server's document root, in its spelling on disk.
    QString GetDocumentRoot() const;
    // Removes one trailing separator and stores the rest; "" clears the directory.
    void SetPath(const QString &directory);

private:
    // The product-form path below the installation directory, one entry per name; "" with
    // `problem` set when a name matches several.
    QString Resolve(QStringView relative, QString *problem = nullptr) const;

    QString m_strHtdocs;
    QString m_strInstall;
};
