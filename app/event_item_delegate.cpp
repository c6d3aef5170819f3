/*
 * Extends the stock item delegate in two places: it signals the opening and destruction of cell
 * editors, and it shortens very long text in the style option while leaving the model's data
 * alone.
 */
#include "app/event_item_delegate.h"

namespace corvane {

EventItemDelegate::EventItemDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

QWidget *EventItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) {
        connect(editor, &QObject::destroyed, this, &EventItemDelegate::editor_destroyed);
        // createEditor is const but the signal is not, hence the cast.
        Q_EMIT const_cast<EventItemDelegate *>(this)->editor_opened();
    }
    return editor;
}

void EventItemDelegate::initStyleOption(QStyleOptionViewItem *option,
                                        const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->text.size() <= MAX_DRAWN_CHARACTERS)
        return;
    qsizetype keep = MAX_DRAWN_CHARACTERS;
    // With 1001 or more code units, a high surrogate at index 999 has its partner at 1000, beyond
    // the cut, so 999 are kept.
    if (option->text.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    option->text.truncate(keep);
}

} // namespace corvane
