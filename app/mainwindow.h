#pragma once

// The one window of the program and the hub of the show: it owns the
// stopwatch, the event log (the table is the log's only store), the
// integration settings, the cue diagnostics, the OSC receiver and the QLab
// subscription, and saves the whole state file after every change.

#include "app/event_table.h"
#include "app/hand_out.h"
#include "base/clocks.h"
#include "base/countdown_settings.h"
#include "base/history_settings.h"
#include "base/network_settings.h"
#include "base/paced_queue.h"
#include "base/settings.h"
#include "base/tracking_settings.h"
#include "base/web_view_status.h"
#include "mail/email_service.h"
#include "osc/feedback_messages.h"
#include "show/clock_text.h"
#include "show/countdown_rules.h"
#include "show/cue_rules.h"
#include "show/event_record.h"
#include "show/kept_performance.h"
#include "show/marker_rules.h"
#include "show/show_snapshot.h"
#include "ui/countdown_panel.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QShortcut;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace corvane {

// How long OSC commands may hold the window in one go before it repaints and
// looks at its timers and input again: one frame.
inline constexpr std::chrono::milliseconds OSC_COMMAND_BUDGET{16};

class CountdownPanel;
class DigitalClockPanel;
class FeedbackSender;
class HistoryKeeper;
class LinkClient;
struct LinkMessage;
struct LinkStopwatch;
class TakeoverWatch;
class HistoryOverviewMaker;
class HistoryWindow;
struct HistoryOverview;
struct KeptPerformance;
class OSCReceiver;
class OSCSignals;
class PreferencesDialog;
class QLabSubscriptionManager;
class RowTextCache;
class SnapshotLogRows;
class ScreenControls;
class WebViewServer;
struct ShowSnapshot;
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
                                                 QMessageBox::StandardButton default_button);
    void apply_styles();

    // --- State file ----------------------------------------------------------
    void save_state();
    void load_state();
    EventRecords event_records() const;
    EventRecord event_record(int row) const;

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
    // Starts, stops or reconfigures the web view and the OSC feedback after
    // network_settings changed.
    void apply_network_settings();

    // --- OSC feedback (mainwindow_feedback.cpp) --------------------------------
    // Answers a peer's "/corvane/state" with the full state, to its own
    // address and port.
    void answer_state_request(const QString &sender_ip, int sender_port);
    // A peer's "/corvane/subscribe" and "/corvane/unsubscribe".
    void subscribe_request(const QString &sender_ip, int sender_port, int seconds);
    void unsubscribe_request(const QString &sender_ip, int sender_port);
    // The feedback's status line in the preferences dialog.
    QString feedback_status_text() const;
    // Created when first needed: the feedback switched on, a question or a
    // subscription.
    std::unique_ptr<FeedbackSender> feedback_sender;
    // --- Web view (mainwindow_web.cpp) ---------------------------------------
    // Starts, stops or moves the web view to network_settings.web_view.
    void apply_web_view_settings();
    // The show as it stands now: the stopwatch, the last rows and the totals.
    std::shared_ptr<const ShowSnapshot> show_snapshot() const;
    // The show's totals as the export gives them.
    ShowTotals show_totals() const;
    // Hands the web view the show as it stands (after every save); with the
    // whole log when `full` is given (a tracking backup is served).
    void publish_web_snapshot(std::shared_ptr<const FullShow> full = {});
    // Whether this window serves tracking backups now.
    bool serves_backups() const;
    // Hands the web view the whole show at once (the link's first).
    void publish_full_show();
    void web_view_status_changed(const WebViewStatus &status);

    // --- Show history (mainwindow_history.cpp) --------------------------------
    // The whole log as it stands, with the stopwatch values a save writes,
    // as the history keeps it (a new key, kept now, by `kept_by`).
    KeptPerformance performance_to_keep(const QString &kept_by) const;
    // Keeps the log in the history when it holds at least one row: called
    // by a clear before it empties the log ("button" or "osc").
    void keep_performance_before_clear(const QString &kept_by);
    // Reopens a kept performance into the log: its rows and stopwatch values
    // as they stood when it was kept. Refused (false, and the operator is
    // told) while the log holds a row; otherwise true, and the rows arrive
    // once the history thread has read them (refused then if the log has
    // got a row meanwhile, or the performance is gone).
    bool reopen_performance(std::int64_t id);
    // Deletes a kept performance from the history (no question: the
    // history window asks first).
    void delete_performance(std::int64_t id);
    // The history's settings (curtain time, hold and deviation thresholds),
    // read from the settings file at start-up; write them back with
    // apply_history_settings.
    HistorySettings history_settings;
    void apply_history_settings(const HistorySettings &settings);
    // The show history; its database lives beside the state file.
    std::unique_ptr<HistoryKeeper> history;

    // --- What the screens show next (mainwindow_screens.cpp) ------------------
    // The interval counted down since the stopwatch stopped, if any.
    std::optional<IntervalCountdown> interval_countdown;
    // The message every screen shows over the clocks (empty: none), cleaned
    // and capped (screen_message_text).
    QString screen_message;
    // Every screen blanked.
    bool blackout = false;
    // Sets the message (cleaned and capped first); the empty text clears it.
    void set_screen_message(const QString &text);
    void set_blackout(bool on);
    // "/corvane/message" from a peer (only while armed).
    void handle_osc_message(const QString &sender_ip, const QString &text);
    // The countdown the screens show now: the interval while one runs, else
    // the curtain's; none when there is nothing to count.
    std::optional<CountdownView> current_countdown() const;
    // The curtain's countdown with its calls now, if one shows.
    std::optional<CurtainView> current_curtain() const;
    // Whether the show has started since the log was last cleared (the
    // curtain's countdown ends then).
    bool show_started() const;
    // The message, the blackout and the countdown's instants for the
    // screens, read at the wall-clock instant `at_ms`.
    ScreensSnapshot screens_snapshot(qint64 at_ms) const;

    // --- Tracking a main, taking over (mainwindow_tracking.cpp) ---------------
    // "tracking/..." in the settings file.
    TrackingSettings tracking_settings;
    // This window is a backup following its main: the show changes only by
    // what the link brings, until it takes over.
    bool tracking = false;
    std::unique_ptr<LinkClient> tracking_link;
    std::unique_ptr<TakeoverWatch> takeover_watch;
    // The link has brought a show since tracking began (silence then counts).
    bool tracking_had_show = false;
    QFrame *tracking_banner = nullptr;
    QLabel *tracking_label = nullptr;
    QPushButton *takeover_button = nullptr;
    QPushButton *cancel_takeover_button = nullptr;
    QTimer *tracking_timer = nullptr;
    // Starts following the main that tracking_settings names.
    void begin_tracking();
    // One message of the link, applied through the log's and the
    // stopwatch's own code, then saved.
    void apply_tracked(const LinkMessage &message);
    // The banner, and the takeover countdown's clock.
    void refresh_tracking();
    // The backup becomes the main (`how` ends the log row's text).
    void take_over(const QString &how);
    void cancel_takeover();
    // Saves the preferences' tracking settings: serving backups and the
    // takeover time apply at once, a change of role or main at the next
    // start.
    void _apply_tracking_preferences(const TrackingSettings &settings);
    // The banner over the clocks (hidden unless tracking).
    QFrame *build_tracking_banner(QWidget *parent);
    // "/corvane/takeover" from a peer (only while armed).
    void handle_osc_takeover(const QString &sender_ip);
    // Sets the stopwatch as the main's runs, read through the link's clock
    // offset now.
    void _apply_link_stopwatch(const LinkStopwatch &stopwatch);
    std::unique_ptr<LinkStopwatch> _link_stopwatch;
    // The whole log as last handed to the web view.
    std::shared_ptr<const FullShow> _last_full_show;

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

    // --- Web view and OSC feedback (their own settings file) ------------------
    NetworkSettings network_settings;
    // The countdowns' interval length and calls (the same settings file).
    CountdownSettings countdown_settings;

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
    // The live web view; made when first enabled.
    std::unique_ptr<WebViewServer> web_view;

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
    CountdownPanel *countdown_panel = nullptr;
    // The SCREENS button of the log's title row opens the screens dialog:
    // the message to every screen and the blackout switch.
    QPushButton *screens_button = nullptr;
    QDialog *screens_dialog = nullptr;
    ScreenControls *screen_controls = nullptr;
    // Ctrl+M: the screens dialog, the keyboard in its message field.
    QShortcut *message_shortcut = nullptr;
    void open_screens_dialog();
    QShortcut *space_shortcut = nullptr;
    QShortcut *escape_shortcut = nullptr;
    QShortcut *backspace_shortcut = nullptr;

    // --- Show history window, reports and web history
    // (mainwindow_history_view.cpp) -------------------------------------------
    // Opens (or brings forward) the history window: Ctrl+H, or a click on
    // the log's "SHOW HISTORY" hint.
    void open_history_window();
    // Reads every kept performance again, then shows them in the history
    // window and hands them to the web view (when either is open).
    void refresh_history_view();
    // The kept performances under the current settings, as last read.
    std::shared_ptr<const HistoryOverview> history_overview() const { return _history_overview; }
    // A kept performance's show report as a PDF: saved, mailed or both.
    void export_performance_report(std::int64_t id);
    // The whole history as CSV: saved, mailed or both.
    void export_history_csv();
    QPointer<HistoryWindow> history_window;
    QShortcut *history_shortcut = nullptr;
    QLabel *history_hint = nullptr;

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
    // Reads the history settings and starts the history beside the state
    // file.
    void _start_history();
    // Tells the operator of a fault of the history.
    void _history_problem(const QString &message);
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

    // --- OSC feedback (mainwindow_feedback.cpp) --------------------------------
    FeedbackSender &_feedback();
    // Takes network_settings.feedback into the sender; sends the full state
    // to the targets when there are any.
    void _apply_feedback_settings();
    FeedbackStopwatch _feedback_stopwatch() const;
    FeedbackRow _feedback_row(const EventRecord &record) const;
    FeedbackState _feedback_state();
    FeedbackShow _feedback_show();
    // Hands the sender the show as it stands and sends `messages` with the
    // one-value addresses that changed since the last time (a tick replaces
    // a tick still waiting). Nothing while there is no sender.
    void _feedback_post(FeedbackMessages messages, bool tick = false);
    // The stopwatch started, stopped or was reset.
    void _feedback_stopwatch_changed();
    // The running stopwatch shows a new second.
    void _feedback_tick(double elapsed);
    void _feedback_new_row(const EventRecord &record);
    // Rows were deleted, renamed, cleared or loaded: the last marker is
    // looked for again.
    void _feedback_rows_changed();
    // After every save: the show as it stands, and the values that changed.
    void _feedback_show_changed();
    // The wall clock shows a new second.
    void _feedback_clock(const QString &clock_text);
    void _feedback_full_state();
    // Once a second: the dialog's status line.
    void _check_feedback();
    // Targets are set: changes go out.
    bool _feedback_active = false;
    // The target lines of the settings that cannot be used (written by hand).
    QStringList _feedback_bad_lines;
    // The one-value addresses as last handed to the sender.
    FeedbackValues _feedback_values;
    // The log's last marker row, while _feedback_marker_known.
    std::optional<FeedbackRow> _feedback_marker;
    bool _feedback_marker_known = false;

    // --- Screens (mainwindow_screens.cpp) --------------------------------------
    // The countdown strip and the screen controls, below the show clock and
    // in the control strip.
    void _build_screen_widgets(QWidget *central);
    // The stopwatch changed: the interval starts or ends.
    void _interval_changed(StopwatchChange change, bool was_running);
    // Shows the countdown as it stands (on every display tick; the curtain's
    // is worked out once a wall-clock second, or at once when `force`).
    void _refresh_countdown(bool force = false);
    // Puts the view on the strip, and hands a changed one to the feedback.
    void _show_countdown(const CountdownPanelView &view);
    // The countdown as the feedback's one-value addresses last had it.
    CountdownPanelView _feedback_countdown;
    std::optional<qint64> _countdown_wall_second;
    bool _curtain_shown = false;

    // --- Show history view (mainwindow_history_view.cpp) ----------------------
    void _setup_history_view();
    // Builds the overview from the performances last read and shows it.
    void _show_history();
    void _history_settings_edited(const HistorySettings &settings);
    bool _history_view_wanted() const;
    // The overview made off this thread, then shown.
    void _history_overview_made(std::shared_ptr<const HistoryOverview> overview);
    std::shared_ptr<const std::vector<StoredPerformance>> _history_performances;
    std::shared_ptr<const HistoryOverview> _history_overview;
    HistoryOverviewMaker *_overview_maker = nullptr;
    // Which read of the history is the newest (older answers are dropped).
    std::uint64_t _history_reads = 0;
};

} // namespace corvane
