#pragma once

#include "engine/RecordedVersion.h"
#include "versions/TextDiff.h"

#include <QDialog>

#include <functional>

class CChecksumEngine;
class QLabel;
class QRadioButton;
class QTextBrowser;

// What changed in a file: the recorded version against the file now, or two kept versions,
// one above the other (unified) or side by side.
class CDiffDialog : public QDialog
{
    Q_OBJECT

public:
    using Decode = std::function<QString(const QByteArray &)>;
    // `name`: the file as the lists show it; `summary` says what is compared; `decode`
    // turns a line's bytes into text; `sameText` is shown when nothing differs.
    CDiffDialog(const QString &name, const QString &summary, const QByteArray &before,
                const QByteArray &after, Decode decode, const QString &sameText,
                QWidget *parent = nullptr);

    // Compares `file` (native) with its recorded version and shows the difference in a
    // window of its own beside `parent`, or says in a box why there is none to show.
    static CDiffDialog *ShowFor(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                const QString &name);
    // Two kept versions of `file`, the older first; without `newer`, `older` against the
    // file now. Versions that cannot be read verified are said in a box instead.
    static CDiffDialog *ShowVersions(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                     const QString &name, const StoredVersion &older,
                                     const StoredVersion *newer);
    // One kept version's text, read-only, in a window of its own.
    static QDialog *ShowVersionText(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                    const QString &name, const StoredVersion &version);

    // The text the view shows now (for the tests).
    QString ShownText() const;
    QString Summary() const;
    void SetSideBySide(bool sideBySide);

private:
    void Fill();

    TextDiff m_diff;
    Decode m_decode;
    QString m_sameText;
    QLabel *m_summary;
    QRadioButton *m_unified;
    QRadioButton *m_sideBySide;
    QTextBrowser *m_view;
};
