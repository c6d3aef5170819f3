#pragma once

#include <QStyledItemDelegate>

namespace corvane {

// The event table's delegate. It reports when it makes an editor, and when one
// goes away, whatever closed it: the operator's commit or cancel, a new row taking the
// current cell, or the edited row being removed.
class EventItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit EventItemDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    // More characters than any cell can show. A longer text (a state file can
    // hold a name of any length) is drawn and measured from this many only:
    // laying out millions of characters at every repaint would freeze the
    // window. The item keeps its whole text.
    static constexpr qsizetype MAX_DRAWN_CHARACTERS = 1000;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

Q_SIGNALS:
    void editor_opened();
    void editor_destroyed();
};

} // namespace corvane
