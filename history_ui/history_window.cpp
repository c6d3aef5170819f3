/*
 * Builds the show history window and turns its clicks and edits into signals for its owner, which
 * does the actual work. A shared, read-only overview is the one source for the table, the chart,
 * the details editor and the delete question; set_overview swaps it and refreshes them all. The
 * link from a table row back to its performance is the id stored in the row's date cell, so
 * actions go by id and not by row number. Selection changes run through _selection_changed, which
 * saves the details being left before it shows the next ones. Settings edits are compared with the
 * last known settings, so that putting values into the fields or leaving them untouched reports
 * nothing.
 */
#include "history_ui/history_window.h"

#include "history_ui/history_chart.h"
#include "history_ui/performance_details_editor.h"
#include "show/clock_text.h"
#include "ui/style_sheets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Stands in for an empty text in the cells, the tool tips and the delete question, so a missing
// value is seen as missing and not as a blank.
const QString DASH = QStringLiteral("—");

QString or_dash(const QString &text)
{
    return text.isEmpty() ? DASH : text;
}

// Builds the tool tip of one stretch line by line, adding a line only when the values it needs are
// there. The median comes from the caller, because the stretch itself holds just its distance from
// it.
QString stretch_tool_tip(const HistoryStretch &stretch, const std::optional<double> &median)
{
    // The four texts go into one arg() call, which fills the markers in a single pass; a percent
    // sign inside a stretch's name is therefore not taken for a marker.
    QString tip =
        QStringLiteral("%1: %2 to %3, %4")
            .arg(stretch.name, or_dash(stretch.up), or_dash(stretch.down), or_dash(stretch.text));
    if (stretch.runs_to_end)
        tip += QStringLiteral(" (still running when the log ended)");
    // Both values are needed: the distance alone would leave the sentence without the median it is
    // measured against.
    if (stretch.off_median_seconds && median)
        tip += QStringLiteral("\n%1 against the run's median of %2")
                   .arg(signed_minutes_text(*stretch.off_median_seconds), format_elapsed(*median));
    if (stretch.marked)
        tip += QStringLiteral("\nOff its median by more than the threshold.");
    if (stretch.off_plan_seconds && stretch.planned_seconds)
        tip += QStringLiteral("\n%1 against the plan's %2")
                   .arg(signed_minutes_text(*stretch.off_plan_seconds),
                        format_elapsed(static_cast<double>(*stretch.planned_seconds)));
    return tip;
}

// Joins the tool tips of a row's acts or intervals, with a blank line between them. A stretch is
// matched to its median by its place in the list, so the list must be in running order with
// nothing skipped.
QString stretches_tool_tip(const std::vector<HistoryStretch> &stretches,
                           const HistoryOverview &overview, bool acts)
{
    QStringList lines;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        std::optional<double> median;
        for (const HistorySeries &series : overview.series) {
            // List places count from 0 and series numbers from 1: with acts true, the third entry
            // (i = 2) takes the median of the act series numbered 3. Without a matching series the
            // median stays empty and its line is left out.
            if (series.act == acts && series.number == static_cast<int>(i) + 1)
                median = series.median_seconds;
        }
        lines << stretch_tool_tip(stretches[i], median);
    }
    return lines.join(QStringLiteral("\n\n"));
}

QLabel *field_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The object name is what a style sheet selector can match, so the label's look is decided
    // there and not here.
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

} // namespace

// An entry with an empty text still gets a dash, so the later lengths keep their place in the row.
// For example, texts "52:10" unmarked and "61:00" marked at +95 seconds give "52:10   ▲ 61:00".
QString history_stretches_text(const std::vector<HistoryStretch> &stretches)
{
    if (stretches.empty())
        return DASH;
    QStringList parts;
    for (const HistoryStretch &stretch : stretches) {
        QString part = or_dash(stretch.text);
        // The arrow needs the distance from the median for its direction, so a marked stretch
        // without one is shown plain.
        if (stretch.marked && stretch.off_median_seconds)
            part = (*stretch.off_median_seconds > 0 ? QStringLiteral("▲ ") : QStringLiteral("▼ ")) +
                   part;
        parts << part;
    }
    return parts.join(QStringLiteral("   "));
}

