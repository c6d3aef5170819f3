#pragma once

// The selected performance's details, edited in the history window: the
// production's title and venue, the performance's number and kind, its note,
// each act's note (beside its length, its difference from the run's median
// and from the plan it was played to), each hold's reason, and whether it is
// a rehearsal or left out of the run's medians. It only edits: saving
// reports details_saved, and the main window keeps them.

#include "show/history_overview.h"
#include "show/kept_performance.h"

#include <QFrame>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace corvane {

// The kinds offered (any other may be typed in).
QStringList performance_kinds();

// The acts table's columns.
enum DetailsActColumn {
    DETAILS_ACT_NAME,
    DETAILS_ACT_LENGTH,
    DETAILS_ACT_MEDIAN,
    DETAILS_ACT_PLAN,
    DETAILS_ACT_NOTE,
    DETAILS_ACT_COLUMN_COUNT
};
// The holds table's columns.
enum DetailsHoldColumn {
    DETAILS_HOLD_ACT,
    DETAILS_HOLD_FROM,
    DETAILS_HOLD_TO,
    DETAILS_HOLD_LENGTH,
    DETAILS_HOLD_REASON,
    DETAILS_HOLD_COLUMN_COUNT
};

class PerformanceDetailsEditor : public QFrame
{
    Q_OBJECT
public:
    explicit PerformanceDetailsEditor(QWidget *parent = nullptr);

    // Shows the performance's details (none: nothing selected, the fields
    // empty and disabled). The same performance shown again while its
    // fields hold unsaved edits keeps the edits.
    void show_performance(const HistoryPerformance *performance);
    // The performance shown, or none.
    std::optional<std::int64_t> shown_id() const { return _id; }

    // The details as the fields hold them.
    PerformanceDetails edited_details() const;
    // The fields differ from what was shown.
    bool has_unsaved_edits() const;
    // Reports details_saved when the fields hold unsaved edits.
    void save();

    // --- Widgets (the tests fill and press them) ----------------------------
    QLineEdit *title_edit = nullptr;
    QLineEdit *venue_edit = nullptr;
    QSpinBox *number_spinbox = nullptr; // 0: no number
    QComboBox *kind_combo = nullptr;
    QPlainTextEdit *notes_edit = nullptr;
    QCheckBox *rehearsal_checkbox = nullptr;
    QCheckBox *left_out_checkbox = nullptr;
    QTableWidget *acts_table = nullptr;
    QTableWidget *holds_table = nullptr;
    QPushButton *save_button = nullptr;

Q_SIGNALS:
    void details_saved(std::int64_t id, const corvane::PerformanceDetails &details);

private:
    void _fill(const HistoryPerformance &performance);
    void _clear();
    void _update_save_button();

    std::optional<std::int64_t> _id;
    PerformanceDetails _shown;                    // the details as shown
    std::vector<HistoryPerformance::Hold> _holds; // the holds as shown
    bool _filling = false;
};

// "+2:10" against a median or a plan; "—" without one.
QString details_difference_text(const std::optional<std::int64_t> &seconds);

} // namespace corvane
