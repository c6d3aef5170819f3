#pragma once

// A text kept for each row of a table model, dropped as soon as that row can
// have changed. The state file's save keeps each event row's serialized text
// here, so a save rebuilds only the rows that are new or changed.

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What drops a row's text: any change of a cell of that row (the model's
// dataChanged, which every item edit, rename and setItem emits), and rows
// inserted or removed before it shift the others with their texts. A reset,
// a layout change, moved rows and any change of the columns drop every text,
// and so does a row count that no longer matches the model's, so a change the
// cache did not see can never leave a stale text behind.
class RowTextCache : public QObject
{
    Q_OBJECT
public:
    explicit RowTextCache(const QAbstractItemModel *model, QObject *parent = nullptr);

    // The text kept for `row`, or nullptr when there is none.
    const std::string *find(int row);
    // Keeps `text` for `row` until the row changes and returns the kept
    // text, valid until the model or the cache changes; nullptr (nothing
    // kept) for a row the model does not have.
    const std::string *store(int row, std::string text);
    // Drops the text of `row`; for a change that the caller learns of before
    // the model's signal reaches the cache.
    void forget_row(int row) { forget_rows(row, row); }

private:
    void forget_rows(int first, int last);
    void forget_all();
    bool matches_model() const;

    QPointer<const QAbstractItemModel> _model;
    std::vector<std::optional<std::string>> _rows;
};

} // namespace corvane
