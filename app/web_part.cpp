#include "app/web_part.h"

#include "app/mainwindow.h"
#include "base/console.h"
#include "show/history_overview.h"
#include "tracking/link_server.h"
#include "ui/preferences_dialog.h"
#include "web/web_view_server.h"

namespace corvane {

WebPart::WebPart(MainWindow &window) : QObject(&window), _window(window)
{
    settings = read_network_settings(network_settings_path()).web_view;
    connect(&window, &MainWindow::show_saved, this, &WebPart::_saved);
    connect(&window, &MainWindow::preferences_seeding, this,
            [this](PreferencesSeed &seed) { seed.network.web_view = settings; });
    connect(&window, &MainWindow::preferences_opened, this, [this](PreferencesDialog *dialog) {
        if (web_view)
            dialog->set_web_view_status(web_view->status());
    });
    connect(&window, &MainWindow::preferences_saved, this, &WebPart::_preferences_saved);
    // A held show (a tracking backup) has no web view of its own; it starts
    // when the show is let go.
    connect(&window, &MainWindow::started, this, [this] {
        _live = true;
        if (!_window.show_held())
            apply_web_view_settings();
    });
    connect(&window, &MainWindow::show_held_changed, this, [this](bool held) {
        // A held show is no longer this window's to serve: neither pages
        // nor backups follow it.
        if (held) {
            if (web_view)
                web_view->stop();
        } else {
            apply_web_view_settings();
        }
    });
}

WebPart::~WebPart() = default;

void WebPart::add_snapshot_fill(std::function<void(ShowSnapshot &)> fill)
{
    _fills.push_back(std::move(fill));
}

void WebPart::set_serve_backups(bool serve)
{
    if (serve == _serve_backups)
        return;
    _serve_backups = serve;
    if (_live && !_window.show_held())
        apply_web_view_settings();
}

void WebPart::set_link_key(const QByteArray &key)
{
    if (LinkServer *link = _link.data())
        QMetaObject::invokeMethod(link, [link, key] { link->set_key(key); });
}

bool WebPart::serves_backups() const
{
    return _serve_backups && !_window.show_held();
}

bool WebPart::running() const
{
    return web_view && web_view->status().state != WebViewStatus::State::Off;
}

void WebPart::apply_web_view_settings()
{
    // The server runs for the pages, for tracking backups, or both.
    const bool pages = settings.enabled && !_window.show_held();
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
        connect(web_view.get(), &WebViewServer::status_changed, this, &WebPart::_status_changed);
    }
    const bool new_link = link && !web_view->has_link();
    if (new_link) {
        auto server = std::make_unique<LinkServer>();
        _link = server.get();
        // From the server's thread.
        connect(server.get(), &LinkServer::taken_over, this, &WebPart::taken_over,
                Qt::QueuedConnection);
        connect(
            server.get(), &LinkServer::dropped, this,
            [](const QString &peer, const QString &why, int count) {
                print_line(QStringLiteral("Tracking link: closed %1 connection(s) from %2: %3")
                               .arg(count)
                               .arg(peer, why));
            },
            Qt::QueuedConnection);
        web_view->set_link(std::move(server));
    }
    // Already listening as asked (another network setting changed): the
    // pages stay connected.
    const WebViewStatus &status = web_view->status();
    if (!new_link &&
        (status.state == WebViewStatus::State::Running ||
         status.state == WebViewStatus::State::Starting) &&
        status.port == settings.port && status.all_interfaces == settings.all_interfaces &&
        web_view->serves_pages() == pages)
        return;
    // The host names the pages may be asked by, beyond this machine's own
    // (written in the file only).
    web_view->set_allowed_hosts(
        read_network_settings(network_settings_path()).web_view_allowed_hosts);
    web_view->start(settings, pages);
    publish_full_show();
    Q_EMIT serving();
}

void WebPart::publish_full_show()
{
    if (!serves_backups()) {
        publish_web_snapshot();
        return;
    }
    auto full = std::make_shared<FullShow>();
    full->row_texts = _window.state_row_texts();
    full->used_marker_ids = _window.used_marker_ids;
    publish_web_snapshot(std::move(full));
}

void WebPart::_saved(const std::vector<std::string_view> &row_texts)
{
    // A tracking backup gets the rows as this save wrote them.
    std::shared_ptr<FullShow> full;
    if (serves_backups()) {
        full = std::make_shared<FullShow>();
        full->row_texts.assign(row_texts.begin(), row_texts.end());
        full->used_marker_ids = _window.used_marker_ids;
    }
    publish_web_snapshot(std::move(full));
}

void WebPart::publish_web_snapshot(std::shared_ptr<const FullShow> full)
{
    if (!running())
        return;
    // Every snapshot carries the whole log while backups are served (the
    // newest snapshot replaces one not yet sent, so each must): the last
    // one saved when none is given.
    if (full)
        _last_full_show = full;
    else if (serves_backups())
        full = _last_full_show;
    ShowSnapshot snapshot = _window.snapshot_now();
    for (const auto &fill : _fills)
        fill(snapshot);
    snapshot.full = std::move(full);
    web_view->publish(std::make_shared<const ShowSnapshot>(std::move(snapshot)));
}

void WebPart::publish_history(std::shared_ptr<const HistoryOverview> overview)
{
    if (!running())
        return;
    web_view->publish_history(std::move(overview));
    // A state follows, so the history pages ask for the new history.
    publish_web_snapshot();
}

void WebPart::_status_changed(const WebViewStatus &status)
{
    if (status.state == WebViewStatus::State::Failed)
        print_line(QStringLiteral("Web view: ") + status.error);
    else if (status.state == WebViewStatus::State::Running)
        print_line(QStringLiteral("Web view: open ") + status.address);
    if (PreferencesDialog *dialog = _window.open_preferences_dialog())
        dialog->set_web_view_status(status);
}

void WebPart::_preferences_saved(PreferencesDialog *dialog)
{
    const WebViewSettings edited = dialog->network_values().web_view;
    if (edited != settings) {
        settings = edited;
        if (const auto error = write_web_view_settings(network_settings_path(), settings))
            print_line(QStringLiteral("Could not save settings: ") + *error);
        if (!_window.show_held())
            apply_web_view_settings();
    } else if (web_view && web_view->status().state == WebViewStatus::State::Failed) {
        // Saving again tries the port again (the program that held it may
        // have gone).
        apply_web_view_settings();
    }
}

} // namespace corvane
