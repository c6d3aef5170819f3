#pragma once

// A real headless Chromium for the tests and benchmarks of the web view,
// driven over the Chrome DevTools Protocol: Debian's /usr/bin/chromium in a
// profile folder of its own, one WebSocket to the browser, one session per
// tab (the protocol's flattened mode). Every call waits in a local event
// loop, so the program under test keeps running meanwhile; none waits
// longer than its deadline.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace corvane::test {

class HeadlessBrowser;

// The browser used unless CORVANE_CHROMIUM names another.
inline constexpr char DEFAULT_CHROMIUM[] = "/usr/bin/chromium";

struct Viewport
{
    QSize size{1280, 800};
    double scale = 1.0;  // device pixels per CSS pixel
    bool mobile = false; // a phone's viewport rules (meta viewport, overlay scroll bars)
};

// One tab. Owned by its browser; valid until closed or the browser ends.
class BrowserPage
{
public:
    BrowserPage(HeadlessBrowser &browser, QString target_id, QString session_id);

    // Loads `url` and waits until the document has loaded.
    bool navigate(const QUrl &url, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool set_viewport(const Viewport &viewport);
    // The page's own time zone (an IANA name such as "Pacific/Auckland").
    bool set_time_zone(const QString &zone);
    // Runs a JavaScript expression in the page, awaiting a promise it
    // returns; its value as JSON. None when it throws or does not answer in
    // time (error() says which).
    std::optional<QJsonValue>
    evaluate(const QString &expression,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Evaluates `expression` again and again (every 20 ms) until it is
    // truthy or the deadline passes; false then, with the last value in
    // error().
    bool wait_for(const QString &expression, std::chrono::milliseconds timeout);
    // The page's text content of the element `selector`, or none.
    std::optional<QString> text_of(const QString &selector);
    // A PNG of the viewport.
    std::optional<QByteArray> screenshot();
    // Brings the tab to the front (a background tab runs its timers late).
    bool bring_to_front();

    // Uncaught exceptions and console errors the page reported so far.
    const QStringList &page_errors() const { return _page_errors; }
    const QString &error() const { return _error; }
    const QString &session_id() const { return _session_id; }
    const QString &target_id() const { return _target_id; }

private:
    friend class HeadlessBrowser;
    std::optional<QJsonObject> _command(const QString &method, const QJsonObject &params,
                                        std::chrono::milliseconds timeout);
    void _on_event(const QString &method, const QJsonObject &params);

    HeadlessBrowser &_browser;
    QString _target_id;
    QString _session_id;
    QStringList _page_errors;
    QString _error;
};

class HeadlessBrowser : public QObject
{
    Q_OBJECT
public:
    HeadlessBrowser();
    // Closes the browser, kills what is left of its processes and removes
    // its profile folder.
    ~HeadlessBrowser() override;
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // Starts the browser and connects to it. False, with error(), when the
    // browser is missing, fails to start or does not answer in time.
    bool launch(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // A new tab of the given viewport, showing `url` once loaded; null on
    // failure (error()).
    BrowserPage *open_page(const QUrl &url, const Viewport &viewport = {});
    void close_page(BrowserPage *page);

    // One protocol command, to the browser or to a tab's session, and its
    // result; none on an error answer, a lost browser or the deadline.
    std::optional<QJsonObject> command(const QString &method, const QJsonObject &params = {},
                                       const QString &session_id = {},
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                       QString *error = nullptr);

    // Runs the event loop until `done` holds or the deadline passes.
    bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    const QString &error() const { return _error; }
    qint64 process_id() const { return _process.processId(); }

private:
    void _on_message(const QString &text);
    void _wake();
    void _shut_down();
    QString _browser_output() const;

    QTemporaryDir _profile;
    QProcess _process;
    QWebSocket _socket;
    int _next_id = 1;
    std::map<int, QJsonObject> _answers;
    std::vector<std::unique_ptr<BrowserPage>> _pages;
    QEventLoop *_waiting = nullptr;
    QString _error;
};

} // namespace corvane::test
