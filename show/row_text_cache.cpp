#include "show/row_text_cache.h"

#include <algorithm>

namespace corvane {

RowTextCache::RowTextCache(const QAbstractItemModel *model, QObject *parent)
    : QObject(parent), model_(model)
{
    if (!model)
        return;
    rows_.resize(static_cast<std::size_t>(model->rowCount()));

    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                if (!top_left.isValid() || !bottom_right.isValid() || top_left.parent().isValid())
                    forget_all();
                else
                    forget_rows(top_left.row(), bottom_right.row());
            });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                const auto count = static_cast<std::size_t>(last - first + 1);
                if (parent.isValid() || first < 0 || last < first ||
                    static_cast<std::size_t>(first) > rows_.size() ||
                    rows_.size() + count != static_cast<std::size_t>(model_->rowCount())) {
                    forget_all();
                    return;
                }
                rows_.insert(rows_.begin() + first, count, std::nullopt);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                const auto count = static_cast<std::size_t>(last - first + 1);
                if (parent.isValid() || first < 0 || last < first ||
                    static_cast<std::size_t>(last) >= rows_.size() ||
                    rows_.size() - count != static_cast<std::size_t>(model_->rowCount())) {
                    forget_all();
                    return;
                }
                rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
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
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    const std::optional<std::string> &text = rows_[static_cast<std::size_t>(row)];
    return text ? &*text : nullptr;
}

const std::string *RowTextCache::store(int row, std::string text)
{
    if (!matches_model())
        forget_all();
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return &rows_[static_cast<std::size_t>(row)].emplace(std::move(text));
}

void RowTextCache::forget_rows(int first, int last)
{
    if (!matches_model()) {
        forget_all();
        return;
    }
    const auto size = static_cast<int>(rows_.size());
    for (int row = std::max(first, 0); row <= last && row < size; ++row)
        rows_[static_cast<std::size_t>(row)].reset();
}

void RowTextCache::forget_all()
{
    rows_.clear();
    if (model_)
        rows_.resize(static_cast<std::size_t>(model_->rowCount()));
}

bool RowTextCache::matches_model() const
{
    return model_ && static_cast<std::size_t>(model_->rowCount()) == rows_.size();
}

} // namespace corvane