// Builds the widgets, connects them, and then fills them with default settings and an empty
// overview. That last step is needed: the handlers read the overview without checking it, so it
// must be set before the window can receive input.
HistoryWindow::HistoryWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Corvane Show History"));
    // A plain QWidget subclass does not paint a style sheet's background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground);
    resize(1180, 820);
    setMinimumSize(760, 560);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 18);
    root->setSpacing(12);

    // Title row and the performance's actions.
    auto *title_row = new QHBoxLayout();
    auto *title = new QLabel(QStringLiteral("SHOW HISTORY"), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    count_label = new QLabel(this);
    count_label->setObjectName(QStringLiteral("sectionHint"));
    reopen_button = _button(QStringLiteral("REOPEN"),
                            QStringLiteral("Put the selected performance back into the event log "
                                           "(the log must be empty)."));
    delete_button = _button(QStringLiteral("DELETE"),
                            QStringLiteral("Delete the selected performance from the history."));
    report_button =
        _button(QStringLiteral("REPORT PDF"),
                QStringLiteral("The selected performance's show report as a PDF: save it, email "
                               "it, or both."));
    csv_button = _button(QStringLiteral("EXPORT CSV"),
                         QStringLiteral("The whole history as CSV: save it, email it, or both."));
    plan_button = _button(QStringLiteral("PLAN"),
                          QStringLiteral("The show's plan: each act's and interval's planned "
                                         "length and the curfew, for the performances to come."));
    title_row->addWidget(title);
    title_row->addSpacing(8);
    title_row->addWidget(count_label);
    title_row->addStretch();
    for (QPushButton *button :
         {reopen_button, delete_button, report_button, csv_button, plan_button})
        title_row->addWidget(button);
    root->addLayout(title_row);

    // The performances above the chart; the operator may move the border.
    auto *splitter = new QSplitter(Qt::Vertical, this);
    // Keeps a pane from being dragged down to nothing, where the operator might not find it again.
    splitter->setChildrenCollapsible(false);
    table = new QTableWidget(0, HISTORY_COLUMN_COUNT, splitter);
    table->setObjectName(QStringLiteral("historyTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("DATE"), QStringLiteral("CURTAIN UP"),
                                      QStringLiteral("LATE"), QStringLiteral("ACTS"),
                                      QStringLiteral("INTERVALS"), QStringLiteral("TOTAL RUNNING"),
                                      QStringLiteral("TOTAL PLAYING")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(28);
    QHeaderView *columns = table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for the whole header, which sets the mode of every column and would
    // undo this one. The acts column then takes up the width the others leave.
    columns->setSectionResizeMode(HISTORY_ACTS, QHeaderView::Stretch);
    // Limits how many rows are measured when a column is fitted to its contents, so a long history
    // does not make each fitting slower.
    columns->setResizeContentsPrecision(50);
    auto *lower = new QSplitter(Qt::Horizontal, splitter);
    lower->setChildrenCollapsible(false);
    chart = new HistoryChart(lower);
    details_editor = new PerformanceDetailsEditor(lower);
    lower->addWidget(chart);
    lower->addWidget(details_editor);
    chart->setMinimumWidth(360);
    details_editor->setMinimumWidth(400);
    details_editor->setMaximumWidth(560);
    // Extra width goes to the chart, while the editor keeps its own within the limits of 400 to
    // 560 pixels set above.
    lower->setStretchFactor(0, 1);
    lower->setStretchFactor(1, 0);
    splitter->addWidget(table);
    splitter->addWidget(lower);
    // The indexes follow the order of the addWidget calls: 0 is the table, 1 the chart and editor.
    // Extra height is shared out 3 to 2 between them.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    root->addWidget(splitter, 1);

    // The history's settings.
    auto *settings = new QFrame(this);
    settings->setObjectName(QStringLiteral("settingsFrame"));
    auto *settings_layout = new QHBoxLayout(settings);
    settings_layout->setContentsMargins(12, 10, 12, 10);
    settings_layout->setSpacing(10);
    auto *settings_title = new QLabel(QStringLiteral("SETTINGS"), settings);
    settings_title->setObjectName(QStringLiteral("sectionTitle"));
    curtain_checkbox = new QCheckBox(QStringLiteral("SCHEDULED CURTAIN"), settings);
    curtain_edit = new QTimeEdit(settings);
    curtain_edit->setObjectName(QStringLiteral("historyField"));
    curtain_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    curtain_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // With no scheduled curtain this time merely waits in the disabled field; ticking the box then
    // reports 19:30 unless another time has been put in since.
    curtain_edit->setTime(QTime(19, 30));
    curtain_edit->setEnabled(false);
    hold_spinbox = new QSpinBox(settings);
    deviation_spinbox = new QSpinBox(settings);
    for (QSpinBox *spin : {hold_spinbox, deviation_spinbox}) {
        spin->setObjectName(QStringLiteral("historyField"));
        // The range has to be in place before set_settings puts values in, as a spin box clamps a
        // value to the range it has at that moment.
        spin->setRange(0, MAX_THRESHOLD_S);
        spin->setSuffix(QStringLiteral(" s"));
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setMinimumWidth(72);
    }
    curtain_checkbox->setToolTip(
        QStringLiteral("The curtain time of day the show is scheduled for: each performance "
                       "then says how late it went up."));
    hold_spinbox->setToolTip(
        QStringLiteral("A stop shorter than this, followed by a start, is a hold inside its act, "
                       "not an interval.\nDefault: 300 s (5 minutes)."));
    deviation_spinbox->setToolTip(
        QStringLiteral("An act whose length differs from the run's median by more than this is "
                       "marked in the table and on the chart.\nDefault: 60 s."));
    settings_layout->addWidget(settings_title);
    settings_layout->addSpacing(6);
    settings_layout->addWidget(curtain_checkbox);
    settings_layout->addWidget(curtain_edit);
    settings_layout->addSpacing(10);
    settings_layout->addWidget(field_label(QStringLiteral("HOLD UNDER"), settings));
    settings_layout->addWidget(hold_spinbox);
    settings_layout->addSpacing(10);
    settings_layout->addWidget(
        field_label(QStringLiteral("MARK ACTS OFF THEIR MEDIAN BY"), settings));
    settings_layout->addWidget(deviation_spinbox);
    settings_layout->addStretch();
    root->addWidget(settings);

    // The window's own rules come after the shared sheet, so they win where both match equally
    // well. A style sheet also reaches child widgets, so fields with these object names inside the
    // details editor follow it too.
    setStyleSheet(history_window_style_sheet() + QLatin1String(R"(
QFrame#detailsFrame {
    background-color: #131617;
    border: 1px solid #292e30;
    border-radius: 6px;
}
QLineEdit#historyField, QPlainTextEdit#historyField, QComboBox#historyField {
    background-color: #0f1213;
    color: #d9dfdc;
    border: 1px solid #353b3d;
    border-radius: 4px;
    padding: 4px 6px;
    font-size: 11px;
}
QLineEdit#historyField:disabled, QPlainTextEdit#historyField:disabled,
QComboBox#historyField:disabled {
    color: #68716f;
    background-color: #111415;
}
)"));
    connect(details_editor, &PerformanceDetailsEditor::details_saved, this,
            &HistoryWindow::details_edited);

    connect(table, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::_selection_changed);
    // The report is asked for the selected performance, not for the cell that was clicked; a
    // double click selects its row first, so the two agree.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] {
        if (const auto id = selected_id())
            Q_EMIT report_requested(*id);
    });
    connect(reopen_button, &QPushButton::clicked, this, [this] {
        if (const auto id = selected_id())
            Q_EMIT reopen_requested(*id);
    });
    connect(delete_button, &QPushButton::clicked, this, &HistoryWindow::confirm_delete);
    connect(report_button, &QPushButton::clicked, this, [this] {
        if (const auto id = selected_id())
            Q_EMIT report_requested(*id);
    });
    connect(csv_button, &QPushButton::clicked, this, &HistoryWindow::csv_requested);
    connect(plan_button, &QPushButton::clicked, this, &HistoryWindow::plan_requested);
    // The time field is switched before the edit is reported. When set_settings changes the box
    // its signals are blocked, so this does not run and the field has to be switched there as
    // well.
    connect(curtain_checkbox, &QCheckBox::toggled, this, [this](bool on) {
        curtain_edit->setEnabled(on);
        _settings_field_edited();
    });
    // editingFinished comes on Enter or when the field loses focus, not on each keystroke, so
    // half-typed values are not reported.
    connect(curtain_edit, &QTimeEdit::editingFinished, this,
            &HistoryWindow::_settings_field_edited);
    connect(hold_spinbox, &QSpinBox::editingFinished, this, &HistoryWindow::_settings_field_edited);
    connect(deviation_spinbox, &QSpinBox::editingFinished, this,
            &HistoryWindow::_settings_field_edited);

    set_settings(HistorySettings{});
    // Gives the handlers an overview to read and sets the buttons to their state for an empty
    // history. It also writes the count, which is why the label's text is replaced after it.
    set_overview(std::make_shared<const HistoryOverview>());
    // Until the history has been read: no "0 PERFORMANCES" that is not so.
    count_label->setText(QStringLiteral("READING THE HISTORY…"));
}

