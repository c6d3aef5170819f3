#pragma once

// The show history window: the kept performances, newest first (date,
// curtain up, late start, acts, intervals, total running, total playing),
// the chart of each act's and interval's length across the run, the
// selected performance's details (its editor), the history's three
// settings, and what can be done with a performance:
// reopen it, delete it (after a question), write its report; and the whole
// history as CSV. It only shows and asks: the main window owns the history
// and does the work when the window's signals say so.

#include "base/history_settings.h"
#include "show/history_overview.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;

namespace corvane {

class HistoryChart;
class PerformanceDetailsEditor;

// Item data on a row's Date cell: the performance's id.
inline constexpr int HISTORY_ID_ROLE = Qt::UserRole;
// Item data on a row's Acts cell: true when one of its acts is marked.
inline constexpr int HISTORY_MARKED_ROLE = Qt::UserRole + 1;

// The table's columns.
enum HistoryColumn {
    HISTORY_DATE,
    HISTORY_CURTAIN_UP,
    HISTORY_LATE,
    HISTORY_ACTS,
    HISTORY_INTERVALS,
    HISTORY_RUNNING,
    HISTORY_PLAYING,
    HISTORY_COLUMN_COUNT
};

class HistoryWindow : public QWidget
{
    Q_OBJECT
public:
    // A window of its own over `parent` (the main window), whose style it
    // takes on.
    explicit HistoryWindow(QWidget *parent = nullptr);

    // Shows the history (keeps the selected performance selected when it is
    // still there).
    void set_overview(std::shared_ptr<const HistoryOverview> overview);
    const HistoryOverview *overview() const { return _overview.get(); }
    // Puts the settings into their fields without reporting an edit.
    void set_settings(const HistorySettings &settings);
    // The settings as the fields hold them.
    HistorySettings edited_settings() const;

    // The selected performance's id, or none.
    std::optional<std::int64_t> selected_id() const;
    void select_id(std::int64_t id);

    // Asks whether to delete the selected performance; reports
    // delete_requested when the answer is yes.
    void confirm_delete();

    // --- Widgets (the tests read and press them) ----------------------------
    QTableWidget *table = nullptr;
    HistoryChart *chart = nullptr;
    PerformanceDetailsEditor *details_editor = nullptr;
    QLabel *count_label = nullptr;
    QPushButton *reopen_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *report_button = nullptr;
    QPushButton *csv_button = nullptr;
    // The show's plan, edited where the main window edits it.
    QPushButton *plan_button = nullptr;
    QCheckBox *curtain_checkbox = nullptr;
    QTimeEdit *curtain_edit = nullptr;
    QSpinBox *hold_spinbox = nullptr;
    QSpinBox *deviation_spinbox = nullptr;

Q_SIGNALS:
    void reopen_requested(std::int64_t id);
    void delete_requested(std::int64_t id);
    void report_requested(std::int64_t id);
    void csv_requested();
    void plan_requested();
    // The stage manager saved the selected performance's details (SAVE
    // DETAILS, or selecting another performance with edits unsaved).
    void details_edited(std::int64_t id, const corvane::PerformanceDetails &details);
    // One of the three settings was changed in its field.
    void settings_edited(const corvane::HistorySettings &settings);

private:
    void _fill_table();
    void _selection_changed();
    void _settings_field_edited();
    QPushButton *_button(const QString &text, const QString &tool_tip);

    std::shared_ptr<const HistoryOverview> _overview;
    HistorySettings _settings;
};

// The text of a row's Acts or Intervals cell: each length in turn, a marked
// act's with "▲" (longer than its median) or "▼" (shorter) before it;
// "—" for none.
QString history_stretches_text(const std::vector<HistoryStretch> &stretches);

} // namespace corvane
