// The show history as the operator sees it: the history window (Ctrl+H),
// a performance's report and the history's CSV handed out as the export
// hands out its CSV, and the history handed to the web view. The window
// owns the history; the history window shows it and asks.

#include "app/mainwindow.h"

#include "app/history_overview_maker.h"
#include "history/history_keeper.h"
#include "history_ui/history_window.h"
#include "report/history_csv.h"
#include "report/performance_report.h"
#include "show/csv_export.h"
#include "show/history_overview.h"
#include "web/web_view_server.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>

namespace corvane {

namespace {

// Runs an action when the watched widget is clicked with the left button.
class ClickAction final : public QObject
{
public:
    // The watched widget becomes the filter's parent, so Qt deletes the filter together with the
    // widget and the caller need not keep the pointer.
    ClickAction(QWidget *watched, std::function<void()> action)
        : QObject(watched), _action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    // Gives a plain widget such as a label a click. A left release runs the action and goes no
    // further; other events take the base class's way to the widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type is tested first because the cast to QMouseEvent holds only for a mouse event;
        // the && keeps button() from being read on anything else.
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

// Needs _start_history() to have run: with history still null the changed signal is not connected
// here, and later clears or deletions would not refresh the view.
void MainWindow::_setup_history_view()
{
    _overview_maker = new HistoryOverviewMaker(this);
    connect(_overview_maker, &HistoryOverviewMaker::made, this,
            &MainWindow::_history_overview_made);
    history_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    history_shortcut->setContext(Qt::WindowShortcut);
    history_shortcut->setAutoRepeat(false);
    connect(history_shortcut, &QShortcut::activated, this, &MainWindow::open_history_window);
    // The log's "SHOW HISTORY" hint opens it too: same text, same place.
    if (history_hint) {
        history_hint->setCursor(Qt::PointingHandCursor);
        history_hint->setToolTip(QStringLiteral(
            "Every performance kept by CLEAR: open the show history.\nShortcut: Ctrl+H."));
        new ClickAction(history_hint, [this] { open_history_window(); });
    }
    if (history)
        connect(history.get(), &HistoryKeeper::changed, this, &MainWindow::refresh_history_view);
    refresh_history_view();
}

// True while somebody can look at the history. A web view that failed to start counts as well,
// since only the state Off is ruled out.
bool MainWindow::_history_view_wanted() const
{
    return (history_window && history_window->isVisible()) ||
           (web_view && web_view->status().state != WebViewStatus::State::Off);
}

// Keeps to one history window: while it exists, a further call only brings it forward and reads
// the history again.
void MainWindow::open_history_window()
{
    if (!history_window) {
        history_window = new HistoryWindow(this);
        // Closed, it goes, and with it the rows it showed.
        history_window->setAttribute(Qt::WA_DeleteOnClose);
        // True means the read was started, not that the rows are in the log. A refusal made at
        // once, such as for a log with rows, leaves the history window in front.
        connect(history_window, &HistoryWindow::reopen_requested, this, [this](std::int64_t id) {
            if (reopen_performance(id)) {
                raise();
                activateWindow();
            }
        });
        connect(history_window, &HistoryWindow::delete_requested, this,
                [this](std::int64_t id) { delete_performance(id); });
        connect(history_window, &HistoryWindow::report_requested, this,
                &MainWindow::export_performance_report);
        connect(history_window, &HistoryWindow::csv_requested, this,
                &MainWindow::export_history_csv);
        connect(history_window, &HistoryWindow::settings_edited, this,
                &MainWindow::_history_settings_edited);
        history_window->set_settings(history_settings);
        // The last overview made fills the window at once, while the refresh below is still
        // reading.
        if (_history_overview)
            history_window->set_overview(_history_overview);
    }
    history_window->show();
    history_window->raise();
    history_window->activateWindow();
    // Comes after show(), because the refresh asks whether the window is visible. Called earlier
    // with the web view off, it would drop the rows instead of reading them.
    refresh_history_view();
}

// Reads all kept performances and passes them on in steps: load_all() fills _history_performances,
// _show_history() has the overview made, and _history_overview_made() hands it to the window and
// the web view.
void MainWindow::refresh_history_view()
{
    if (!history || !_history_view_wanted()) {
        // Nobody looks: the rows read last time need not be kept.
        _history_performances.reset();
        return;
    }
    // Numbers each read so that only the newest answer counts. If two changes start reads 4 and 5,
    // the answer to 4 finds the counter at 5 and is dropped.
    const std::uint64_t read = ++_history_reads;
    history->load_all(this, [this, read](std::vector<StoredPerformance> performances) {
        if (read != _history_reads)
            return;
        // Shared and const: the overview maker can go on using these rows while a later refresh
        // puts a new list in their place.
        _history_performances =
            std::make_shared<const std::vector<StoredPerformance>>(std::move(performances));
        _show_history();
    });
}

// Works from the rows already in memory, so a changed setting needs no new read. Without rows it
// does nothing; the next refresh brings them.
void MainWindow::_show_history()
{
    if (_history_performances && _overview_maker)
        _overview_maker->make(_history_performances, history_settings);
}

// Keeps the overview even when no window is open: the next window starts with it, and the CSV
// export writes from it.
void MainWindow::_history_overview_made(std::shared_ptr<const HistoryOverview> overview)
{
    _history_overview = std::move(overview);
    if (history_window)
        history_window->set_overview(_history_overview);
    if (web_view && web_view->status().state != WebViewStatus::State::Off) {
        web_view->publish_history(_history_overview);
        // A state follows, so the history pages ask for the new history.
        publish_web_snapshot();
    }
}

// The settings are stored first because _show_history() passes history_settings to the maker. They
// take effect for this run even if writing them to the file fails.
void MainWindow::_history_settings_edited(const HistorySettings &settings)
{
    apply_history_settings(settings);
    _show_history();
}

// Uses the rows in memory when the id is among them and otherwise reads that one performance from
// the history. An id found in neither place ends without a file.
void MainWindow::export_performance_report(std::int64_t id)
{
    // The report is worked out once, and the callbacks below hold copies of it. The PDF and the
    // mail subject therefore agree, and neither depends on the stored performance staying in
    // memory.
    const auto hand_out = [this](const StoredPerformance &stored) {
        const PerformanceReport report =
            performance_report(stored, history_settings, _clocks.wall_ms());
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
        // The cast gives both branches one pointer type. The hand-out belongs to the history
        // window when there is one, otherwise to the main window.
        hand_out_file(
            file, hand_out_context(history_window ? static_cast<QWidget *>(history_window) : this));
    };
    if (_history_performances) {
        for (const StoredPerformance &stored : *_history_performances) {
            if (stored.summary.id == id) {
                hand_out(stored);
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

void MainWindow::export_history_csv()
{
    // Holds on to the overview as it is now, so a refresh during the export cannot change what is
    // written. If none was made yet, an empty one stands in.
    const std::shared_ptr<const HistoryOverview> overview =
        _history_overview ? _history_overview : std::make_shared<const HistoryOverview>();
    HandOut file;
    file.title = QStringLiteral("Export Show History");
    // Reads the clock when the name is asked for, not when the export is set up; the mail subject
    // below does the same.
    file.suggested_name = [this] {
        return history_csv_file_name(QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
    };
    file.filter = QStringLiteral("CSV Files (*.csv)");
    file.with_suffix = with_csv_suffix;
    file.write = [overview](const QString &path) {
        return write_event_log_csv_file(path, history_csv(*overview));
    };
    file.failure_title = QStringLiteral("Export Failed");
    file.failure_text = QStringLiteral("The show history could not be created.");
    file.subject = [this] {
        return QStringLiteral("Corvane Show History - ") +
               QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms())
                   .toLocalTime()
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    file.body = HISTORY_MAIL_BODY;
    hand_out_file(file,
                  hand_out_context(history_window ? static_cast<QWidget *>(history_window) : this));
}

} // namespace corvane
