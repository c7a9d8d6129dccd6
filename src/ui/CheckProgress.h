#pragma once

#include "engine/EngineTypes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <memory>

// "n von m Dateien geprüft" for long checks on the interface thread: the dialog shows
// only when the work takes longer than a moment, so short work shows nothing. It is
// brought up to date ten times a second, not per file: each update of the modal dialog
// runs the event loop.
class CCheckProgress
{
public:
    CCheckProgress(QWidget *parent, QString title);

    // For the engine's progress callback; the object must outlive the work.
    ProgressCallback Callback();
    // How often the dialog was brought up to date.
    int Updates() const { return m_nUpdates; }

    static constexpr qint64 kShowAfterMs = 400;
    static constexpr qint64 kUpdateEveryMs = 100;

private:
    void Update(std::int64_t done, std::int64_t total);

    QPointer<QWidget> m_pParent;
    QString m_strTitle;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = -kUpdateEveryMs;
    int m_nUpdates = 0;
    std::unique_ptr<QProgressDialog> m_dialog;
};
