#pragma once

#include <QStyledItemDelegate>

namespace corvane {

// The event table's delegate. It reports when an editor it made goes away,
// whatever closed it: the operator's commit or cancel, a new row taking the
// current cell, or the edited row being removed.
class EventItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit EventItemDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

Q_SIGNALS:
    void editor_destroyed();
};

} // namespace corvane
