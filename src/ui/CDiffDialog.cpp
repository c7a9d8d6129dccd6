/*
 * Shows the differences between two contents of a file, or one stored version as text. ShowFor
 * compares the recorded version with the file now, ShowVersions two versions or one and the file;
 * both gather the bytes, report failures in a message box and build the dialog. The constructor
 * computes the diff once, and Fill draws it anew when the layout choice changes. The dialogs are
 * shown without blocking and delete themselves on closing, so a returned pointer, null after a
 * failure, is valid until then.
 */
#include "ui/CDiffDialog.h"

#include "config/CodePage.h"
#include "engine/CChecksumEngine.h"
#include "ui/DiffHtml.h"
#include "ui/MessageBox.h"
#include "ui/ScreenFit.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Scripts are UTF-8 or in the installation's code page, line by line.
CDiffDialog::Decode Decoder(const CCodePage &codePage)
{
    // Captured by reference: the code page has to outlive the dialog that keeps this function.
    return [&codePage](const QByteArray &line) {
        // A fresh, stateless decoder for the line: no error carries over, and a sequence cut off
        // at the line's end counts as one.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(line);
        // The conversion happens when the result becomes a QString, so hasError() must be asked
        // after it. A byte 0xE4 followed by an ASCII letter is not UTF-8 and sends the whole line
        // to the code page.
        return utf8.hasError() ? codePage.ToUnicode(line) : text;
    };
}

// German whatever the system's language. Both values go into one arg() call, so a "%1" in the user
// name is not replaced.
QString VersionText(const StoredVersion &version)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    return QStringLiteral("Fassung vom %1 (%2)")
        .arg(german.toString(version.time.toLocalTime(), QLocale::ShortFormat), version.user);
}

} // namespace

// The comparison takes the raw bytes; `decode` is kept for Fill, which passes it on when the lines
// are drawn.
CDiffDialog::CDiffDialog(const QString &name, const QString &summary, const QByteArray &before,
                         const QByteArray &after, Decode decode, const QString &sameText,
                         QWidget *parent)
    : QDialog(parent), m_diff(DiffContents(before, after)), m_decode(std::move(decode)),
      m_sameText(sameText), m_summary(new QLabel(this)),
      m_unified(new QRadioButton(QStringLiteral("&Untereinander"), this)),
      m_sideBySide(new QRadioButton(QStringLiteral("&Nebeneinander"), this)),
      m_view(new QTextBrowser(this))
{
    setWindowTitle(QStringLiteral("Änderungen: %1").arg(name));
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setText(summary);
    // Set before the connection below, so that it does not draw; the first drawing is the Fill()
    // at the end.
    m_unified->setChecked(true);
    auto *form = new QHBoxLayout;
    form->addWidget(m_unified);
    form->addWidget(m_sideBySide);
    form->addStretch();
    m_view->setOpenLinks(false);
    m_view->setLineWrapMode(QTextEdit::WidgetWidth);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Schließen"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addLayout(form);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    // One connection is enough: radio buttons of one parent exclude each other, so m_unified
    // toggles at a switch in either direction.
    connect(m_unified, &QRadioButton::toggled, this, [this] { Fill(); });
    resize(FitToScreen(QSize(900, 640), parent));
    Fill();
}