QPushButton *HistoryWindow::_button(const QString &text, const QString &tool_tip)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("exportButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(28);
    button->setMinimumWidth(96);
    button->setToolTip(tool_tip);
    return button;
}

// Replaces the overview and refreshes what depends on it. A null pointer becomes an empty
// overview, which keeps _overview non-null for the methods that read it unchecked.
void HistoryWindow::set_overview(std::shared_ptr<const HistoryOverview> overview)
{
    if (!overview)
        overview = std::make_shared<const HistoryOverview>();
    // Read before the table is refilled, since clearing its cells also removes the selection and
    // the ids they hold.
    const std::optional<std::int64_t> selected = selected_id();
    _overview = std::move(overview);
    _fill_table();
    chart->show_overview(*_overview);
    const std::size_t count = _overview->performances.size();
    count_label->setText(count == 1 ? QStringLiteral("1 PERFORMANCE")
                                    : QStringLiteral("%1 PERFORMANCES").arg(count));
    if (selected)
        select_id(*selected);
    // Falls back to the top row when nothing was selected before or when that performance is gone,
    // so a history with rows does not end up without a selection.
    if (!selected_id() && table->rowCount() > 0)
        table->selectRow(0);
    // Called directly because selecting a row sends no signal when there are no rows or when
    // nothing changes, yet the editor and the buttons must still be brought up to date with the
    // new overview.
    _selection_changed();
}

