/*
 * Refits the text whenever it or the label's size changes, always cutting from m_full.
 */
#include "ui/ElidedLabel.h"

void CElidedLabel::SetFullText(const QString &text)
{
    m_full = text;
    Elide();
}

QSize CElidedLabel::minimumSizeHint() const
{
    // The zero width lets a layout shrink the label below its current text.
    return {0, QLabel::minimumSizeHint().height()};
}

void CElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void CElidedLabel::Elide()
{
    const int room = contentsRect().width() - 2 * margin() - indent();
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(room, 0));
    setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}
