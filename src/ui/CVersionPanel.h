#pragma once

#include "engine/RecordedVersion.h"

#include <QWidget>

class CChecksumEngine;
class QLabel;
class QPushButton;
class QTreeWidget;

// The kept versions of one file, newest first, with the one the table approves now
// marked: one opens as text, two (or one against the file now) as a diff.
class CVersionPanel : public QWidget
{
    Q_OBJECT
public:
    // `engine` must outlive the panel.
    explicit CVersionPanel(CChecksumEngine &engine, QWidget *parent = nullptr);

    // Lists the versions of `file` (native), named `name` in the windows it opens; "" for
    // none (the panel says to choose a file).
    void SetFile(const QString &file, const QString &name);

    QTreeWidget *List() const { return m_list; }
    QString StatusText() const;
    // The chosen version as text; false (said in a box) when it cannot be read verified.
    bool OpenChosen();
    // The two chosen versions, older first, or the one chosen against the file now.
    bool CompareChosen();

private:
    void UpdateButtons();
    std::vector<const StoredVersion *> Chosen() const;

    CChecksumEngine &m_engine;
    QString m_file;
    QString m_name;
    KeptVersions m_kept;
    QLabel *m_status;
    QTreeWidget *m_list;
    QPushButton *m_open;
    QPushButton *m_compare;
};