// `newer` null means the file as it is now; the second read is then skipped and `after` is filled
// further down. `older` goes in as the before side.
CDiffDialog *CDiffDialog::ShowVersions(QWidget *parent, CChecksumEngine &engine,
                                       const QString &file, const QString &name,
                                       const StoredVersion &older, const StoredVersion *newer)
{
    const QString caption = QStringLiteral("Fassungen vergleichen");
    QByteArray before;
    QByteArray after;
    QString problem;
    if (!ReadKeptVersion(engine, file, older, before, problem) ||
        (newer != nullptr && !ReadKeptVersion(engine, file, *newer, after, problem))) {
        MessageBox::Show(parent, caption, problem);
        return nullptr;
    }
    QString against = newer != nullptr ? VersionText(*newer) : QStringLiteral("die Datei jetzt");
    if (bool exists = false; newer == nullptr) {
        if (!ReadFileNow(file, exists, after)) {
            MessageBox::Show(parent, caption,
                             QStringLiteral("Die Datei kann nicht gelesen werden."));
            return nullptr;
        }
        // A missing file is a valid side of the comparison, not a failure; just the wording
        // changes.
        against = exists ? against : QStringLiteral("die fehlende Datei");
    }
    auto *dialog = new CDiffDialog(
        name, QStringLiteral("%1 gegen %2.").arg(VersionText(older), against), before, after,
        Decoder(engine.CodePage()), QStringLiteral("Keine Unterschiede."), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

QDialog *CDiffDialog::ShowVersionText(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                      const QString &name, const StoredVersion &version)
{
    QByteArray content;
    QString problem;
    if (!ReadKeptVersion(engine, file, version, content, problem)) {
        MessageBox::Show(parent, QStringLiteral("Fassung öffnen"), problem);
        return nullptr;
    }
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("%1: %2").arg(VersionText(version), name));
    auto *text = new QPlainTextEdit(dialog);
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (ContentForm(content) == TextDiff::Form::Text) {
        const Decode decode = Decoder(engine.CodePage());
        QStringList lines;
        // Split before decoding, as each line may be in its own encoding. A final line end gives
        // an empty last line, so join() restores it.
        for (const QByteArray &line : content.split('\n')) {
            lines.append(decode(line));
        }
        text->setPlainText(lines.join(u'\n'));
    } else {
        text->setPlainText(
            QStringLiteral("Binärdatei oder zu groß zum Anzeigen (%1 Bytes).").arg(content.size()));
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Schließen"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    dialog->resize(FitToScreen(QSize(800, 600), parent));
    dialog->show();
    return dialog;
}

// Checking one button unchecks the other, which makes m_unified toggle and Fill run; with the
// layout unchanged nothing is redrawn.
void CDiffDialog::SetSideBySide(bool sideBySide)
{
    (sideBySide ? m_sideBySide : m_unified)->setChecked(true);
}

void CDiffDialog::Fill()
{
    // Without a line diff there is nothing to lay out, so the choice is locked.
    m_sideBySide->setEnabled(m_diff.form == TextDiff::Form::Text);
    m_unified->setEnabled(m_diff.form == TextDiff::Form::Text);
    // Comes before the form, because the messages for binary and too large files say that the
    // contents differ.
    if (m_diff.same) {
        m_view->setPlainText(m_sameText);
        return;
    }
    switch (m_diff.form) {
    case TextDiff::Form::Binary:
        m_view->setPlainText(QStringLiteral("Binärdatei: die Fassungen unterscheiden sich; "
                                            "zeilenweise lassen sie sich nicht vergleichen."));
        return;
    case TextDiff::Form::TooLarge:
        // The shift by 20 turns bytes into MiB, for example 4194304 into 4.
        m_view->setPlainText(QStringLiteral("Die Datei ist zu groß für einen zeilenweisen "
                                            "Vergleich (über %1 MiB); die Fassungen "
                                            "unterscheiden sich.")
                                 .arg(TextDiff::kMaxBytes >> 20));
        return;
    case TextDiff::Form::Text:
        break;
    }
    DiffHtmlOptions options;
    options.sideBySide = m_sideBySide->isChecked();
    m_view->setHtml(DiffHtml(m_diff, options, palette(), m_decode));
}

QString CDiffDialog::ShownText() const
{
    return m_view->toPlainText();
}

QString CDiffDialog::Summary() const
{
    return m_summary->text();
}

CDiffDialog *CDiffDialog::ShowFor(QWidget *parent, CChecksumEngine &engine, const QString &file,
                                  const QString &name)
{
    const RecordedComparison compared = CompareWithRecorded(engine, file);
    // A missing file still counts as compared, with `exists` false; other outcomes end here with
    // their `problem`.
    if (compared.outcome != RecordedComparison::Outcome::Compared) {
        MessageBox::Show(parent, QStringLiteral("Änderungen anzeigen"), compared.problem);
        return nullptr;
    }
    const QString summary = QStringLiteral("Aufgezeichnete %1 gegen %2.")
                                .arg(VersionText(compared.version),
                                     compared.exists ? QStringLiteral("die Datei jetzt")
                                                     : QStringLiteral("die fehlende Datei"));
    auto *dialog = new CDiffDialog(
        name, summary, compared.recorded, compared.current, Decoder(engine.CodePage()),
        QStringLiteral("Keine Unterschiede: die Datei ist die aufgezeichnete "
                       "Fassung."),
        parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}
