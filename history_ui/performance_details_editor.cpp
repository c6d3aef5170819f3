/*
 * Builds the form for one performance's details and works out whether its fields differ from the
 * details last shown or saved. show_performance hands a performance to _fill, which copies its
 * details into _shown and its holds into _holds, or empties the form through _clear. An edit in a
 * field leads to _update_save_button, where edited_details reads the form back and the result is
 * compared with _shown. The _filling flag silences that path while the code itself writes the
 * fields. save makes the edited details the new baseline before it emits details_saved.
 */
#include "history_ui/performance_details_editor.h"

#include "show/clock_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Shown where a value is absent: an empty fixed cell, a missing difference, or number 0 in the
// spin box.
const QString DASH = QStringLiteral("—");

QLabel *label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

// Starts with no rows; _fill sets their count. The last column takes the spare width, which in
// both tables is the one the user types into.
QTableWidget *small_table(int columns, const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, columns, parent);
    table->setObjectName(QStringLiteral("historyTable"));
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // These triggers hold for the whole table, but a cell opens only if its item has
    // ItemIsEditable, so cells made by fixed_item stay closed.
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(24);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call that sets the mode of all columns, which would otherwise overwrite this
    // one.
    table->horizontalHeader()->setSectionResizeMode(columns - 1, QHeaderView::Stretch);
    table->setMinimumHeight(80);
    return table;
}

