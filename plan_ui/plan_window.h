#pragma once

// The Plan window: the plan's segments in a table (name, act or interval,
// planned length), to add, remove and move up and down; the curfew; a plan
// imported from a CSV file; and Save, which writes the [plan] group of the
// settings file and reports the plan saved. The scheduled curtain is the
// history's setting and is edited there.

#include "plan/show_plan.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace corvane {

// The table's columns.
enum PlanColumn { PLAN_NAME, PLAN_KIND, PLAN_LENGTH, PLAN_COLUMN_COUNT };

class PlanWindow : public QDialog
{
    Q_OBJECT
public:
    // Opens on the plan in the settings file at `settings_path` (the
    // network settings file); a plan there that was not taken is named in
    // the message line and the table starts empty.
    explicit PlanWindow(const QString &settings_path, QWidget *parent = nullptr);

    // Puts the plan into the table and the curfew field.
    void set_plan(const ShowPlan &plan);
    // The plan as the table and the field hold it; none, with the first
    // problem in `problem` ("row 2: ..."), when a row or the curfew cannot be
    // read.
    std::optional<ShowPlan> edited_plan(QString *problem = nullptr) const;

    // Reads the CSV file at `path` into the table, replacing its rows; on an
    // error the table stays as it was and the message names the line.
    // Returns whether the file was taken.
    bool import_csv(const QString &path);
    // Writes the edited plan to the settings file and closes; on a problem
    // the window stays open with it in the message line. Returns whether it
    // was written.
    bool save();

    // --- Widgets (the tests read and press them) ----------------------------
    QTableWidget *table = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *up_button = nullptr;
    QPushButton *down_button = nullptr;
    QLineEdit *curfew_edit = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *close_button = nullptr;
    QLabel *total_label = nullptr;
    QLabel *message_label = nullptr;
    // The file chooser of "Import CSV…", made when first asked for.
    QFileDialog *import_dialog = nullptr;

Q_SIGNALS:
    // The plan was written to the settings file.
    void plan_saved(const corvane::ShowPlan &plan);

private:
    void insert_row(int row, const PlanSegment &segment);
    QComboBox *kind_box(int row) const;
    void add_segment();
    void remove_segment();
    void move_segment(int by);
    void choose_csv();
    void update_total();
    void update_buttons();
    void show_message(const QString &text, bool problem);

    QString _settings_path;
};

} // namespace corvane
