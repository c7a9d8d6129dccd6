/*
 * Draws and measures list cells that may carry a badge, whose text comes from the model under
 * kBadgeRole. CellOption takes the badge's room off the cell; paint and IsCut both use it, so the
 * tooltip judges the text by the same width it is drawn in. sizeHint and CellWidth leave the
 * measuring to the style, with room for an icon set aside up front.
 */
#include "ui/ItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

const QStyle *StyleOf(const QWidget *widget)
{
    return widget != nullptr ? widget->style() : QApplication::style();
}

int IconExtent(const QStyleOptionViewItem &option)
{
    // The view's own icon size wins; without a valid one, the style's small icon size is used.
    return option.decorationSize.isValid()
               ? option.decorationSize.height()
               : StyleOf(option.widget)
                     ->pixelMetric(QStyle::PM_SmallIconSize, nullptr, option.widget);
}

} // namespace

int CItemDelegate::BadgeWidth(const QStyleOptionViewItem &option, const QString &badge)
{
    // Of the 8 extra pixels, paint leaves 4 to the right of the badge; the other 4 separate it
    // from the cell.
    return badge.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(badge) + 8;
}

QStyleOptionViewItem CItemDelegate::CellOption(const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Measured after initStyleOption, which sets the font the model gives for this cell.
    const int badge = BadgeWidth(cell, index.data(kBadgeRole).toString());
    cell.rect.setRight(cell.rect.right() - badge);
    return cell;
}

QSize CItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Measured as if the cell had its icon, whether it has come yet or not.
    cell.features |= QStyleOptionViewItem::HasDecoration;
    const int icon = IconExtent(cell);
    // The style takes the icon's room from this size and not from an actual icon, so a missing
    // icon does not change the row height.
    cell.decorationSize = QSize(icon, icon);
    QSize size = StyleOf(cell.widget)
                     ->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), cell.widget);
    size.rwidth() += BadgeWidth(cell, index.data(kBadgeRole).toString());
    return size;
}

void CItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
{
    const QString badge = index.data(kBadgeRole).toString();
    if (badge.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background under the badge too, then the cell, then the badge.
    QStyleOptionViewItem whole = option;
    initStyleOption(&whole, index);
    // Without text and icon the style draws just the background and selection over the full width.
    // Left in, they would be drawn here and again with the narrowed cell.
    whole.text.clear();
    whole.icon = QIcon();
    whole.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    StyleOf(whole.widget)->drawControl(QStyle::CE_ItemViewItem, &whole, painter, whole.widget);
    QStyleOptionViewItem cell = CellOption(option, index);
    QStyledItemDelegate::paint(painter, cell, index);
    // QRect::right() is the last pixel inside. With a cell ending at 199 and a badge 30 wide, the
    // narrowed cell ends at 169 and the badge fills 170 to 199.
    const QRect area(cell.rect.right() + 1, option.rect.top(),
                     option.rect.right() - cell.rect.right(), option.rect.height());
    painter->save();
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // A selected row uses the highlight colour even if the model sets a foreground, as that one
    // might not be readable on the selection.
    painter->setPen(
        selected || !foreground.isValid()
            ? option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text)
            : foreground.value<QBrush>().color());
    painter->drawText(area.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, badge);
    painter->restore();
}

bool CItemDelegate::IsCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStyleOptionViewItem cell = CellOption(option, index);
    if (cell.text.isEmpty()) {
        return false;
    }
    const QRect textRect =
        StyleOf(cell.widget)->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
    // The style keeps a margin on each side of the text inside that rectangle.
    const int margin =
        StyleOf(cell.widget)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    // The margin counts on both sides: with a text rectangle of 100 and a margin of 3, text wider
    // than 94 pixels is cut.
    return cell.fontMetrics.horizontalAdvance(cell.text) > textRect.width() - 2 * margin;
}

bool CItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                              const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QStringList lines;
    if (IsCut(option, index)) {
        lines.append(index.data(Qt::DisplayRole).toString());
    }
    const QString own = index.data(Qt::ToolTipRole).toString();
    // The cell's own tip is dropped when it merely repeats the full text already added.
    if (!own.isEmpty() && !lines.contains(own)) {
        lines.append(own);
    }
    if (lines.isEmpty()) {
        // Hiding removes a tip still open from another cell.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The cell's rectangle is passed along so that the tip closes once the mouse leaves it.
    QToolTip::showText(event->globalPos(), lines.join(u'\n'), view->viewport(),
                       view->visualRect(index));
    return true;
}

// There is no index to fill the option from, so the fields the style measures by are set by hand.
// The result includes no room for a badge.
int CItemDelegate::CellWidth(const QWidget *view, const QString &text, bool withIcon)
{
    QStyleOptionViewItem cell;
    cell.initFrom(view);
    cell.widget = view;
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.text = text;
    cell.font = view->font();
    cell.fontMetrics = view->fontMetrics();
    if (withIcon) {
        cell.features |= QStyleOptionViewItem::HasDecoration;
        const int icon = IconExtent(cell);
        cell.decorationSize = QSize(icon, icon);
    }
    return StyleOf(view)->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view).width();
}