// Rebuilds the rows from the overview in its own order. The table's signals are blocked
// throughout, so the caller has to restore the selection and update what hangs on it.
void HistoryWindow::_fill_table()
{
    // Filled in one go: with the columns fitting their contents, a shown
    // table would otherwise measure them again for every cell put in.
    const QSignalBlocker blocker(table);
    QHeaderView *columns = table->horizontalHeader();
    table->setUpdatesEnabled(false);
    // Interactive sizing measures nothing, so the cells can go in without the columns being
    // refitted; the two calls after the loop bring the normal modes back.
    columns->setSectionResizeMode(QHeaderView::Interactive);
    table->clearContents();
    table->setRowCount(static_cast<int>(_overview->performances.size()));
    const QColor marked_colour = HISTORY_MARKED_COLOUR;
    int row = 0;
    for (const HistoryPerformance &performance : _overview->performances) {
        // Makes a cell in the current row and returns it for further changes. The table owns the
        // item from setItem on, and the row is captured by reference, so the same lambda follows
        // the loop's counter.
        const auto put = [&](int column, const QString &text) {
            auto *item = new QTableWidgetItem(text);
            table->setItem(row, column, item);
            return item;
        };
        // The id sits on the date cell alone, and selected_id and select_id look for it there;
        // moving it means changing both.
        put(HISTORY_DATE, performance.date)
            ->setData(HISTORY_ID_ROLE, QVariant::fromValue(performance.id));
        put(HISTORY_CURTAIN_UP, or_dash(performance.curtain_up));
        QTableWidgetItem *late = put(HISTORY_LATE, or_dash(performance.late_text));
        // Coloured from a full minute on: 59 seconds late stays plain, 60 is coloured, and an
        // early or unknown start is left as it is.
        if (performance.late_seconds && *performance.late_seconds >= 60)
            late->setForeground(QColor(0xf0, 0xc6, 0x6d));
        QTableWidgetItem *acts = put(HISTORY_ACTS, history_stretches_text(performance.acts));
        const bool marked = performance.has_marked_act();
        // Keeps the mark as data too, so it can be read from the cell without judging by colour or
        // font.
        acts->setData(HISTORY_MARKED_ROLE, marked);
        acts->setToolTip(stretches_tool_tip(performance.acts, *_overview, true));
        if (marked) {
            acts->setForeground(marked_colour);
            QFont bold = acts->font();
            bold.setBold(true);
            acts->setFont(bold);
        }
        QTableWidgetItem *intervals =
            put(HISTORY_INTERVALS, history_stretches_text(performance.intervals));
        intervals->setToolTip(stretches_tool_tip(performance.intervals, *_overview, false));
        put(HISTORY_RUNNING, or_dash(performance.running_text));
        put(HISTORY_PLAYING, or_dash(performance.playing_text));
        ++row;
    }
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(HISTORY_ACTS, QHeaderView::Stretch);
    table->setUpdatesEnabled(true);
}

