#pragma once

// The one window of the program and the hub of the show: it owns the
// stopwatch, the event log (the table is the log's only store), the
// integration settings, the cue diagnostics, the OSC receiver and the QLab
// subscription, and saves the whole state file after every change.
//
// Everything beyond that is a part of its own (app/parts.h) that talks to
// the window only through the face below: the window's commands, the show
// as a snapshot with signals when it changes, and places for a part's
// widgets. docs/ARCHITECTURE.md says how to add one.

#include "app/event_table.h"
#include "app/hand_out.h"
#include "base/clocks.h"
#include "base/countdown_settings.h"
#include "base/network_settings.h"
#include "base/paced_queue.h"
#include "base/settings.h"
#include "mail/email_service.h"
#include "osc/osc_receiver.h"
#include "show/clock_text.h"
#include "show/countdown_rules.h"
#include "show/cue_rules.h"
#include "show/event_record.h"
#include "show/marker_rules.h"
#include "show/show_edit.h"
#include "show/show_snapshot.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTime>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;

namespace corvane {

// How long OSC commands may hold the window in one go before it repaints and
// looks at its timers and input again: one frame.
inline constexpr std::chrono::milliseconds OSC_COMMAND_BUDGET{16};

class DigitalClockPanel;
class MainWindow;
class OSCReceiver;
class OSCSignals;
class PreferencesDialog;
class QLabSubscriptionManager;
class RowTextCache;
class SnapshotLogRows;
struct ShowTotals;

// Stand-ins for what would otherwise wait on the operator or leave the
// program; the running program leaves them empty. A hook that answers none
// leaves the question to the real dialog or handoff.
struct WindowHooks
{
    // Answers the save dialog instead of showing it (empty text: cancelled).
    std::function<std::optional<QString>(const QString &suggested_name)> save_dialog_answer;
    // Stands in for the mail handoff call.
    std::function<std::optional<MailResult>(const QString &path, const QStringList &recipients,
                                            const QString &subject, const QString &body)>
        mail_handoff;
    // Makes the parts beyond the window (none given: the program's own,
    // install_program_parts in app/parts.h).
    std::function<void(MainWindow &)> install_parts;
};

// Where a part may put its widgets, top to bottom.
enum class WindowPlace {
    // Between the title and the wall clock (a banner).
    above_clocks,
    // Between the show clock and the transport strip (a strip).
    below_clocks,
    // In the log's title row, left of EXPORT CSV (a button or a hint).
    log_header,
    // In the control strip, a line under the receiver's and the cue
    // inputs' status lines (a badge).
    status_lines,
};

// What the preferences dialog starts with beyond the window's own settings;
// each part fills in its own before the dialog is made.
struct PreferencesSeed
{
    NetworkSettings network;
    CountdownSettings countdowns;
    std::optional<QTime> curtain_time;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(Clocks clocks = Clocks::system(), WindowHooks hooks = {},
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- Stopwatch and log -------------------------------------------------
    void update_displays();
    double current_elapsed_seconds() const;
    double current_total_playing_seconds() const;
    void start_timer();
    void stop_timer();
    void reset_timer();
    void drop_local_marker();
    void handle_osc_mark(const QString &sender_ip, const QVariantList &arguments);
    std::int64_t next_marker_id(std::optional<std::int64_t> start_after = std::nullopt) const;
    QTableWidgetItem *make_source_item(const QVariant &event_source) const;
    void add_event(const QString &event_name, std::optional<std::int64_t> marker_id = std::nullopt,
                   std::optional<QString> clock_time = std::nullopt,
                   std::optional<QString> timer_time = std::nullopt,
                   std::optional<QString> event_kind = std::nullopt,
                   std::optional<std::int64_t> event_timestamp_ms = std::nullopt,
                   std::optional<double> timer_seconds = std::nullopt,
                   std::optional<double> total_playing_seconds = std::nullopt,
                   std::optional<QString> event_source = std::nullopt,
                   std::optional<QString> external_id = std::nullopt);
    void event_editor_opened();
    void event_editor_closed();
    void event_item_changed(QTableWidgetItem *item);
    void delete_selected_event();
    void confirm_clear_show();
    void clear_show_from_osc();
    void clear_show();
    void handle_space_shortcut();
    void handle_escape_shortcut();

    // --- Window ------------------------------------------------------------
    QPushButton *make_button(const QString &text, const QString &object_name,
                             const std::function<void()> &callback);
    void opacity_changed(int value);
    void always_on_top_changed(bool enabled);
    QMessageBox::StandardButton show_message_box(QMessageBox::Icon icon, const QString &title,
                                                 const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button,
                                                 const QString &details = {});
    void apply_styles();

    // --- State file ----------------------------------------------------------
    void save_state();
    void load_state();
    EventRecords event_records() const;
    EventRecord event_record(int row) const;
    // A row's Event cell alone: its text and kind, without the rest of the
    // row (cheap enough to look through a long log).
    EventRecord event_head(int row) const;
    int row_count() const;
    // The log's last row the stopwatch logged (a Start, Resume, Stop or
    // Reset), whole; none when it has none.
    std::optional<EventRecord> last_stopwatch_record() const;

    // --- OSC receiver supervision -------------------------------------------
    void start_osc_receiver();
    void osc_port_changed();
    void osc_arm_changed(bool armed);
    void check_osc_health();
    void update_osc_visual_state();

    // --- Cue inputs ------------------------------------------------------------
    void handle_qlab_go(const QString &source_ip, const QString &cue_number);
    void handle_eos_cue_fire(const QString &source_ip, const QString &cue_list,
                             const QString &cue_id);
    void add_external_marker(const QString &source, const QString &external_id,
                             const QString &display_name);
    void rebuild_auto_marker_diagnostics();
    void apply_integration_settings();
    void refresh_integrations();
    void update_integration_visual_state();

    // --- Export ------------------------------------------------------------------
    void export_event_log_csv();
    std::optional<QString> choose_export_action();
    QString email_export_cache_path(const QString &file_name);
    std::optional<QString> write_event_log_csv(const QString &path);
    // What handing a file out needs from the window, its boxes over `parent`.
    HandOutContext hand_out_context(QWidget *parent);

    // --- Preferences ---------------------------------------------------------
    IntegrationSettings integration_settings_dict() const;
    void open_preferences();
    void _apply_preferences_dialog(PreferencesDialog *dialog);
    void _preferences_closed(PreferencesDialog *dialog);
    // Moves a new dialog clear of the transport strip when the screen has
    // room (beside the window, else below or above the strip).
    void _place_preferences(PreferencesDialog *dialog);

    // --- The face the parts use --------------------------------------------------
    // The show's clocks: the monotonic clock of the stopwatch, and the wall
    // clock of every time of day the window shows and logs.
    const Clocks &clocks() const { return _clocks; }
    // The show's time of day runs `offset_ms` from this machine's clock (a
    // backup that took over keeps the main's times): every time of day the
    // window reads from now on, the clocks' above too.
    void set_wall_offset_ms(std::int64_t offset_ms);
    std::int64_t wall_offset_ms() const;
    // The wall clock's text at `wall_ms` (formatted once per second).
    QString wall_clock_text(qint64 wall_ms) const;
    // Puts a part's widget in one of the window's places, after those
    // already there.
    void add_widget(WindowPlace place, QWidget *widget);
    // The window owns the part from now on and deletes it first when it goes
    // (parts in the reverse order of their making).
    void adopt_part(QObject *part);
    // Runs `handler` with the arguments of one of the receiver's signals, on
    // this thread and in order with every other OSC command (a flood is
    // worked off a frame's worth at a time).
    template <typename Signal, typename Handler> void deliver_osc(Signal signal, Handler handler)
    {
        connect(
            osc_signals, signal, osc_commands,
            [queue = osc_commands, handler](const auto &...arguments) {
                queue->run_or_post([handler, arguments...] { handler(arguments...); });
            },
            Qt::DirectConnection);
    }
    // Holds the show: while held, the buttons, keys, OSC commands and cue
    // inputs change nothing, the log cannot be renamed and there is no QLab
    // subscription; only apply_edit changes the show.
    void set_show_held(bool held);
    bool show_held() const { return _held; }
    // Applies a change made outside the window, then saves.
    void apply_edit(const ShowEdit &edit);
    // Whether the show has started since the log was last cleared.
    bool show_started() const;
    // The show as it stands now: the stopwatch, the last rows, the totals and
    // the log as the pages get it.
    std::shared_ptr<const ShowSnapshot> show_snapshot() const;
    // The same, for a part to add its own fields to before it shares it.
    ShowSnapshot snapshot_now() const;
    // The show's totals as the export gives them.
    ShowTotals show_totals() const;
    // The totals as they stand at `at_ms` while the stopwatch runs (none
    // while it stands: the rows' totals hold then).
    std::optional<LiveTotals> live_totals(const ShowTotals &totals, qint64 at_ms) const;
    // Every row's text as a save writes it into the state file.
    std::vector<std::string> state_row_texts() const;
    // The preferences dialog while it is open.
    PreferencesDialog *open_preferences_dialog() const;

    // --- Stopwatch state -----------------------------------------------------
    bool timer_running = false;
    std::optional<double> start_monotonic;
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
    MarkerIdSet used_marker_ids;

    // --- Integration settings ------------------------------------------------
    bool qlab_enabled = false;
    bool eos_enabled = false;
    bool auto_markers_running_only = true;
    QString qlab_ip = QStringLiteral("127.0.0.1");
    int qlab_port = DEFAULT_QLAB_PORT;
    QString eos_ip;
    bool eos_include_cue_list = false;
    QStringList email_distribution;

    // --- Cue diagnostics ---------------------------------------------------------
    std::optional<double> eos_session_last_rx_epoch;
    std::int64_t auto_marker_count = 0;
    std::optional<double> auto_marker_last_epoch;
    QString auto_marker_last_id;
    QString auto_marker_last_source;

    // --- Owned parts ---------------------------------------------------------------
    OSCSignals *osc_signals = nullptr;
    // The OSC commands on their way to their handlers (see the constructor).
    PacedQueue *osc_commands = nullptr;
    std::unique_ptr<OSCReceiver> osc_receiver;
    std::unique_ptr<QLabSubscriptionManager> qlab_subscription;
    bool _closing = false;
    double _last_osc_recovery_attempt = 0.0;
    QTimer *display_timer = nullptr;
    QTimer *osc_health_timer = nullptr;
    QTimer *integration_refresh_timer = nullptr;
    QPointer<PreferencesDialog> preferences_dialog;

    // --- Widgets -------------------------------------------------------------------
    DigitalClockPanel *wall_clock = nullptr;
    DigitalClockPanel *show_clock = nullptr;
    QPushButton *start_button = nullptr;
    QPushButton *stop_button = nullptr;
    QPushButton *mark_button = nullptr;
    QPushButton *reset_button = nullptr;
    QPushButton *clear_button = nullptr;
    // The strip of the five show buttons, which the preferences dialog
    // opens clear of.
    QFrame *transport_frame = nullptr;
    QPushButton *export_button = nullptr;
    QTableWidget *event_table = nullptr;
    QPushButton *preferences_button = nullptr;
    QLabel *osc_status_label = nullptr;
    QLabel *integration_status_label = nullptr;
    QCheckBox *osc_armed_checkbox = nullptr;
    QSpinBox *osc_port_spinbox = nullptr;
    QCheckBox *always_on_top_checkbox = nullptr;
    QSlider *opacity_slider = nullptr;
    QLabel *opacity_value_label = nullptr;
    QShortcut *space_shortcut = nullptr;
    QShortcut *escape_shortcut = nullptr;
    QShortcut *backspace_shortcut = nullptr;

Q_SIGNALS:
    // The stopwatch started, stopped, was reset or cleared, by the operator,
    // OSC or an edit (`was_running`: it ran before).
    void stopwatch_changed(StopwatchChange change, bool was_running);
    // The wall clock shows `text` (every display refresh).
    void wall_clock_shown(const QString &text);
    // The running stopwatch shows a new whole second.
    void elapsed_second(double elapsed);
    // Every display refresh, after the clocks (20 times a second).
    void display_tick();
    // A row was added at the end of the log.
    void row_added(const EventRecord &record);
    // Rows were renamed, deleted, cleared or replaced, or came from outside
    // (apply_edit): what was found in them may have gone or changed.
    void rows_changed();
    // The whole show was replaced at once (a clear, a reopened performance).
    void show_replaced();
    // After every save, with every row's text as written.
    void show_saved(const std::vector<std::string_view> &row_texts);
    // The clear's question is about to be asked: a line for each note added.
    void clear_question_notes(QStringList &notes);
    // A clear is about to empty the log ("button" or "osc").
    void clearing(const QString &kept_by);
    // Once a second, after the receiver's health and the status lines.
    void status_refreshed();
    // The show was held or let go (set_show_held).
    void show_held_changed(bool held);
    // The window is closing, its stopwatch stopped: its last save follows.
    void closing();
    // The window has gone live (receiver, QLab, timers): the parts that
    // serve others start.
    void started();
    // The preferences dialog: what it starts with, made, and saved.
    void preferences_seeding(PreferencesSeed &seed);
    void preferences_opened(PreferencesDialog *dialog);
    void preferences_saved(PreferencesDialog *dialog);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build_ui();
    void setup_shortcuts();
    void set_shortcuts_enabled(bool enabled);
    QString wall_clock_now() const;
    double wall_epoch_now() const;
    // Monotonic seconds since the stopwatch last started; none while it stands.
    std::optional<double> running_segment() const;
    // Takes the eight settings of a record into their fields.
    void set_integration_settings(const IntegrationSettings &settings);
    // The cue diagnostics fields as one record, and back.
    CueDiagnostics cue_diagnostics() const;
    void set_cue_diagnostics(const CueDiagnostics &diagnostics);
    // The slider's value on its label and as the window's opacity.
    void apply_opacity(int value);
    // Sets or clears the stay-on-top flag; a shown window, which the change
    // hides, is shown again where it was.
    void apply_always_on_top(bool enabled);
    // Sets the stopwatch to `values`; when `tell`, the change it makes is
    // told as the buttons would have made it.
    void _set_stopwatch(const StopwatchValues &values, bool tell, bool whole_show);

    // How far the show's time of day is from this machine's (set_wall_offset_ms).
    std::shared_ptr<std::atomic<std::int64_t>> _wall_offset =
        std::make_shared<std::atomic<std::int64_t>>(0);
    Clocks _clocks;
    WindowHooks _hooks;
    // The rows of event_table as records (set up by build_ui).
    std::optional<EventTable> _event_log;
    // The wall clock's text, formatted once per second.
    mutable WallClockText _wall_clock_text;
    // The whole second the stopwatch shows.
    std::optional<std::int64_t> _shown_elapsed_second;
    // The state file could not be read at start-up: it has been kept aside.
    QString _unreadable_state_copy;
    // The text of each event row as the last save wrote it (save_state).
    RowTextCache *_saved_row_texts = nullptr;
    // The whole log as the web view's pages get it (show_snapshot).
    SnapshotLogRows *_snapshot_log = nullptr;
    // The show is held (set_show_held).
    bool _held = false;
    // The places of add_widget.
    QBoxLayout *_above_clocks = nullptr;
    QBoxLayout *_below_clocks = nullptr;
    QHBoxLayout *_log_header = nullptr;
    QVBoxLayout *_status_lines = nullptr;
    std::vector<QPointer<QObject>> _parts;
};

} // namespace corvane
