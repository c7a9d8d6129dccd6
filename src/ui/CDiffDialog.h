#pragma once

#include "engine/RecordedVersion.h"
#include "versions/TextDiff.h"

#include <QDialog>

#include <functional>

class CChecksumEngine;
class QLabel;
class QRadioButton;
class QTextBrowser;

// What changed in a file since its recording: the recorded version against the file now,
// one above the other (unified) or side by side.
class CDiffDialog : public QDialog
{
    Q_OBJECT

public:
    // `name`: the file as the lists show it; `decode` turns a line's bytes into text.
    CDiffDialog(const QString &name, const RecordedComparison &compared,
                std::function<QString(const QByteArray &)> decode, QWidget *parent = nullptr);

    // Compares `file` (native) with its recorded version and shows the difference in a
    // window of its own beside `parent`, or says in a box why there is none to show.
    static CDiffDialog *ShowFor(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                const QString &name);

    // The text the view shows now (for the tests).
    QString ShownText() const;
    QString Summary() const;
    void SetSideBySide(bool sideBySide);

private:
    void Fill();

    TextDiff m_diff;
    std::function<QString(const QByteArray &)> m_decode;
    QLabel *m_summary;
    QRadioButton *m_unified;
    QRadioButton *m_sideBySide;
    QTextBrowser *m_view;
};
