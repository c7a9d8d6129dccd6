#pragma once

#include "ui/TransferPlan.h"
#include "ui/TransferRunner.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <memory>

class QMimeData;
class QProgressDialog;
class QWidget;

// The transfer as the program shows it: message boxes for its questions, a progress
// dialog when the work takes long, one message at the end listing what could not be
// done. The work itself is CTransferRunner's.
class CFileTransfer : public ITransferQuestions
{
public:
    explicit CFileTransfer(QWidget *parent);
    ~CFileTransfer() override;
    CFileTransfer(const CFileTransfer &) = delete;
    CFileTransfer &operator=(const CFileTransfer &) = delete;
    CFileTransfer(CFileTransfer &&) = delete;
    CFileTransfer &operator=(CFileTransfer &&) = delete;

    // Carries out the plan; true when everything was done as asked.
    bool Run(const CTransferPlan &plan);

    const QStringList &Failures() const { return m_runner.Failures(); }
    const QStringList &Copied() const { return m_runner.Copied(); }
    const QStringList &Deleted() const { return m_runner.Deleted(); }

    // The local files of a drop or of the clipboard, in order, by the bytes of their
    // names.
    static QStringList LocalFiles(const QMimeData *mime);

    Answer Overwrite(const QString &target, const NativeFs::Info &existing, const QString &source,
                     const NativeFs::Info &incoming) override;
    bool ConfirmDelete(const QStringList &sources, bool anyFolder) override;

private:
    void OnProgress(int done, int total, const QString &current);
    void ShowSummary(int operation) const;

    QWidget *m_pParent;
    CTransferRunner m_runner;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
    std::unique_ptr<QProgressDialog> m_progress;
};
