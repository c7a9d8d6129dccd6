/*
 * Turns the engine's progress reports into a modal dialog. The clock starts with the object, and
 * the first unfinished report after more than 400 ms creates the dialog.
 */
#include "ui/CheckProgress.h"

CCheckProgress::CCheckProgress(QWidget *parent, QString title)
    : m_pParent(parent), m_strTitle(std::move(title))
{
    m_clock.start();
}

ProgressCallback CCheckProgress::Callback()
{
    return [this](std::int64_t done, std::int64_t total) { Update(done, total); };
}

void CCheckProgress::Update(std::int64_t done, std::int64_t total)
{
    if (!m_dialog && m_clock.elapsed() > kShowAfterMs && done < total) {
        m_dialog = std::make_unique<QProgressDialog>(QString(), QString(), 0, 100, m_pParent);
        m_dialog->setWindowTitle(m_strTitle);
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setMinimumDuration(0);
    }
    const qint64 now = m_clock.elapsed();
    // The last report skips the time limit, so the dialog always gets the final count. After an
    // update at 600 ms, one at 650 is dropped and one at 700 is shown.
    if (m_dialog && (now - m_lastUpdate >= kUpdateEveryMs || done >= total)) {
        m_lastUpdate = now;
        ++m_nUpdates;
        m_dialog->setMaximum(static_cast<int>(total));
        m_dialog->setLabelText(QStringLiteral("%1 von %2 Dateien geprüft").arg(done).arg(total));
        m_dialog->setValue(static_cast<int>(done));
    }
}
