#pragma once

// The whole log as the pages that show it get it: SnapshotRow for every row
// of a table model, rebuilt only from the first row that can have changed.
// Appending a row (the usual change) reads that row alone; the rows before
// it are taken over from the last log made.

#include "show/show_snapshot.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>

namespace corvane {

class SnapshotLogRows : public QObject
{
    Q_OBJECT
public:
    explicit SnapshotLogRows(const QAbstractItemModel *model, QObject *parent = nullptr);

    // The log of the model's rows now, `row_at(i)` reading row i. The same
    // log as last time while nothing changed.
    SnapshotLog rows(const std::function<SnapshotRow(int row)> &row_at);
    // Rows from `row` on may have changed: for a change that the caller
    // learns of before the model's signal reaches this (a table widget's
    // itemChanged comes before).
    void changed_from(int row);

private:
    QPointer<const QAbstractItemModel> _model;
    SnapshotLog _log;
    // The rows of _log before this one are as the model has them.
    std::size_t _valid = 0;
};

} // namespace corvane