// A read-only cell. The new item has no owner until setItem gives it to a table.
QTableWidgetItem *fixed_item(const QString &text)
{
    auto *item = new QTableWidgetItem(text.isEmpty() ? DASH : text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Empty text stays empty here instead of becoming a dash: edited_details reads these cells back,
// and a dash would be taken for a typed note or reason.
QTableWidgetItem *editable_item(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// Suggestions for the kind box, which puts a blank entry before them, so "performance" is at index
// 1 there.
QStringList performance_kinds()
{
    return {QStringLiteral("performance"),     QStringLiteral("preview"),
            QStringLiteral("matinee"),         QStringLiteral("press night"),
            QStringLiteral("opening"),         QStringLiteral("rehearsal"),
            QStringLiteral("dress rehearsal"), QStringLiteral("gala")};
}

// Tests whether a difference exists, not whether it is zero: a difference of 0 s is still
// formatted as a time, and only a missing one gives the dash.
QString details_difference_text(const std::optional<std::int64_t> &seconds)
{
    return seconds ? signed_minutes_text(*seconds) : DASH;
}

PerformanceDetailsEditor::PerformanceDetailsEditor(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("detailsFrame"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(8);

    auto *head = new QHBoxLayout();
    auto *title = new QLabel(QStringLiteral("PERFORMANCE DETAILS"), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    save_button = new QPushButton(QStringLiteral("SAVE DETAILS"), this);
    save_button->setObjectName(QStringLiteral("exportButton"));
    save_button->setCursor(Qt::PointingHandCursor);
    save_button->setMinimumHeight(26);
    save_button->setToolTip(
        QStringLiteral("Keep these details with the performance: its report, the history's CSV "
                       "and the medians use them."));
    head->addWidget(title);
    head->addStretch();
    head->addWidget(save_button);
    root->addLayout(head);

    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    title_edit = new QLineEdit(this);
    title_edit->setPlaceholderText(QStringLiteral("The production's title"));
    venue_edit = new QLineEdit(this);
    venue_edit->setPlaceholderText(QStringLiteral("Venue"));
    number_spinbox = new QSpinBox(this);
    number_spinbox->setRange(0, 99999);
    // The special text replaces the lowest value of the range, so 0 reads as a dash.
    // edited_details turns that 0 back into "no number".
    number_spinbox->setSpecialValueText(DASH);
    number_spinbox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    number_spinbox->setToolTip(
        QStringLiteral("The performance's number in the production's run (— for none)."));
    kind_combo = new QComboBox(this);
    kind_combo->setEditable(true);
    // The blank entry at index 0 is what _clear selects, so a kind can also be left unset.
    kind_combo->addItem(QString());
    kind_combo->addItems(performance_kinds());
    // A kind typed by hand stays in the edit field and is not added to the list when Enter is
    // pressed.
    kind_combo->setInsertPolicy(QComboBox::NoInsert);
    rehearsal_checkbox = new QCheckBox(QStringLiteral("REHEARSAL"), this);
    rehearsal_checkbox->setToolTip(
        QStringLiteral("A rehearsal is listed, but adds nothing to the run's medians."));
    left_out_checkbox = new QCheckBox(QStringLiteral("LEFT OUT OF THE MEDIANS"), this);
    left_out_checkbox->setToolTip(
        QStringLiteral("Listed and compared, but adds nothing to the run's medians."));
    notes_edit = new QPlainTextEdit(this);
    notes_edit->setPlaceholderText(QStringLiteral("A note for the performance"));
    // Tab moves on to the next field instead of putting a tab character in the note.
    notes_edit->setTabChangesFocus(true);
    notes_edit->setFixedHeight(54);
    for (QWidget *field : std::initializer_list<QWidget *>{title_edit, venue_edit, number_spinbox,
                                                           kind_combo, notes_edit})
        field->setObjectName(QStringLiteral("historyField"));
    grid->addWidget(label(QStringLiteral("TITLE"), this), 0, 0);
    grid->addWidget(title_edit, 0, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("VENUE"), this), 1, 0);
    grid->addWidget(venue_edit, 1, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("NUMBER"), this), 2, 0);
    grid->addWidget(number_spinbox, 2, 1);
    grid->addWidget(label(QStringLiteral("KIND"), this), 2, 2);
    grid->addWidget(kind_combo, 2, 3);
    auto *checks = new QHBoxLayout();
    checks->addWidget(rehearsal_checkbox);
    checks->addSpacing(12);
    checks->addWidget(left_out_checkbox);
    checks->addStretch();
    grid->addLayout(checks, 3, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("NOTE"), this), 4, 0, Qt::AlignTop);
    grid->addWidget(notes_edit, 4, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 2);
    root->addLayout(grid);

    acts_table =
        small_table(DETAILS_ACT_COLUMN_COUNT,
                    {QStringLiteral("ACT"), QStringLiteral("LENGTH"), QStringLiteral("VS MEDIAN"),
                     QStringLiteral("VS PLAN"), QStringLiteral("NOTE")},
                    this);
    acts_table->setToolTip(
        QStringLiteral("Each act against the run's median and the plan it was played to. "
                       "Double-click a note to write it."));
    holds_table =
        small_table(DETAILS_HOLD_COLUMN_COUNT,
                    {QStringLiteral("HOLD IN"), QStringLiteral("FROM"), QStringLiteral("TO"),
                     QStringLiteral("LENGTH"), QStringLiteral("REASON")},
                    this);
    holds_table->setToolTip(
        QStringLiteral("Each hold and its reason: a marker logged during it names it, or "
                       "double-click to type one."));
    root->addWidget(acts_table, 3);
    root->addWidget(holds_table, 2);

    // One handler serves all the fields. It takes no arguments, so it fits signals that carry a
    // text, a number, a flag or a table item.
    const auto edited = [this] { _update_save_button(); };
    connect(title_edit, &QLineEdit::textChanged, this, edited);
    connect(venue_edit, &QLineEdit::textChanged, this, edited);
    connect(number_spinbox, &QSpinBox::valueChanged, this, edited);
    connect(kind_combo, &QComboBox::currentTextChanged, this, edited);
    connect(notes_edit, &QPlainTextEdit::textChanged, this, edited);
    connect(rehearsal_checkbox, &QCheckBox::toggled, this, edited);
    connect(left_out_checkbox, &QCheckBox::toggled, this, edited);
    connect(acts_table, &QTableWidget::itemChanged, this, edited);
    connect(holds_table, &QTableWidget::itemChanged, this, edited);
    connect(save_button, &QPushButton::clicked, this, &PerformanceDetailsEditor::save);
    // Comes last because it works on the widgets created above; it leaves the form empty and
    // disabled until a performance is shown.
    _clear();
}

// The pointer is used only during the call, since _fill copies what is needed later. Edits not yet
// saved are dropped when another performance, or none, is shown.
void PerformanceDetailsEditor::show_performance(const HistoryPerformance *performance)
{
    if (!performance) {
        _clear();
        return;
    }
    // An empty _id equals no id, so the first performance after _clear is always filled in. With
    // the same id and no edits the form is filled again, which picks up new lengths, medians or
    // holds.
    if (_id == performance->id && has_unsaved_edits())
        return;
    _fill(*performance);
}

void PerformanceDetailsEditor::_clear()
{
    // Clearing the fields emits their change signals. Without the flag, the first one would run
    // edited_details while the holds table still has its old rows and _holds is already empty, and
    // so index past its end.
    _filling = true;
    _id.reset();
    _shown = PerformanceDetails{};
    _holds.clear();
    title_edit->clear();
    venue_edit->clear();
    number_spinbox->setValue(0);
    kind_combo->setCurrentIndex(0);
    kind_combo->setEditText(QString());
    notes_edit->clear();
    rehearsal_checkbox->setChecked(false);
    left_out_checkbox->setChecked(false);
    acts_table->setRowCount(0);
    holds_table->setRowCount(0);
    // Must be reset before _update_save_button, which returns at once while the flag is set. With
    // _id empty, the button then ends up disabled.
    _filling = false;
    for (QWidget *field : std::initializer_list<QWidget *>{
             title_edit, venue_edit, number_spinbox, kind_combo, notes_edit, rehearsal_checkbox,
             left_out_checkbox, acts_table, holds_table})
        field->setEnabled(false);
    _update_save_button();
}

void PerformanceDetailsEditor::_fill(const HistoryPerformance &performance)
{
    // Held until both tables are complete: setText, setChecked and setItem emit change signals,
    // and a half-filled form would be compared with the new _shown.
    _filling = true;
    _id = performance.id;
    _shown = performance.details;
    // Row n of the holds table belongs to _holds[n]. edited_details relies on this, so the copy
    // and the table's rows must change together.
    _holds = performance.holds;
    const PerformanceDetails &details = performance.details;
    title_edit->setText(details.title);
    venue_edit->setText(details.venue);
    number_spinbox->setValue(details.number ? std::clamp(*details.number, 0, 99999) : 0);
    // Sets the text instead of choosing an entry, so a kind that is not in the list is shown as
    // well.
    kind_combo->setEditText(details.kind);
    notes_edit->setPlainText(details.notes);
    rehearsal_checkbox->setChecked(details.rehearsal);
    left_out_checkbox->setChecked(details.left_out_of_medians);

    acts_table->setRowCount(static_cast<int>(performance.acts.size()));
    for (int row = 0; row < acts_table->rowCount(); ++row) {
        const HistoryStretch &act = performance.acts[static_cast<std::size_t>(row)];
        acts_table->setItem(row, DETAILS_ACT_NAME, fixed_item(act.name));
        acts_table->setItem(row, DETAILS_ACT_LENGTH, fixed_item(act.text));
        acts_table->setItem(row, DETAILS_ACT_MEDIAN,
                            fixed_item(details_difference_text(act.off_median_seconds)));
        QTableWidgetItem *plan = fixed_item(details_difference_text(act.off_plan_seconds));
        if (act.planned_seconds)
            plan->setToolTip(QStringLiteral("Planned %1")
                                 .arg(format_elapsed(static_cast<double>(*act.planned_seconds))));
        acts_table->setItem(row, DETAILS_ACT_PLAN, plan);
        // Act notes are keyed from 1 while table rows count from 0: the note of row 0 is stored
        // under key 1. edited_details uses the same shift.
        const auto note = details.act_notes.find(row + 1);
        // The table owns its items and deletes the one that setItem replaces, so filling the form
        // again leaves none behind.
        acts_table->setItem(
            row, DETAILS_ACT_NOTE,
            editable_item(note != details.act_notes.end() ? note->second : QString()));
    }
    holds_table->setRowCount(static_cast<int>(_holds.size()));
    for (int row = 0; row < holds_table->rowCount(); ++row) {
        const HistoryPerformance::Hold &hold = _holds[static_cast<std::size_t>(row)];
        holds_table->setItem(row, DETAILS_HOLD_ACT,
                             fixed_item(QStringLiteral("Act %1").arg(hold.act)));
        holds_table->setItem(row, DETAILS_HOLD_FROM, fixed_item(hold.stopped));
        holds_table->setItem(row, DETAILS_HOLD_TO, fixed_item(hold.resumed));
        holds_table->setItem(row, DETAILS_HOLD_LENGTH, fixed_item(hold.text));
        holds_table->setItem(row, DETAILS_HOLD_REASON, editable_item(hold.reason));
    }
    _filling = false;
    for (QWidget *field : std::initializer_list<QWidget *>{
             title_edit, venue_edit, number_spinbox, kind_combo, notes_edit, rehearsal_checkbox,
             left_out_checkbox, acts_table, holds_table})
        field->setEnabled(true);
    _update_save_button();
}

// Starts from a copy of _shown, so whatever has no field here, such as a note for an act without a
// row, is carried over unchanged. The texts are trimmed, so spaces typed at either end do not
// count as an edit.
PerformanceDetails PerformanceDetailsEditor::edited_details() const
{
    PerformanceDetails details = _shown;
    details.title = title_edit->text().trimmed();
    details.venue = venue_edit->text().trimmed();
    // 0 means no number: 12 gives 12, while 0, shown as a dash, gives an empty optional.
    details.number =
        number_spinbox->value() > 0 ? std::optional<int>(number_spinbox->value()) : std::nullopt;
    details.kind = kind_combo->currentText().trimmed();
    details.notes = notes_edit->toPlainText().trimmed();
    details.rehearsal = rehearsal_checkbox->isChecked();
    details.left_out_of_medians = left_out_checkbox->isChecked();
    for (int row = 0; row < acts_table->rowCount(); ++row) {
        const QTableWidgetItem *item = acts_table->item(row, DETAILS_ACT_NOTE);
        const QString note = item ? item->text().trimmed() : QString();
        // An emptied note removes its entry instead of storing an empty text. Otherwise a note
        // typed and deleted again would still differ from _shown, where the act had no entry.
        if (note.isEmpty())
            details.act_notes.erase(row + 1);
        else
            details.act_notes[row + 1] = note;
    }
    // A reason is kept where it was typed in: one that only repeats the
    // marker that names the hold is the marker's.
    for (int row = 0; row < holds_table->rowCount(); ++row) {
        const HistoryPerformance::Hold &hold = _holds[static_cast<std::size_t>(row)];
        const QTableWidgetItem *item = holds_table->item(row, DETAILS_HOLD_REASON);
        const QString reason = item ? item->text().trimmed() : QString();
        // With a marker reason of "Lamp", the text "Lamp" or an empty cell leaves no entry, while
        // "Lamp failure" is stored. The key is the hold's own row value, not its place in this
        // table.
        if (reason.isEmpty() || reason == hold.marker_reason)
            details.hold_reasons.erase(hold.row);
        else
            details.hold_reasons[hold.row] = reason;
    }
    return details;
}

// Compares afresh at each call instead of keeping a changed flag, so typing a value and then
// restoring the old one counts as no edit. With no performance shown it is false.
bool PerformanceDetailsEditor::has_unsaved_edits() const
{
    return _id && edited_details() != _shown;
}

// Does nothing without edits, so calling it twice in a row emits details_saved once.
void PerformanceDetailsEditor::save()
{
    if (!has_unsaved_edits())
        return;
    const PerformanceDetails details = edited_details();
    // The baseline moves before the signal goes out. If a receiver answers by showing the same
    // performance again, the form no longer counts as edited and is filled with the data passed
    // in.
    _shown = details;
    _update_save_button();
    // The receiver gets a local copy of the details, which stays valid even if it makes this form
    // show something else during the call.
    Q_EMIT details_saved(*_id, details);
}

void PerformanceDetailsEditor::_update_save_button()
{
    // _fill and _clear call this themselves once they have reset the flag, so nothing is lost by
    // skipping the calls in between.
    if (_filling)
        return;
    save_button->setEnabled(has_unsaved_edits());
}

} // namespace corvane
