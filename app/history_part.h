#pragma once

// The show history in the window: a clear keeps the log first, a kept
// performance is reopened into an empty log or deleted, the history window
// (Ctrl+H, or the log's "SHOW HISTORY" hint) shows every performance, and a
// performance's report and the history's CSV are handed out as the export
// hands out its CSV. The history library does the work.

#include "base/history_settings.h"
#include "show/history_overview.h"
#include "show/kept_performance.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QShortcut;

namespace corvane {

class HistoryKeeper;
class HistoryOverviewMaker;
class HistoryWindow;
class MainWindow;
class PreferencesDialog;
struct StoredPerformance;

// Under the clear's question: what happens to the log.
inline const QString KEPT_IN_HISTORY_NOTE =
    QStringLiteral("The log is kept in the show history (Ctrl+H) before it is cleared.");

class HistoryPart : public QObject
{
    Q_OBJECT
public:
    explicit HistoryPart(MainWindow &window);
    ~HistoryPart() override;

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
    // Writes the history's settings to the settings file and uses them.
    void apply_history_settings(const HistorySettings &settings);
    // Opens (or brings forward) the history window.
    void open_history_window();
    // Reads every kept performance again, then shows them in the history
    // window and hands them on (when anyone looks).
    void refresh_history_view();
    // The kept performances under the current settings, as last read.
    std::shared_ptr<const HistoryOverview> history_overview() const { return _history_overview; }
    // A kept performance's show report as a PDF: saved, mailed or both.
    void export_performance_report(std::int64_t id);
    // The whole history as CSV: saved, mailed or both.
    void export_history_csv();
    // Someone besides the history window looks at the history (the web
    // view's pages).
    void set_watched_elsewhere(std::function<bool()> watched);
    // How the clock was checked while the show ran, kept with it.
    void set_clock_record(std::function<KeptClockRecord()> record);

    // The history's settings (curtain time, hold and deviation thresholds),
    // read from the settings file at start-up.
    HistorySettings history_settings;
    // The show history; its database lives beside the state file.
    std::unique_ptr<HistoryKeeper> history;
    QPointer<HistoryWindow> history_window;
    QShortcut *history_shortcut = nullptr;
    QLabel *history_hint = nullptr;

Q_SIGNALS:
    void settings_changed(const HistorySettings &settings);
    // The history window's PLAN button.
    void plan_requested();
    // A new overview of the history was made.
    void overview_made(std::shared_ptr<const HistoryOverview> overview);

private:
    // Tells the operator of a fault of the history.
    void _history_problem(const QString &message);
    // A box that waits beside the show.
    void _tell(QMessageBox::Icon icon, const QString &message);
    // Builds the overview from the performances last read and shows it.
    void _show_history();
    void _history_settings_edited(const HistorySettings &settings);
    bool _history_view_wanted() const;
    void _history_overview_made(std::shared_ptr<const HistoryOverview> overview);
    void _preferences_saved(PreferencesDialog *dialog);

    MainWindow &_window;
    std::function<bool()> _watched_elsewhere;
    std::function<KeptClockRecord()> _clock_record;
    std::shared_ptr<const std::vector<StoredPerformance>> _history_performances;
    std::shared_ptr<const HistoryOverview> _history_overview;
    HistoryOverviewMaker *_overview_maker = nullptr;
    // The key of the performance the log was reopened from, until the next
    // clear keeps it again in its place.
    QString _reopened_key;
    // Which read of the history is the newest (older answers are dropped).
    std::uint64_t _history_reads = 0;
};

} // namespace corvane
