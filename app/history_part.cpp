/*
 * Connects the main window to the stored show history: a clear turns the log into a kept
 * performance, and requests from the history window reopen, delete or export one. For viewing,
 * rows go from the keeper into a shared snapshot, through the overview maker, and come back as the
 * overview that the window and other listeners receive. Reads answer through callbacks, so state
 * checked before a read is checked again after it. The settings shape both the schedule stored
 * with a performance and the overview, and a reopened performance's key is held until the next
 * clear hands it to the keeper.
 */
#include "app/history_part.h"

#include "app/hand_out.h"
#include "app/history_overview_maker.h"
#include "app/mainwindow.h"
#include "base/console.h"
#include "base/network_settings.h"
#include "history/history_keeper.h"
#include "history_ui/history_window.h"
#include "plan/show_plan.h"
#include "report/history_csv.h"
#include "report/performance_report.h"
#include "show/csv_export.h"
#include "show/performance_timings.h"
#include "show/state_file.h"
#include "ui/preferences_dialog.h"
#include "ui/style_sheets.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShortcut>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// Runs an action when the watched widget is clicked with the left button.
class ClickAction final : public QObject
{
public:
    // The watched widget becomes the parent, so the filter lives exactly as long as the widget and
    // callers need not keep a pointer to it.
    ClickAction(QWidget *watched, std::function<void()> action)
        : QObject(watched), _action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    // Returning true ends the event here, so the widget itself does not see the left button's
    // release. Everything else, presses included, passes through the base class.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            _action();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _action;
};

const QString HISTORY_MAIL_BODY = QStringLiteral("Corvane show history attached.");

} // namespace

HistoryPart::HistoryPart(MainWindow &window) : QObject(&window), _window(window)
{
    history_settings = read_history_settings(network_settings_path());
    // The keeper works in the state file's folder, taken as an absolute path so that a later
    // change of working directory does not matter.
    const QString folder = QFileInfo(state_file_path()).absolutePath();
    history = std::make_unique<HistoryKeeper>(folder);
    connect(history.get(), &HistoryKeeper::problem, this, &HistoryPart::_history_problem);
    connect(history.get(), &HistoryKeeper::held_kept, this, [this](const QString &message) {
        print_line(QStringLiteral("Show history: ") + message);
        _tell(QMessageBox::Information, message);
    });
    // Printed only: unlike the two signals above, an import opens no box.
    connect(history.get(), &HistoryKeeper::imported, this, [](int count) {
        print_line(QStringLiteral("Show history: %1 waiting performance(s) added").arg(count));
    });

    // The log's "SHOW HISTORY" hint opens the history window: same text,
    // same place.
    history_hint = new QLabel(QStringLiteral("SHOW HISTORY"), &window);
    history_hint->setObjectName(QStringLiteral("sectionHint"));
    history_hint->setCursor(Qt::PointingHandCursor);
    history_hint->setToolTip(QStringLiteral(
        "Every performance kept by CLEAR: open the show history.\nShortcut: Ctrl+H."));
    new ClickAction(history_hint, [this] { open_history_window(); });
    window.add_widget(WindowPlace::log_header, history_hint);
    history_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), &window);
    history_shortcut->setContext(Qt::WindowShortcut);
    // Without this, holding Ctrl+H would call open_history_window over and over, and each call
    // starts another read of the whole history.
    history_shortcut->setAutoRepeat(false);
    connect(history_shortcut, &QShortcut::activated, this, &HistoryPart::open_history_window);

    _overview_maker = new HistoryOverviewMaker(this);
    connect(_overview_maker, &HistoryOverviewMaker::made, this,
            &HistoryPart::_history_overview_made);
    // This is how the view follows the store: the methods that keep, delete or edit details do not
    // refresh it themselves.
    connect(history.get(), &HistoryKeeper::changed, this, &HistoryPart::refresh_history_view);

    // The slot reads the rows from the window while the signal is being emitted, so the signal has
    // to come before the log is emptied.
    connect(&window, &MainWindow::clearing, this, &HistoryPart::keep_performance_before_clear);
    // Tests the same condition as keep_performance_before_clear, so the note appears only when the
    // clear will hand something to the keeper.
    connect(&window, &MainWindow::clear_question_notes, this, [this](QStringList &notes) {
        if (history && _window.row_count() > 0)
            notes.append(KEPT_IN_HISTORY_NOTE);
    });
    // The seed is filled through the reference during the emit. _preferences_saved later compares
    // the dialog's value with the same setting.
    connect(&window, &MainWindow::preferences_seeding, this,
            [this](PreferencesSeed &seed) { seed.curtain_time = history_settings.curtain_time; });
    connect(&window, &MainWindow::preferences_saved, this, &HistoryPart::_preferences_saved);
}

