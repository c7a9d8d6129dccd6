#pragma once

#include <QLabel>

// A one-line label that cuts a text too long for it in the middle (a path keeps its file
// name) and shows the whole text in its tooltip; it never widens its window.
class CElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CElidedLabel(QWidget *parent = nullptr) : QLabel(parent) {}

    void SetFullText(const QString &text);
    QString FullText() const { return m_full; }
    // True while the text is shown cut.
    bool IsCut() const { return text() != m_full; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Elide();

    QString m_full;
};
