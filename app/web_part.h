#pragma once

// The live web view and the tracking link it serves: it runs while the
// settings say so and gets a snapshot of the show after every change.

#include "base/network_settings.h"
#include "base/web_view_status.h"
#include "show/show_snapshot.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane {

class LinkServer;
class MainWindow;
class PreferencesDialog;
class WebViewServer;
struct HistoryOverview;

class WebPart : public QObject
{
    Q_OBJECT
public:
    explicit WebPart(MainWindow &window);
    ~WebPart() override;

    // Adds what another part gives every snapshot (its fields of it).
    void add_snapshot_fill(std::function<void(ShowSnapshot &)> fill);
    // Starts, stops or moves the web view to `settings`.
    void apply_web_view_settings();
    // Serving tracking backups is asked for (or no more).
    void set_serve_backups(bool serve);
    // The tracking link proves itself with `key` from now on.
    void set_link_key(const QByteArray &key);
    // Whether this window serves tracking backups now (not while held).
    bool serves_backups() const;
    // Whether the web view is on (starting, running or failed).
    bool running() const;
    // Hands the web view the show as it stands; with the whole log when
    // `full` is given (a tracking backup is served).
    void publish_web_snapshot(std::shared_ptr<const FullShow> full = {});
    // Hands the web view the whole show at once (the link's first).
    void publish_full_show();
    // Hands the history pages a new history.
    void publish_history(std::shared_ptr<const HistoryOverview> overview);

    // "web_view/..." in the settings file.
    WebViewSettings settings;
    // The live web view; made when first enabled.
    std::unique_ptr<WebViewServer> web_view;

Q_SIGNALS:
    // The web view (re)started: what it serves besides the show is wanted.
    void serving();
    // A backup that took over this main's show said so over the tracking
    // link (`peer`: its address; `link_port`: where it serves backups, 0:
    // nowhere).
    void taken_over(const QString &by, const QString &peer, qint64 at_ms, int link_port);

private:
    void _saved(const std::vector<std::string_view> &row_texts);
    void _status_changed(const WebViewStatus &status);
    void _preferences_saved(PreferencesDialog *dialog);

    MainWindow &_window;
    std::vector<std::function<void(ShowSnapshot &)>> _fills;
    bool _serve_backups = false;
    // The window has gone live: settings apply at once.
    bool _live = false;
    // The tracking link while the web view serves it (the web view owns it).
    QPointer<LinkServer> _link;
    // The whole log as last handed to the web view.
    std::shared_ptr<const FullShow> _last_full_show;
};

} // namespace corvane