// reset() nulls the pointer before it deletes the keeper, so a slot called while the keeper
// finishes finds `history` empty and takes its early return.
HistoryPart::~HistoryPart()
{
    // What was handed to the history is written before it goes.
    history.reset();
}

void HistoryPart::set_clock_record(std::function<KeptClockRecord()> record)
{
    _clock_record = std::move(record);
}

// The function is asked anew on each refresh. A change in its answer triggers nothing by itself;
// the next refresh_history_view picks it up.
void HistoryPart::set_watched_elsewhere(std::function<bool()> watched)
{
    _watched_elsewhere = std::move(watched);
}

void HistoryPart::_history_problem(const QString &message)
{
    print_line(QStringLiteral("Show history: ") + message);
    _tell(QMessageBox::Warning, message);
}

void HistoryPart::_tell(QMessageBox::Icon icon, const QString &message)
{
    // Told without holding the show: the box waits over the log, clear of
    // the clocks and the transport strip.
    auto *box =
        new QMessageBox(icon, QStringLiteral("Show History"), message, QMessageBox::Ok, &_window);
    // No pointer to the box is kept, so closing it has to free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setStyleSheet(message_box_style_sheet());
    box->show();
    // Placed after show(), when the box has its laid-out size. For a hidden window the position on
    // screen would mean nothing, so the box stays where the platform put it.
    if (_window.isVisible()) {
        const QPoint below_strip =
            _window.transport_frame->mapToGlobal(QPoint(0, _window.transport_frame->height() + 8));
        const QRect frame = _window.frameGeometry();
        // Centred across the frame: a 1000 wide frame and a 400 wide box give an offset of 300. A
        // box wider than the frame would give a negative offset, which max() turns into 0, so its
        // left edge stays level with the frame's.
        box->move(frame.left() + std::max(0, (frame.width() - box->width()) / 2), below_strip.y());
    }
}

// Gathers a snapshot by value, so the record stays whole when the window's rows and stopwatch are
// reset afterwards. It changes nothing in the window.
KeptPerformance HistoryPart::performance_to_keep(const QString &kept_by) const
{
    KeptPerformance performance;
    // A fresh key each time, even for a reopened log; the link to the earlier performance travels
    // separately, as _reopened_key.
    performance.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    performance.kept_at_ms = _window.clocks().wall_ms();
    performance.kept_by = kept_by;
    performance.rows = _window.event_records();
    // What a save at this moment would write.
    performance.accumulated_seconds = _window.current_elapsed_seconds();
    performance.total_playing_seconds = _window.current_total_playing_seconds();
    performance.started_since_reset = _window.started_since_reset;
    performance.used_marker_ids = _window.used_marker_ids;
    // A clear while it runs ends the last act at the clear.
    performance.stopwatch_running = _window.timer_running;
    // What it is timed against from now on, whatever the settings become.
    performance.schedule = kept_schedule(history_settings);
    // The plan it was played to, and how its clock was checked.
    const PlanReading plan = read_plan_settings(network_settings_path());
    // A plan that is missing or has nothing in it leaves the field unset rather than storing an
    // empty plan.
    if (plan.plan && !plan.plan->empty())
        performance.plan = kept_plan(*plan.plan);
    if (_clock_record)
        performance.clock = _clock_record();
    return performance;
}

// Handing over _reopened_key also empties it in the same step, so only the first clear after a
// reopen replaces the stored performance. The next one is kept as new.
void HistoryPart::keep_performance_before_clear(const QString &kept_by)
{
    if (!history || _window.row_count() == 0)
        return;
    // The state file as last saved holds these rows: the keeper keeps it as
    // the performance's journal until the performance is in the history,
    // before the clear's save replaces it.
    // A log reopened from the history replaces that performance rather than
    // keeping it twice.
    history->keep(performance_to_keep(kept_by), state_file_path(),
                  std::exchange(_reopened_key, QString()));
}

