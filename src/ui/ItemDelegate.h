#pragma once

#include <QStyledItemDelegate>

// The cells of the program's lists and of the folder tree:
// - every row is as high as one with an icon, so rows do not grow when the status icons
//   arrive and a row scrolled to stays where it was put;
// - a text cut short shows whole in the cell's tooltip (with the cell's own tip below);
// - a cell may carry a short badge (kBadgeRole, e.g. the number of files in error below
//   a folder), drawn at its right end in the cell's colour; rows without one lose no room.
class CItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kBadgeRole = Qt::UserRole + 40;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // True when the cell's text does not fit its width.
    bool IsCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The width a cell needs for `text`, with an icon when `withIcon`.
    static int CellWidth(const QWidget *view, const QString &text, bool withIcon);

private:
    // The option as the cell is drawn: with the room of its badge taken off.
    QStyleOptionViewItem CellOption(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const;
    static int BadgeWidth(const QStyleOptionViewItem &option, const QString &badge);
};
