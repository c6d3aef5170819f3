/*
 * Edits a show plan as table rows and a curfew field, with the widgets themselves holding the
 * working copy. The constructor reads the settings file and hands the plan to set_plan. Add,
 * Remove, the moves and a CSV import then change the rows, and edited_plan turns the cells back
 * into a ShowPlan when save needs one. Rows enter through insert_row, which silences the table's
 * signals, so code that changes rows calls update_total and update_buttons afterwards. A cell may
 * hold unreadable text while the user works; save rejects it, while the total line only hints at
 * it.
 */
#include "plan_ui/plan_window.h"

#include "base/history_settings.h"
#include "plan/plan_csv.h"
#include "plan/plan_projection.h"
#include "ui/style_sheets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The selectors depend on the object names planSegments and planMessage set in the constructor,
// and on the problem property that show_message sets. Renaming any of them drops the styling
// without an error.
QString plan_window_style_sheet()
{
    return QStringLiteral(R"(
QTableWidget#planSegments {
    background-color: #111415;
    alternate-background-color: #151919;
    color: #e4e9e7;
    gridline-color: #2c3233;
    border: 1px solid #2c3233;
}
QLineEdit {
    background-color: #111415;
    color: #e4e9e7;
    border: 1px solid #414849;
    padding: 2px 4px;
}
QTableWidget#planSegments QComboBox {
    background-color: #1d2122;
    color: #e4e9e7;
    border: 1px solid #343b3c;
    padding: 1px 6px;
}
QTableWidget#planSegments QComboBox QAbstractItemView {
    background-color: #1d2122;
    color: #e4e9e7;
    selection-background-color: #2c3233;
}
QLabel#planMessage[problem="true"] {
    color: #f4a08f;
}
)");
}

} // namespace

