// The show history in the window: a clear keeps the log first, a kept
// performance is reopened into an empty log or deleted, and the history's
// faults are told to the operator. The history library does the work.

#include "app/mainwindow.h"

#include "base/console.h"
#include "history/history_keeper.h"
#include "show/cue_rules.h"
#include "show/kept_performance.h"
#include "show/state_file.h"
#include "ui/style_sheets.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QUuid>

namespace corvane {

void MainWindow::_start_history()
{
    history_settings = read_history_settings(network_settings_path());
    const QString folder = QFileInfo(state_file_path()).absolutePath();
    history = std::make_unique<HistoryKeeper>(folder);
    connect(history.get(), &HistoryKeeper::problem, this, &MainWindow::_history_problem);
    connect(history.get(), &HistoryKeeper::imported, this, [](int count) {
        print_line(QStringLiteral("Show history: %1 waiting performance(s) added").arg(count));
    });
}

void MainWindow::_history_problem(const QString &message)
{
    print_line(QStringLiteral("Show history: ") + message);
    // Told without holding the show: the box waits beside the window.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Show History"), message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setStyleSheet(message_box_style_sheet());
    box->show();
}

KeptPerformance MainWindow::performance_to_keep(const QString &kept_by) const
{
    KeptPerformance performance;
    performance.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    performance.kept_at_ms = _clocks.wall_ms();
    performance.kept_by = kept_by;
    performance.rows = event_records();
    // What a save at this moment would write.
    performance.accumulated_seconds = current_elapsed_seconds();
    performance.total_playing_seconds = current_total_playing_seconds();
    performance.started_since_reset = started_since_reset;
    performance.used_marker_ids = used_marker_ids;
    return performance;
}

void MainWindow::keep_performance_before_clear(const QString &kept_by)
{
    if (!history || _event_log->row_count() == 0)
        return;
    // The state file as last saved holds these rows: the keeper keeps it as
    // the performance's journal until the performance is in the history,
    // before the clear's save replaces it.
    history->keep(performance_to_keep(kept_by), state_file_path());
}

bool MainWindow::reopen_performance(std::int64_t id)
{
    // A tracking backup's show changes only by the link.
    if (tracking)
        return false;
    const auto refuse = [this](const QString &text) {
        show_message_box(QMessageBox::Warning, QStringLiteral("Reopen Performance"), text,
                         QMessageBox::Ok, QMessageBox::Ok);
    };
    const QString not_empty =
        QStringLiteral("The log is not empty. Clear it first (it is kept in the show history), "
                       "then reopen the performance.");
    if (!history)
        return false;
    if (_event_log->row_count() > 0) {
        refuse(not_empty);
        return false;
    }
    history->load(id, this, [this, refuse, not_empty](std::optional<StoredPerformance> stored) {
        if (!stored) {
            refuse(QStringLiteral("The performance could not be read from the show history."));
            return;
        }
        // Rows may have come in (OSC, a cue) while it was read.
        if (_event_log->row_count() > 0) {
            refuse(not_empty);
            return;
        }
        const KeptPerformance &performance = stored->performance;
        timer_running = false;
        start_monotonic.reset();
        accumulated_seconds = performance.accumulated_seconds;
        total_playing_seconds = performance.total_playing_seconds;
        started_since_reset = performance.started_since_reset;
        used_marker_ids = performance.used_marker_ids;
        _event_log->assign(performance.rows);
        set_cue_diagnostics(corvane::cue_diagnostics(performance.rows));
        if (const int rows = _event_log->row_count(); rows > 0)
            _event_log->select(rows - 1, true);
        update_displays();
        update_integration_visual_state();
        _feedback_full_state();
        save_state();
    });
    return true;
}

void MainWindow::delete_performance(std::int64_t id)
{
    if (history)
        history->remove(id);
}

void MainWindow::apply_history_settings(const HistorySettings &settings)
{
    history_settings = settings;
    if (const auto error = write_history_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save the history settings: ") + *error);
}

} // namespace corvane
