/*
 * Hands out the log as a shared, constant vector and tracks in _valid how many leading rows still
 * match the model. Signals can only lower that number; rows() copies the rows below it from the
 * previous vector, reads the rest through row_at and raises it to the full count. A changed log
 * gets a new vector, so one handed out earlier keeps its contents.
 */
#include "show/snapshot_log.h"

#include <algorithm>
#include <vector>

namespace corvane {

SnapshotLogRows::SnapshotLogRows(const QAbstractItemModel *model, QObject *parent)
    : QObject(parent), _model(model)
{
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &top_left, const QModelIndex &) {
                changed_from(top_left.isValid() && !top_left.parent().isValid() ? top_left.row()
                                                                                : 0);
            });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int) {
                changed_from(parent.isValid() ? 0 : first);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &parent, int first, int) {
                changed_from(parent.isValid() ? 0 : first);
            });
    const auto all = [this] { changed_from(0); };
    connect(model, &QAbstractItemModel::rowsMoved, this, all);
    connect(model, &QAbstractItemModel::columnsInserted, this, all);
    connect(model, &QAbstractItemModel::columnsRemoved, this, all);
    connect(model, &QAbstractItemModel::columnsMoved, this, all);
    connect(model, &QAbstractItemModel::modelReset, this, all);
    connect(model, &QAbstractItemModel::layoutChanged, this, all);
}

void SnapshotLogRows::changed_from(int row)
{
    // A later change further down must not raise the mark: after a change at row 2, one at row 7
    // leaves it at 2.
    _valid = std::min(_valid, static_cast<std::size_t>(std::max(0, row)));
}

SnapshotLog SnapshotLogRows::rows(const std::function<SnapshotRow(int row)> &row_at)
{
    const std::size_t count =
        _model ? static_cast<std::size_t>(std::max(0, _model->rowCount())) : 0;
    // Comparing with the model's own count also catches rows added or removed without a signal
    // having lowered _valid.
    if (_log && _valid == _log->size() && _valid == count)
        return _log;
    // With 10 rows known and one appended, _valid stays 10 and only row 10 is read.
    const std::size_t kept = _log ? std::min({_valid, count, _log->size()}) : 0;
    auto rows = std::make_shared<std::vector<SnapshotRow>>();
    rows->reserve(count);
    if (kept > 0)
        rows->insert(rows->end(), _log->begin(), _log->begin() + static_cast<std::ptrdiff_t>(kept));
    for (std::size_t row = kept; row < count; ++row)
        rows->push_back(row_at(static_cast<int>(row)));
    _log = std::move(rows);
    _valid = count;
    return _log;
}

} // namespace corvane