// True means that the read was started, not that the log is filled: the rows arrive in the
// callback, which can still refuse with a box of its own. A held show or an absent keeper gives
// false without a box.
bool HistoryPart::reopen_performance(std::int64_t id)
{
    // A held show changes only by the one who holds it.
    if (_window.show_held())
        return false;
    // Captures only `this` and is copied into the callback along with the text, since both are
    // needed after this method has returned.
    const auto refuse = [this](const QString &text) {
        _window.show_message_box(QMessageBox::Warning, QStringLiteral("Reopen Performance"), text,
                                 QMessageBox::Ok, QMessageBox::Ok);
    };
    const QString not_empty =
        QStringLiteral("The log is not empty. Clear it first (it is kept in the show history), "
                       "then reopen the performance.");
    if (!history)
        return false;
    if (_window.row_count() > 0) {
        refuse(not_empty);
        return false;
    }
    history->load(id, this, [this, refuse, not_empty](std::optional<StoredPerformance> stored) {
        if (!stored) {
            refuse(QStringLiteral("The performance could not be read from the show history."));
            return;
        }
        // Rows may have come in (OSC, a cue) while it was read.
        if (_window.row_count() > 0) {
            refuse(not_empty);
            return;
        }
        const KeptPerformance &performance = stored->performance;
        // Set only once both checks have passed. Earlier, a refused reopen would tie the rows
        // already in the log to the stored performance, and their clear would replace it.
        _reopened_key = HistoryKeeper::reopen_key(*stored);
        ShowEdit edit;
        edit.rows = ShowEdit::Rows::replace_all;
        edit.events = performance.rows;
        edit.used_marker_ids = performance.used_marker_ids;
        // The kept stopwatch_running is deliberately not passed on: the first value is a fixed
        // false. A performance kept while running at 5400 accumulated seconds goes in with 5400.
        edit.stopwatch =
            StopwatchValues{false, std::nullopt, performance.accumulated_seconds,
                            performance.total_playing_seconds, performance.started_since_reset};
        // Its stop was long ago: no interval from it.
        edit.whole_show = true;
        edit.full_state = true;
        _window.apply_edit(edit);
    });
    return true;
}

void HistoryPart::delete_performance(std::int64_t id)
{
    if (history)
        history->remove(id);
}

// The new settings take effect in memory before the write, so a failed write is printed and they
// still hold for this run. The signal goes out either way. The overview is not remade here;
// _history_settings_edited does that.
void HistoryPart::apply_history_settings(const HistorySettings &settings)
{
    history_settings = settings;
    if (const auto error = write_history_settings(network_settings_path(), settings))
        print_line(QStringLiteral("Could not save the history settings: ") + *error);
    Q_EMIT settings_changed(history_settings);
}

void HistoryPart::_preferences_saved(PreferencesDialog *dialog)
{
    // Saving other preferences ends here, without rewriting the history settings or remaking the
    // overview.
    if (dialog->curtain_time_value() == history_settings.curtain_time)
        return;
    HistorySettings settings = history_settings;
    settings.curtain_time = dialog->curtain_time_value();
    _history_settings_edited(settings);
    // _history_settings_edited does not update the window, because its usual caller is the window
    // itself. This edit came from elsewhere, so the window has to be told.
    if (history_window)
        history_window->set_settings(history_settings);
}

// Decides whether rows are read and held at all. A window that exists but is hidden does not
// count, nor does a watcher function that was never set.
bool HistoryPart::_history_view_wanted() const
{
    return (history_window && history_window->isVisible()) ||
           (_watched_elsewhere && _watched_elsewhere());
}

void HistoryPart::open_history_window()
{
    // Closing deletes the window, so the pointer must read null afterwards for this test to build
    // a new one. While it is open, the same window is only brought forward.
    if (!history_window) {
        history_window = new HistoryWindow(&_window);
        // Closed, it goes, and with it the rows it showed.
        history_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(history_window, &HistoryWindow::reopen_requested, this, [this](std::int64_t id) {
            // On true the main window comes forward at once, before the rows have been read. On an
            // immediate refusal the focus is not moved here.
            if (reopen_performance(id)) {
                _window.raise();
                _window.activateWindow();
            }
        });
        connect(history_window, &HistoryWindow::delete_requested, this,
                [this](std::int64_t id) { delete_performance(id); });
        connect(history_window, &HistoryWindow::report_requested, this,
                &HistoryPart::export_performance_report);
        connect(history_window, &HistoryWindow::csv_requested, this,
                &HistoryPart::export_history_csv);
        connect(history_window, &HistoryWindow::plan_requested, this, &HistoryPart::plan_requested);
        connect(history_window, &HistoryWindow::settings_edited, this,
                &HistoryPart::_history_settings_edited);
        connect(history_window, &HistoryWindow::details_edited, this,
                [this](std::int64_t id, const PerformanceDetails &details) {
                    if (history)
                        history->set_details(id, details);
                });
        history_window->set_settings(history_settings);
        // Shows the last overview straight away, so the window is not blank while the read below
        // is under way.
        if (_history_overview)
            history_window->set_overview(_history_overview);
    }
    history_window->show();
    history_window->raise();
    history_window->activateWindow();
    // Has to follow show(): _history_view_wanted looks at isVisible(), and before that this call
    // could drop the snapshot and read nothing.
    refresh_history_view();
}

