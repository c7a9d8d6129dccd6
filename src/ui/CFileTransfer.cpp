#include "ui/CFileTransfer.h"

#include "config/PathForms.h"
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>

namespace {

// Small transfers finish before anyone would see a progress dialog.
constexpr qint64 kProgressAfterMs = 800;
// The dialog is brought up to date, and its cancel button looked at, this often.
constexpr qint64 kProgressEveryMs = 100;
const QChar kSeparator = PathForms::kNativeSeparator;

QString Quoted(const QString &path)
{
    return u'"' + PathForms::DisplayPath(path, PathForms::DefaultCodePage()) + u'"';
}

QString TimeText(std::int64_t modifiedMs)
{
    return QDateTime::fromMSecsSinceEpoch(modifiedMs)
        .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace

CFileTransfer::CFileTransfer(QWidget *parent) : m_pParent(parent) {}

CFileTransfer::~CFileTransfer()
{
    End();
}

void CFileTransfer::Begin(const QString &title)
{
    m_strTitle = title;
    End();
    m_clock.start();
    m_lastShown = 0;
}

void CFileTransfer::End()
{
    if (m_progress != nullptr) {
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

QStringList CFileTransfer::LocalFiles(const QMimeData *mime)
{
    if (mime == nullptr) {
        return {};
    }
    QList<QUrl> urls = mime->urls();
    // Some file managers offer only their own list: the word "copy" or "cut", then one
    // URL a line. Whichever it says, the files are copied.
    const QString gnome = QStringLiteral("x-special/gnome-copied-files");
    if (urls.isEmpty() && mime->hasFormat(gnome)) {
        const QStringList lines =
            QString::fromUtf8(mime->data(gnome)).split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            urls.append(QUrl(lines[i].trimmed()));
        }
    }
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || url.path().isEmpty()) {
            continue;
        }
        // The bytes of the name as the URL carries them: a name that is not UTF-8 comes
        // percent-encoded and would not survive a decoding into text.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        files.append(PathForms::FromNativeBytes(bytes));
    }
    return files;
}

QUrl CFileTransfer::FileUrl(const QString &nativePath)
{
    // A name that is not UTF-8 goes percent-encoded, byte by byte.
    return QUrl::fromEncoded(
        "file://" + PathForms::ToNativeBytes(nativePath).toPercentEncoding("/"), QUrl::StrictMode);
}

ITransferQuestions::Answer CFileTransfer::Overwrite(const QString &target,
                                                    const NativeFs::Info &existing,
                                                    const QString & /*source*/,
                                                    const NativeFs::Info &incoming)
{
    const QString question =
        QStringLiteral("Die Datei %1 ist im Ordner %2 bereits vorhanden.\n\n"
                       "Vorhandene Datei: %3 Bytes, geändert am %4\n"
                       "Neue Datei: %5 Bytes, geändert am %6\n\n"
                       "Soll die vorhandene Datei ersetzt werden?")
            .arg(Quoted(target.mid(target.lastIndexOf(kSeparator) + 1)),
                 Quoted(target.left(target.lastIndexOf(kSeparator))),
                 QString::number(existing.size), TimeText(existing.modifiedMs),
                 QString::number(incoming.size), TimeText(incoming.modifiedMs));
    const auto ask = [this, question] {
        return MessageBox::Ask(m_pParent, QStringLiteral("Datei ersetzen"), question,
                               QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                   QMessageBox::Cancel,
                               QMessageBox::Yes);
    };
    switch (ask()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::YesToAll:
        return Answer::YesToAll;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

bool CFileTransfer::ConfirmDelete(const QStringList &sources, bool anyFolder)
{
    QString question;
    if (sources.size() == 1) {
        question = anyFolder ? QStringLiteral("Soll der Ordner %1 mit seinem ganzen Inhalt "
                                              "endgültig gelöscht werden?")
                                   .arg(Quoted(sources.front()))
                             : QStringLiteral("Soll die Datei %1 endgültig gelöscht werden?")
                                   .arg(Quoted(sources.front()));
    } else {
        question =
            (anyFolder ? QStringLiteral("Sollen diese %1 Elemente mit ihrem ganzen Inhalt "
                                        "endgültig gelöscht werden?")
                       : QStringLiteral("Sollen diese %1 Dateien endgültig gelöscht werden?"))
                .arg(sources.size());
    }
    // Deleting for good is chosen, never the answer to a stray Enter.
    return MessageBox::Ask(m_pParent, QStringLiteral("Löschen bestätigen"), question,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CFileTransfer::OnProgress(int done, int total, const QString &current)
{
    const qint64 now = m_clock.elapsed();
    if (now < kProgressAfterMs || now - m_lastShown < kProgressEveryMs) {
        return;
    }
    m_lastShown = now;
    if (m_progress == nullptr) {
        m_progress = new QProgressDialog(QString(), QStringLiteral("&Abbrechen"), 0,
                                         std::max(total, 1), m_pParent);
        // A short title, whole in the frame; long paths get room in the label.
        m_progress->setWindowTitle(m_strTitle);
        m_progress->setMinimumWidth(480);
        // Not modal: a modal dialog would run the event loop inside every update. The
        // list takes no input while the transfer runs.
        m_progress->setWindowModality(Qt::NonModal);
        m_progress->setMinimumDuration(0);
        m_progress->setAutoClose(false);
        QObject::connect(m_progress, &QProgressDialog::canceled, this,
                         &CFileTransfer::CancelRequested);
        m_progress->setAutoReset(false);
        m_progress->show();
    }
    m_progress->setLabelText(
        QStringLiteral("Datei %1 von %2: %3")
            .arg(QString::number(std::min(done + 1, total)), QString::number(total), current));
    m_progress->setValue(done);
}
