#include "app/event_item_delegate.h"

namespace corvane {

EventItemDelegate::EventItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QWidget *EventItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor)
        connect(editor, &QObject::destroyed, this, &EventItemDelegate::editor_destroyed);
    return editor;
}

} // namespace corvane