PlanWindow::PlanWindow(const QString &settings_path, QWidget *parent)
    : QDialog(parent), _settings_path(settings_path)
{
    setObjectName(QStringLiteral("planWindow"));
    setWindowTitle(QStringLiteral("Plan"));
    // The window's own rules come after the shared ones, so they win where both match with equal
    // weight.
    setStyleSheet(preferences_style_sheet() + plan_window_style_sheet());

    table = new QTableWidget(0, PLAN_COLUMN_COUNT, this);
    table->setObjectName(QStringLiteral("planSegments"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Act / interval"), QStringLiteral("Length")});
    table->horizontalHeader()->setSectionResizeMode(PLAN_NAME, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    table->setToolTip(QStringLiteral("Lengths as mm:ss (65:00) or h:mm:ss (1:05:00)"));

    add_button = new QPushButton(QStringLiteral("Add"), this);
    add_button->setObjectName(QStringLiteral("planAdd"));
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    remove_button->setObjectName(QStringLiteral("planRemove"));
    up_button = new QPushButton(QStringLiteral("Move up"), this);
    up_button->setObjectName(QStringLiteral("planUp"));
    down_button = new QPushButton(QStringLiteral("Move down"), this);
    down_button->setObjectName(QStringLiteral("planDown"));
    import_button = new QPushButton(QStringLiteral("Import CSV\u2026"), this);
    import_button->setObjectName(QStringLiteral("planImport"));
    auto *row_buttons = new QHBoxLayout;
    for (QPushButton *button : {add_button, remove_button, up_button, down_button})
        row_buttons->addWidget(button);
    row_buttons->addStretch(1);
    row_buttons->addWidget(import_button);

    curfew_edit = new QLineEdit(this);
    curfew_edit->setObjectName(QStringLiteral("planCurfew"));
    curfew_edit->setPlaceholderText(QStringLiteral("HH:MM, empty for none"));
    // Five characters are just enough for a full time such as 23:45.
    curfew_edit->setMaxLength(5);
    total_label = new QLabel(this);
    total_label->setObjectName(QStringLiteral("planTotal"));
    auto *curfew_row = new QHBoxLayout;
    curfew_row->addWidget(new QLabel(QStringLiteral("Curfew"), this));
    curfew_row->addWidget(curfew_edit);
    curfew_row->addStretch(1);
    curfew_row->addWidget(total_label);

    message_label = new QLabel(this);
    message_label->setObjectName(QStringLiteral("planMessage"));
    message_label->setWordWrap(true);
    // Messages quote what the user typed and text from reading files. Plain text keeps a "<" in
    // them from being taken as markup, which a label would otherwise try to detect.
    message_label->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    save_button = buttons->button(QDialogButtonBox::Save);
    save_button->setObjectName(QStringLiteral("planSave"));
    close_button = buttons->button(QDialogButtonBox::Close);
    close_button->setObjectName(QStringLiteral("planClose"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table, 1);
    layout->addLayout(row_buttons);
    layout->addLayout(curfew_row);
    layout->addWidget(message_label);
    layout->addWidget(buttons);
    resize(520, 380);

    // Save and Close are wired through their own clicked signals, not the button box's accepted
    // and rejected, so a failed save leaves the dialog open.
    connect(add_button, &QPushButton::clicked, this, &PlanWindow::add_segment);
    connect(remove_button, &QPushButton::clicked, this, &PlanWindow::remove_segment);
    connect(up_button, &QPushButton::clicked, this, [this] { move_segment(-1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_segment(1); });
    connect(import_button, &QPushButton::clicked, this, &PlanWindow::choose_csv);
    connect(save_button, &QPushButton::clicked, this, &PlanWindow::save);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // This catches edits typed into the name and length cells. The act or interval boxes are cell
    // widgets and do not raise it, which is harmless because the kind has no part in the total.
    connect(table, &QTableWidget::itemChanged, this, &PlanWindow::update_total);
    connect(table, &QTableWidget::itemSelectionChanged, this, &PlanWindow::update_buttons);

    const PlanReading reading = read_plan_settings(_settings_path);
    set_plan(reading.plan.value_or(ShowPlan{}));
    if (reading.problem)
        show_message(QStringLiteral("The plan in the settings file was not taken: ") +
                         *reading.problem,
                     true);
}

void PlanWindow::set_plan(const ShowPlan &plan)
{
    // Dropping the rows also deletes their items and combo boxes, so no pointer to them may be
    // kept across this call.
    table->setRowCount(0);
    for (const PlanSegment &segment : plan.segments)
        insert_row(table->rowCount(), segment);
    curfew_edit->setText(curtain_time_text(plan.curfew));
    update_total();
    update_buttons();
}

// Builds a complete row at the given index, pushing later rows down. The caller refreshes the
// total and the buttons, since nothing is signalled from here.
void PlanWindow::insert_row(int row, const PlanSegment &segment)
{
    // Without the block each setItem would raise itemChanged and run update_total on a row that is
    // still half built.
    const QSignalBlocker block(table);
    table->insertRow(row);
    table->setItem(row, PLAN_NAME, new QTableWidgetItem(segment.name));
    auto *length = new QTableWidgetItem(segment_length_text(segment.planned_s));
    length->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(row, PLAN_LENGTH, length);
    // The box is made without a parent because setCellWidget hands it to the table, which deletes
    // it with the row.
    auto *kind = new QComboBox;
    kind->addItem(QStringLiteral("act"));
    kind->addItem(QStringLiteral("interval"));
    // Index 0 means act and 1 means interval. edited_plan, add_segment and move_segment read the
    // same indexes, so the order of the two addItem calls must not change alone.
    kind->setCurrentIndex(segment.kind == SegmentKind::act ? 0 : 1);
    table->setCellWidget(row, PLAN_KIND, kind);
}

QComboBox *PlanWindow::kind_box(int row) const
{
    // Gives null when the cell holds no combo box. Callers check for that: edited_plan and
    // move_segment then fall back to act, and add_segment does not count the row.
    return qobject_cast<QComboBox *>(table->cellWidget(row, PLAN_KIND));
}

std::optional<ShowPlan> PlanWindow::edited_plan(QString *problem) const
{
    // Stores the text only if the caller asked for it and returns the empty result, so each check
    // below can leave in one statement. The first failing row therefore decides the message.
    const auto fail = [problem](const QString &text) -> std::optional<ShowPlan> {
        if (problem)
            *problem = text;
        return std::nullopt;
    };
    ShowPlan plan;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *name_item = table->item(row, PLAN_NAME);
        const QTableWidgetItem *length_item = table->item(row, PLAN_LENGTH);
        const QString name_text = name_item ? name_item->text() : QString();
        const QString length_text = length_item ? length_item->text() : QString();
        // The plan gets the name as plan_segment_name returns it, not the raw cell text. A missing
        // item reads as an empty string and goes through the same check.
        const auto name = plan_segment_name(name_text);
        if (!name)
            return fail(QStringLiteral("Row %1: a name of 1 to %2 characters, without \"|\"")
                            .arg(row + 1)
                            .arg(MAX_SEGMENT_NAME_LENGTH));
        const auto length = parse_segment_length(length_text);
        if (!length)
            return fail(QStringLiteral("Row %1: the length \"%2\" is not mm:ss or h:mm:ss")
                            .arg(row + 1)
                            .arg(length_text.trimmed()));
        const QComboBox *kind = kind_box(row);
        plan.segments.push_back(
            {*name, kind && kind->currentIndex() == 1 ? SegmentKind::interval : SegmentKind::act,
             *length});
    }
    // The count is checked after the rows, so an unreadable row is reported before an excess of
    // segments.
    if (plan.segments.size() > MAX_PLAN_SEGMENTS)
        return fail(QStringLiteral("At most %1 segments").arg(MAX_PLAN_SEGMENTS));
    const QString curfew_text = curfew_edit->text().trimmed();
    // An empty or blank field is valid and leaves the curfew unset. Other text has to parse, or
    // the whole plan is refused.
    if (!curfew_text.isEmpty()) {
        plan.curfew = parse_curtain_time(curfew_text);
        if (!plan.curfew)
            return fail(QStringLiteral("The curfew \"%1\" is not HH:MM").arg(curfew_text));
    }
    return plan;
}

bool PlanWindow::import_csv(const QString &path)
{
    // The file is read completely before the table is touched, which is what lets a failed import
    // leave the rows alone. The curfew field is not changed by an import either.
    const PlanCsvReading reading = read_plan_csv_file(path);
    if (reading.error) {
        show_message(QStringLiteral("Not imported: ") + *reading.error, true);
        return false;
    }
    table->setRowCount(0);
    for (const PlanSegment &segment : reading.segments)
        insert_row(table->rowCount(), segment);
    // Runs once after the loop, because the insertions themselves were silent.
    update_total();
    update_buttons();
    show_message(
        QStringLiteral("Imported %1 segments; Save to keep them.").arg(reading.segments.size()),
        false);
    return true;
}

// Works in the order check, write, announce, close. Each failure returns before the signal, so
// plan_saved is emitted only after write_plan_settings has reported no error.
bool PlanWindow::save()
{
    QString problem;
    const auto plan = edited_plan(&problem);
    if (!plan) {
        show_message(problem, true);
        return false;
    }
    // The returned optional carries the error text; an empty one means the file was written.
    if (const auto error = write_plan_settings(_settings_path, *plan)) {
        show_message(QStringLiteral("Not saved: ") + *error, true);
        return false;
    }
    show_message(QString(), false);
    Q_EMIT plan_saved(*plan);
    accept();
    return true;
}

// Puts a 30 minute act below the current row, or at the end if there is none, and makes it current
// so that repeated presses add rows in sequence.
void PlanWindow::add_segment()
{
    const int current = table->currentRow();
    const int row = current >= 0 ? current + 1 : table->rowCount();
    // The default name comes from the number of act rows, not from their names or the insert
    // position. With act, interval, act in the table the new row is "Act 3", even when inserted
    // after the first.
    int acts = 0;
    for (int i = 0; i < table->rowCount(); ++i) {
        if (const QComboBox *kind = kind_box(i); kind && kind->currentIndex() == 0)
            ++acts;
    }
    insert_row(row, {QStringLiteral("Act %1").arg(acts + 1), SegmentKind::act, 30 * 60});
    table->setCurrentCell(row, PLAN_NAME);
    update_total();
    update_buttons();
}

void PlanWindow::remove_segment()
{
    const int row = table->currentRow();
    if (row < 0)
        return;
    table->removeRow(row);
    // Keeps a row current so Remove can be pressed again. Of four rows, removing row 1 leaves last
    // at 2 and selects row 1, the one that moved up; removing row 3 selects row 2. An emptied
    // table selects nothing.
    if (const int last = table->rowCount() - 1; last >= 0)
        table->setCurrentCell(row < last ? row : last, PLAN_NAME);
    update_total();
    update_buttons();
}

// Moves the current row by taking its contents, removing it and inserting it again, because its
// combo box belongs to the cell and is rebuilt by insert_row. A move past either end does nothing.
void PlanWindow::move_segment(int by)
{
    const int row = table->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= table->rowCount())
        return;
    const QComboBox *kind = kind_box(row);
    // Everything is copied out before removeRow deletes the items and the box. The length of 0 is
    // only a filler, replaced by the typed text below.
    const PlanSegment segment{
        table->item(row, PLAN_NAME) ? table->item(row, PLAN_NAME)->text() : QString(),
        kind && kind->currentIndex() == 1 ? SegmentKind::interval : SegmentKind::act, 0};
    const QString length =
        table->item(row, PLAN_LENGTH) ? table->item(row, PLAN_LENGTH)->text() : QString();
    table->removeRow(row);
    // The target index needs no correction after the removal: moving row 1 down removes it, the
    // old row 2 becomes 1, and inserting at 2 lands just below it.
    insert_row(to, segment);
    // The length as typed, even when it does not read (yet).
    table->item(to, PLAN_LENGTH)->setText(length);
    table->setCurrentCell(to, table->currentColumn() >= 0 ? table->currentColumn() : PLAN_NAME);
    update_total();
    update_buttons();
}

void PlanWindow::choose_csv()
{
    // The chooser is built once and reused, so the connection to import_csv is also made once;
    // connecting on each call would import the file several times.
    if (!import_dialog) {
        import_dialog = new QFileDialog(this, QStringLiteral("Import a plan"), QString(),
                                        QStringLiteral("CSV files (*.csv);;All files (*)"));
        import_dialog->setObjectName(QStringLiteral("planImportDialog"));
        import_dialog->setFileMode(QFileDialog::ExistingFile);
        import_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // The same chooser everywhere, styled as the window is.
        import_dialog->setOption(QFileDialog::DontUseNativeDialog);
        connect(import_dialog, &QFileDialog::fileSelected, this,
                [this](const QString &path) { import_csv(path); });
    }
    // Returns at once instead of waiting for the choice. The result arrives later through
    // fileSelected, and cancelling changes nothing.
    import_dialog->open();
}

void PlanWindow::update_total()
{
    // Sums only the lengths that parse. With 65:00 and an unreadable cell the total is 3900
    // seconds, and the suffix tells the user that a row is left out.
    std::int64_t total = 0;
    bool all = true;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, PLAN_LENGTH);
        const auto length = item ? parse_segment_length(item->text()) : std::nullopt;
        if (length)
            total += *length;
        else
            all = false;
    }
    total_label->setText(table->rowCount() == 0
                             ? QStringLiteral("No segments")
                             : QStringLiteral("Total %1%2")
                                   .arg(duration_text(total),
                                        all ? QString() : QStringLiteral(", a length to fix")));
}

void PlanWindow::update_buttons()
{
    const int row = table->currentRow();
    // A current row can remain after its selection is cleared, so both are required. Only the name
    // and length cells have items to be found here.
    const bool selected = row >= 0 && !table->selectedItems().isEmpty();
    remove_button->setEnabled(selected);
    up_button->setEnabled(selected && row > 0);
    down_button->setEnabled(selected && row + 1 < table->rowCount());
}

void PlanWindow::show_message(const QString &text, bool problem)
{
    message_label->setText(text);
    message_label->setProperty("problem", problem);
    // A style sheet rule on a property is not evaluated again when the property changes. Unpolish
    // and polish force it, otherwise the colour of the previous message would stay.
    message_label->style()->unpolish(message_label);
    message_label->style()->polish(message_label);
}

} // namespace corvane