void HistoryPart::refresh_history_view()
{
    if (!history || !_history_view_wanted()) {
        // Nobody looks: the rows read last time need not be kept.
        _history_performances.reset();
        return;
    }
    // Numbers the reads so that only the latest counts. If reads 4 and 5 are both under way, the
    // counter stands at 5 and the answer to read 4 is dropped, whichever arrives first.
    const std::uint64_t read = ++_history_reads;
    history->load_all(this, [this, read](std::vector<StoredPerformance> performances) {
        if (read != _history_reads)
            return;
        // A const vector behind a shared pointer lets the maker's thread go on reading it while a
        // later refresh puts another in its place here.
        _history_performances =
            std::make_shared<const std::vector<StoredPerformance>>(std::move(performances));
        _show_history();
    });
}

// Works from the rows already in memory, without a new read. When nobody is looking there is no
// snapshot and nothing is made.
void HistoryPart::_show_history()
{
    if (_history_performances && _overview_maker)
        _overview_maker->make(_history_performances, history_settings);
}

void HistoryPart::_history_overview_made(std::shared_ptr<const HistoryOverview> overview)
{
    // Kept after the history window closes: it fills the next window opened and is what
    // export_history_csv writes.
    _history_overview = std::move(overview);
    if (history_window)
        history_window->set_overview(_history_overview);
    Q_EMIT overview_made(_history_overview);
}

// Settings change what is worked out from the rows, not the rows themselves, so the snapshot is
// reused instead of loading again.
void HistoryPart::_history_settings_edited(const HistorySettings &settings)
{
    apply_history_settings(settings);
    _show_history();
}

void HistoryPart::export_performance_report(std::int64_t id)
{
    const auto hand_out = [this](const StoredPerformance &stored) {
        // Built before any box opens. hand_out_file runs event loops, in which a refresh may
        // replace the snapshot that `stored` refers to, so the functions below hold their own copy
        // of the report.
        const PerformanceReport report =
            performance_report(stored, history_settings, _window.clocks().wall_ms());
        HandOut file;
        file.title = QStringLiteral("Show Report");
        file.suggested_name = [date_ms = report.date_ms] {
            return performance_report_file_name(date_ms);
        };
        file.filter = QStringLiteral("PDF Files (*.pdf)");
        file.with_suffix = with_pdf_suffix;
        file.write = [report](const QString &path) {
            return write_performance_report_pdf(path, report);
        };
        file.failure_title = QStringLiteral("Report Failed");
        file.failure_text = QStringLiteral("The show report could not be created.");
        file.subject = [report] { return report_mail_subject(report); };
        file.body = REPORT_MAIL_BODY;
        // The parent is looked up when the hand-out begins, because the history window may have
        // closed while the performance was loading. The casts give both branches of the choice one
        // type.
        hand_out_file(file, _window.hand_out_context(history_window
                                                         ? static_cast<QWidget *>(history_window)
                                                         : static_cast<QWidget *>(&_window)));
    };
    // The snapshot is searched first, which spares a read; the keeper is asked only if the id is
    // not in it.
    if (_history_performances) {
        for (const StoredPerformance &stored : *_history_performances) {
            if (stored.summary.id == id) {
                hand_out(stored);
                // Leaving at once matters: the vector being looped over may have been replaced
                // while the boxes were open.
                return;
            }
        }
    }
    if (history) {
        history->load(id, this, [hand_out](std::optional<StoredPerformance> stored) {
            if (stored)
                hand_out(*stored);
        });
    }
}

void HistoryPart::export_history_csv()
{
    // Holds on to one overview for the whole hand-out, so one arriving while the save dialog is
    // open does not change what is written. With none made yet, an empty overview is exported.
    const std::shared_ptr<const HistoryOverview> overview =
        _history_overview ? _history_overview : std::make_shared<const HistoryOverview>();
    HandOut file;
    file.title = QStringLiteral("Export Show History");
    file.suggested_name = [this] {
        return history_csv_file_name(QDateTime::fromMSecsSinceEpoch(_window.clocks().wall_ms()));
    };
    file.filter = QStringLiteral("CSV Files (*.csv)");
    file.with_suffix = with_csv_suffix;
    file.write = [overview](const QString &path) {
        return write_event_log_csv_file(path, history_csv(*overview));
    };
    file.failure_title = QStringLiteral("Export Failed");
    file.failure_text = QStringLiteral("The show history could not be created.");
    // The clock is read when the subject is asked for, after the write, so its minute can be later
    // than the time used for the suggested name.
    file.subject = [this] {
        return QStringLiteral("Corvane Show History - ") +
               QDateTime::fromMSecsSinceEpoch(_window.clocks().wall_ms())
                   .toLocalTime()
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    file.body = HISTORY_MAIL_BODY;
    // The returned path is not needed: failures have already been shown in their own boxes.
    hand_out_file(file,
                  _window.hand_out_context(history_window ? static_cast<QWidget *>(history_window)
                                                          : static_cast<QWidget *>(&_window)));
}

} // namespace corvane
