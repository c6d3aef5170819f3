// The live web view, seen from the main window: it runs while the settings
// say so and gets a snapshot of the show after every change.

#include "app/mainwindow.h"

#include "base/console.h"
#include "show/row_text_cache.h"
#include "show/show_snapshot.h"
#include "show/show_totals.h"
#include "show/snapshot_log.h"
#include "show/state_document.h"
#include "tracking/link_server.h"
#include "ui/preferences_dialog.h"
#include "web/web_view_server.h"

#include <algorithm>

namespace corvane {

void MainWindow::apply_web_view_settings()
{
    const WebViewSettings &settings = network_settings.web_view;
    // The server runs for the pages, for tracking backups, or both.
    const bool pages = settings.enabled && !tracking;
    const bool link = serves_backups();
    if (!pages && !link) {
        if (web_view)
            web_view->stop();
        return;
    }
    // A server that serves backups no longer asked for goes (its link with
    // it).
    if (web_view && web_view->has_link() && !link)
        web_view.reset();
    if (!web_view) {
        web_view = std::make_unique<WebViewServer>();
        connect(web_view.get(), &WebViewServer::status_changed, this,
                &MainWindow::web_view_status_changed);
    }
    const bool new_link = link && !web_view->has_link();
    if (new_link)
        web_view->set_link(std::make_unique<LinkServer>());
    // Already listening as asked (another network setting changed): the
    // pages stay connected.
    const WebViewStatus &status = web_view->status();
    if (!new_link &&
        (status.state == WebViewStatus::State::Running ||
         status.state == WebViewStatus::State::Starting) &&
        status.port == settings.port && status.all_interfaces == settings.all_interfaces &&
        web_view->serves_pages() == pages)
        return;
    web_view->start(settings, pages);
    publish_full_show();
    refresh_history_view();
}

bool MainWindow::serves_backups() const
{
    return tracking_settings.serve && !tracking;
}

void MainWindow::publish_full_show()
{
    if (!serves_backups() || !_event_log) {
        publish_web_snapshot();
        return;
    }
    auto full = std::make_shared<FullShow>();
    const int rows = _event_log->row_count();
    full->row_texts.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (!_event_log->has_event_cell(row))
            continue; // as a save writes them
        const std::string *text = _saved_row_texts ? _saved_row_texts->find(row) : nullptr;
        full->row_texts.push_back(text ? *text : state_event_text(_event_log->record(row)));
    }
    full->used_marker_ids = used_marker_ids;
    publish_web_snapshot(std::move(full));
}

std::shared_ptr<const ShowSnapshot> MainWindow::show_snapshot() const
{
    const int rows = _event_log->row_count();
    EventRecords last_rows;
    last_rows.reserve(static_cast<std::size_t>(std::min(rows, SNAPSHOT_ROWS)));
    for (int row = std::max(0, rows - SNAPSHOT_ROWS); row < rows; ++row)
        last_rows.push_back(_event_log->record(row));
    const ShowTotals totals = show_totals();
    // The stopwatch and the wall clock read together.
    const double seconds = current_elapsed_seconds();
    const qint64 at_ms = _clocks.wall_ms();
    ShowSnapshot snapshot =
        make_show_snapshot(timer_running, seconds, at_ms, last_rows, rows, totals);
    if (timer_running) {
        // The running time from the show's start row to now, the playing
        // time as the stopwatch counts it: what the totals would be were
        // the show to end now.
        const std::size_t start =
            show_start_row(static_cast<std::size_t>(rows), [this](std::size_t row) {
                return _event_log->head(static_cast<int>(row));
            });
        const QVariant start_ms =
            rows > 0 ? _event_log->record(static_cast<int>(start)).event_timestamp_ms : QVariant();
        snapshot.live_totals = LiveTotals{
            is_numeric_field(start_ms)
                ? std::max(0.0, static_cast<double>(at_ms - start_ms.toLongLong()) / 1000.0)
                : static_cast<double>(totals.running_seconds),
            current_total_playing_seconds()};
    }
    if (_snapshot_log) {
        snapshot.log =
            _snapshot_log->rows([this](int row) { return snapshot_row(_event_log->record(row)); });
    }
    snapshot.screens = screens_snapshot(at_ms);
    snapshot.anchors = StopwatchAnchors{timer_running, accumulated_seconds, total_playing_seconds,
                                        started_since_reset, running_segment().value_or(0.0)};
    return std::make_shared<const ShowSnapshot>(std::move(snapshot));
}

ShowTotals MainWindow::show_totals() const
{
    // From the start row and the last one where those give them (every row
    // the program writes carries its total playing time), so a change in a
    // long show does not read every row; from every row otherwise.
    const int rows = _event_log->row_count();
    if (rows == 0)
        return {};
    const std::size_t start =
        show_start_row(static_cast<std::size_t>(rows),
                       [this](std::size_t row) { return _event_log->head(static_cast<int>(row)); });
    const auto from_ends =
        totals_from_ends(_event_log->record(static_cast<int>(start)), _event_log->record(rows - 1));
    return from_ends ? *from_ends : calculate_export_totals(_event_log->records());
}

void MainWindow::publish_web_snapshot(std::shared_ptr<const FullShow> full)
{
    if (!web_view || web_view->status().state == WebViewStatus::State::Off || !_event_log)
        return;
    // Every snapshot carries the whole log while backups are served (the
    // newest snapshot replaces one not yet sent, so each must): the last
    // one saved when none is given.
    if (full)
        _last_full_show = full;
    else if (serves_backups())
        full = _last_full_show;
    if (!full) {
        web_view->publish(show_snapshot());
        return;
    }
    auto snapshot = std::make_shared<ShowSnapshot>(*show_snapshot());
    snapshot->full = std::move(full);
    web_view->publish(std::move(snapshot));
}

void MainWindow::web_view_status_changed(const WebViewStatus &status)
{
    if (status.state == WebViewStatus::State::Failed)
        print_line(QStringLiteral("Web view: ") + status.error);
    else if (status.state == WebViewStatus::State::Running)
        print_line(QStringLiteral("Web view: open ") + status.address);
    if (preferences_dialog)
        preferences_dialog->set_web_view_status(status);
}

} // namespace corvane
