#include "ui/CDiffDialog.h"

#include "config/CodePage.h"
#include "engine/CChecksumEngine.h"
#include "ui/DiffHtml.h"
#include "ui/MessageBox.h"
#include "ui/ScreenFit.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

CDiffDialog::CDiffDialog(const QString &name, const RecordedComparison &compared,
                         std::function<QString(const QByteArray &)> decode, QWidget *parent)
    : QDialog(parent), m_diff(DiffContents(compared.recorded, compared.current)),
      m_decode(std::move(decode)), m_summary(new QLabel(this)),
      m_unified(new QRadioButton(QStringLiteral("&Untereinander"), this)),
      m_sideBySide(new QRadioButton(QStringLiteral("&Nebeneinander"), this)),
      m_view(new QTextBrowser(this))
{
    setWindowTitle(QStringLiteral("Änderungen: %1").arg(name));
    const QLocale german(QLocale::German, QLocale::Germany);
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setText(
        QStringLiteral("Aufgezeichnete Fassung vom %1 (%2) gegen %3.")
            .arg(german.toString(compared.version.time.toLocalTime(), QLocale::ShortFormat),
                 compared.version.user,
                 compared.exists ? QStringLiteral("die Datei jetzt")
                                 : QStringLiteral("die fehlende Datei")));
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
    connect(m_unified, &QRadioButton::toggled, this, [this] { Fill(); });
    resize(FitToScreen(QSize(900, 640), parent));
    Fill();
}

void CDiffDialog::SetSideBySide(bool sideBySide)
{
    (sideBySide ? m_sideBySide : m_unified)->setChecked(true);
}

void CDiffDialog::Fill()
{
    m_sideBySide->setEnabled(m_diff.form == TextDiff::Form::Text);
    m_unified->setEnabled(m_diff.form == TextDiff::Form::Text);
    if (m_diff.same) {
        m_view->setPlainText(QStringLiteral("Keine Unterschiede: die Datei ist die aufgezeichnete "
                                            "Fassung."));
        return;
    }
    switch (m_diff.form) {
    case TextDiff::Form::Binary:
        m_view->setPlainText(QStringLiteral("Binärdatei: die Fassungen unterscheiden sich; "
                                            "zeilenweise lassen sie sich nicht vergleichen."));
        return;
    case TextDiff::Form::TooLarge:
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
    if (compared.outcome != RecordedComparison::Outcome::Compared) {
        MessageBox::Show(parent, QStringLiteral("Änderungen anzeigen"), compared.problem);
        return nullptr;
    }
    // Scripts are UTF-8 or in the installation's code page, line by line.
    const CCodePage &codePage = engine.CodePage();
    auto decode = [&codePage](const QByteArray &line) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(line);
        return utf8.hasError() ? codePage.ToUnicode(line) : text;
    };
    auto *dialog = new CDiffDialog(name, compared, decode, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}