// Takes the settings as the known state and shows them. The signals of the four fields are blocked
// meanwhile, since the checkbox would otherwise report a half-filled set of values as an edit.
void HistoryWindow::set_settings(const HistorySettings &settings)
{
    _settings = settings;
    const QSignalBlocker check(curtain_checkbox);
    const QSignalBlocker time(curtain_edit);
    const QSignalBlocker hold(hold_spinbox);
    const QSignalBlocker deviation(deviation_spinbox);
    curtain_checkbox->setChecked(settings.curtain_time.has_value());
    curtain_edit->setEnabled(settings.curtain_time.has_value());
    // Without a curtain time the field keeps its earlier one, which is what ticking the box will
    // offer again.
    if (settings.curtain_time)
        curtain_edit->setTime(*settings.curtain_time);
    hold_spinbox->setValue(settings.hold_threshold_s);
    deviation_spinbox->setValue(settings.deviation_threshold_s);
}

HistorySettings HistoryWindow::edited_settings() const
{
    HistorySettings settings;
    if (curtain_checkbox->isChecked()) {
        const QTime time = curtain_edit->time();
        // Rebuilt from hours and minutes, the parts the field displays, so hidden seconds cannot
        // make the settings count as changed.
        settings.curtain_time = QTime(time.hour(), time.minute());
    }
    settings.hold_threshold_s = hold_spinbox->value();
    settings.deviation_threshold_s = deviation_spinbox->value();
    return settings;
}

// Leaving a field sends editingFinished even when nothing was altered, so the comparison lets only
// real changes through. The new settings are stored before the signal goes out, so the same values
// are not reported twice.
void HistoryWindow::_settings_field_edited()
{
    const HistorySettings settings = edited_settings();
    if (settings == _settings)
        return;
    _settings = settings;
    Q_EMIT settings_edited(settings);
}

// A selected row yields its cells as separate items, so the date cell is picked out to read the
// id. No selection gives none, which callers must check before acting.
std::optional<std::int64_t> HistoryWindow::selected_id() const
{
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    for (const QTableWidgetItem *item : selected) {
        if (item->column() == HISTORY_DATE)
            return item->data(HISTORY_ID_ROLE).toLongLong();
    }
    return std::nullopt;
}

// An id that is not in the table leaves the selection as it was; set_overview relies on this and
// checks afterwards whether a row got selected.
void HistoryWindow::select_id(std::int64_t id)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, HISTORY_DATE);
        if (item && item->data(HISTORY_ID_ROLE).toLongLong() == id) {
            table->selectRow(row);
            return;
        }
    }
}

// Runs on a selection change and at the end of set_overview, so it must bear being called twice
// for the same performance.
void HistoryWindow::_selection_changed()
{
    // Edits to the performance left are kept, not lost.
    const std::optional<std::int64_t> id = selected_id();
    // Saving has to come before show_performance, which puts another performance into the editor.
    // When the id is the same, as after a refresh, nothing is being left and no save is made.
    if (details_editor->shown_id() != id)
        details_editor->save();
    const HistoryPerformance *shown = nullptr;
    for (const HistoryPerformance &one : _overview->performances) {
        if (id && one.id == *id)
            shown = &one;
    }
    // Gets null when nothing is selected or the id is not in the overview. The pointer leads into
    // the current overview, so it must not be used once that has been replaced.
    details_editor->show_performance(shown);
    const bool selected = id.has_value();
    reopen_button->setEnabled(selected);
    delete_button->setEnabled(selected);
    report_button->setEnabled(selected);
    // The export covers the whole history, so it depends on there being performances and not on a
    // selection.
    csv_button->setEnabled(!_overview->performances.empty());
}

// Asks first and then just sends a signal; the row stays until the owner sets a new overview.
// Without a selection no question appears.
void HistoryWindow::confirm_delete()
{
    const std::optional<std::int64_t> id = selected_id();
    if (!id)
        return;
    const HistoryPerformance *performance = nullptr;
    for (const HistoryPerformance &one : _overview->performances) {
        if (one.id == *id)
            performance = &one;
    }
    if (!performance)
        return;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Delete Performance"));
    box.setText(QStringLiteral("Delete the performance of %1 (curtain up %2) from the show "
                               "history?\n\nIts %3 log rows cannot be brought back.")
                    .arg(performance->date, or_dash(performance->curtain_up))
                    .arg(performance->row_count));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    // Enter on the open question cancels, so deleting takes a deliberate choice.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setStyleSheet(message_box_style_sheet());
    // exec() runs its own event loop, during which a new overview may arrive and the pointer found
    // above go stale. From here on only the copied id is used.
    if (box.exec() == QMessageBox::Yes)
        Q_EMIT delete_requested(*id);
}

} // namespace corvane
