#pragma once

#include "engine/EngineTypes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <memory>

// "n von m Dateien geprüft" for long checks on the interface thread: the dialog shows
// only when the work takes longer than a moment, so short work shows nothing.
class CCheckProgress
{
public:
    CCheckProgress(QWidget *parent, QString title);

    // For the engine's progress callback; the object must outlive the work.
    ProgressCallback Callback();

private:
    void Update(std::int64_t done, std::int64_t total);

    QPointer<QWidget> m_pParent;
    QString m_strTitle;
    QElapsedTimer m_clock;
    std::unique_ptr<QProgressDialog> m_dialog;
};
