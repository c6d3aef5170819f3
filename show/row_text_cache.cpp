/*
 * Holds one optional string per model row and shifts or empties these entries as the model's
 * signals arrive. Lookup, storing and dropping each compare the row counts first and discard every
 * text when they differ. A nullptr from find means the text has to be built again and handed to
 * store. The pointers given out point into the vector, so they do not outlive a change to it.
 */
#include "show/row_text_cache.h"

#include <algorithm>

namespace corvane {

RowTextCache::RowTextCache(const QAbstractItemModel *model, QObject *parent)
    : QObject(parent), _model(model)
{
    if (!model)
        return;
    _rows.resize(static_cast<std::size_t>(model->rowCount()));

    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                // An invalid index or a cell below the top level names no row of the table, so no
                // single entry can be picked.
                if (!top_left.isValid() || !bottom_right.isValid() || top_left.parent().isValid())
                    forget_all();
                else
                    forget_rows(top_left.row(), bottom_right.row());
            });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                const auto count = static_cast<std::size_t>(last - first + 1);
                // The model already holds the new rows when this signal comes. With 3 entries and
                // rows 1 to 2 inserted it must report 5; any other count means the entries were
                // out of step, and shifting them would pair texts with the wrong rows.
                if (parent.isValid() || first < 0 || last < first ||
                    static_cast<std::size_t>(first) > _rows.size() ||
                    _rows.size() + count != static_cast<std::size_t>(_model->rowCount())) {
                    forget_all();
                    return;
                }
                _rows.insert(_rows.begin() + first, count, std::nullopt);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                const auto count = static_cast<std::size_t>(last - first + 1);
                // Checking `last` against the size first also keeps the unsigned subtraction from
                // wrapping below zero.
                if (parent.isValid() || first < 0 || last < first ||
                    static_cast<std::size_t>(last) >= _rows.size() ||
                    _rows.size() - count != static_cast<std::size_t>(_model->rowCount())) {
                    forget_all();
                    return;
                }
                _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
            });
    const auto drop_all = [this] { forget_all(); };
    connect(model, &QAbstractItemModel::rowsMoved, this, drop_all);
    connect(model, &QAbstractItemModel::columnsInserted, this, drop_all);
    connect(model, &QAbstractItemModel::columnsRemoved, this, drop_all);
    connect(model, &QAbstractItemModel::columnsMoved, this, drop_all);
    connect(model, &QAbstractItemModel::modelReset, this, drop_all);
    connect(model, &QAbstractItemModel::layoutChanged, this, drop_all);
}

const std::string *RowTextCache::find(int row)
{
    if (!matches_model()) {
        forget_all();
        return nullptr;
    }
    if (row < 0 || static_cast<std::size_t>(row) >= _rows.size())
        return nullptr;
    const std::optional<std::string> &text = _rows[static_cast<std::size_t>(row)];
    return text ? &*text : nullptr;
}

const std::string *RowTextCache::store(int row, std::string text)
{
    // Unlike find, this goes on after a mismatch: forget_all has resized the entries to the
    // model's rows, so the text can still be kept.
    if (!matches_model())
        forget_all();
    if (row < 0 || static_cast<std::size_t>(row) >= _rows.size())
        return nullptr;
    return &_rows[static_cast<std::size_t>(row)].emplace(std::move(text));
}

void RowTextCache::forget_rows(int first, int last)
{
    if (!matches_model()) {
        forget_all();
        return;
    }
    const auto size = static_cast<int>(_rows.size());
    for (int row = std::max(first, 0); row <= last && row < size; ++row)
        _rows[static_cast<std::size_t>(row)].reset();
}

void RowTextCache::forget_all()
{
    // Resizing alone would leave the old texts in the entries that remain.
    _rows.clear();
    if (_model)
        _rows.resize(static_cast<std::size_t>(_model->rowCount()));
}

bool RowTextCache::matches_model() const
{
    // The QPointer turns null when the model is destroyed; from then on find and store return
    // nullptr.
    return _model && static_cast<std::size_t>(_model->rowCount()) == _rows.size();
}

} // namespace corvane
