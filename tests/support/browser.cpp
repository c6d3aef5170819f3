/*
 * Drives a headless Chromium for the tests over its DevTools WebSocket. launch starts the process,
 * learns its port from a file in the profile and connects; after that open_page makes tabs, which
 * the browser object owns. Page calls go through BrowserPage::_command to
 * HeadlessBrowser::command, which numbers the message and runs a nested event loop until
 * _on_message has stored the answer of that number. Messages without a number are events and go to
 * the page with the matching session, which collects its errors. Failures come back as false, null
 * or an empty optional, with the reason kept as text.
 */
#include "support/browser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace corvane::test {

namespace {

using std::chrono::milliseconds;

QString chromium_path()
{
    // An empty variable counts as unset and gives the default path.
    const QString chosen = qEnvironmentVariable("CORVANE_CHROMIUM");
    return chosen.isEmpty() ? QString::fromLatin1(DEFAULT_CHROMIUM) : chosen;
}

// A JavaScript string literal of `text` (JSON's form is one).
QString js_string(const QString &text)
{
    // A QJsonDocument holds an array or object at its top, not a bare string, so the text is
    // wrapped in an array and the brackets are cut off again: `["a\"b"]` becomes `"a\"b"`.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString describe(const QJsonValue &value)
{
    // JSON has no undefined; inside the array below it would turn into null.
    if (value.isUndefined())
        return QStringLiteral("undefined");
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
}

// The text of an exception or error the protocol reports.
QString exception_text(const QJsonObject &details)
{
    // Missing members turn into empty objects and strings along the chain, so details without an
    // exception end at the protocol's own `text`.
    const QString description = details.value(QStringLiteral("exception"))
                                    .toObject()
                                    .value(QStringLiteral("description"))
                                    .toString();
    return description.isEmpty() ? details.value(QStringLiteral("text")).toString() : description;
}

} // namespace

// --- BrowserPage -------------------------------------------------------------

BrowserPage::BrowserPage(HeadlessBrowser &browser, QString target_id, QString session_id)
    : _browser(browser), _target_id(std::move(target_id)), _session_id(std::move(session_id))
{
}

// Adds this tab's session to the command. `_error` changes only on failure, so after a success it
// may still hold the text of an earlier one.
std::optional<QJsonObject> BrowserPage::_command(const QString &method, const QJsonObject &params,
                                                 milliseconds timeout)
{
    QString error;
    auto answer = _browser.command(method, params, _session_id, timeout, &error);
    if (!answer)
        _error = method + QStringLiteral(": ") + error;
    return answer;
}

// Returns true once the new document has loaded. The new document's window does not have the mark
// set on the old one; without that test, an old page that is already complete would end the wait
// at once.
bool BrowserPage::navigate(const QUrl &url, milliseconds timeout)
{
    // The wait for the load gets what the earlier steps left of the timeout, and at least 1 ms.
    const QDeadlineTimer deadline(timeout);
    // A mark on the old document tells it from the new one.
    if (!evaluate(QStringLiteral("window.corvaneOldDocument = true")))
        return false;
    const auto answer = _command(QStringLiteral("Page.navigate"),
                                 QJsonObject{{QStringLiteral("url"), url.toString()}}, timeout);
    if (!answer)
        return false;
    // A load that fails, for example on a refused connection, still counts as an answered command;
    // only errorText tells.
    const QString failure = answer->value(QStringLiteral("errorText")).toString();
    if (!failure.isEmpty()) {
        _error = QStringLiteral("loading %1 failed: %2").arg(url.toString(), failure);
        return false;
    }
    // The answer comes once the new document is committed; wait for its load.
    return wait_for(
        QStringLiteral("!window.corvaneOldDocument && document.readyState === 'complete'"),
        milliseconds(std::max<qint64>(1, deadline.remainingTime())));
}

// The size is in CSS pixels and the scale multiplies it: 400 by 300 at scale 2 is drawn with 800
// by 600 device pixels. open_page sets it before the first navigation, so the page is laid out at
// this size from the start.
bool BrowserPage::set_viewport(const Viewport &viewport)
{
    return _command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                    QJsonObject{{QStringLiteral("width"), viewport.size.width()},
                                {QStringLiteral("height"), viewport.size.height()},
                                {QStringLiteral("deviceScaleFactor"), viewport.scale},
                                {QStringLiteral("mobile"), viewport.mobile}},
                    std::chrono::seconds(10))
        .has_value();
}

// Takes a zone name such as Europe/Paris and changes the zone for this tab's scripts, not for the
// test process.
bool BrowserPage::set_time_zone(const QString &zone)
{
    return _command(QStringLiteral("Emulation.setTimezoneOverride"),
                    QJsonObject{{QStringLiteral("timezoneId"), zone}}, std::chrono::seconds(10))
        .has_value();
}

std::optional<QJsonValue> BrowserPage::evaluate(const QString &expression, milliseconds timeout)
{
    // With awaitPromise a promise is waited for and its result returned; returnByValue asks for a
    // JSON copy instead of a handle to an object in the page.
    const auto answer = _command(QStringLiteral("Runtime.evaluate"),
                                 QJsonObject{{QStringLiteral("expression"), expression},
                                             {QStringLiteral("awaitPromise"), true},
                                             {QStringLiteral("returnByValue"), true}},
                                 timeout);
    if (!answer)
        return std::nullopt;
    // A script that throws still gives a successful answer, so the exception has to be looked for
    // here.
    if (answer->contains(QStringLiteral("exceptionDetails"))) {
        _error =
            QStringLiteral("`%1` threw: %2")
                .arg(expression,
                     exception_text(answer->value(QStringLiteral("exceptionDetails")).toObject()));
        return std::nullopt;
    }
    // A result without `value`, as for undefined or NaN, becomes an Undefined QJsonValue. That
    // keeps it apart from nullopt, which means the evaluation failed.
    const QJsonObject result = answer->value(QStringLiteral("result")).toObject();
    return result.contains(QStringLiteral("value")) ? result.value(QStringLiteral("value"))
                                                    : QJsonValue(QJsonValue::Undefined);
}

// Looks again and again until the expression is true. An expression that throws counts as not true
// yet, since elements it uses may be missing while the page is still building.
bool BrowserPage::wait_for(const QString &expression, milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // QJsonValue::toBool gives false for everything but a JSON boolean, so without `!!` a
    // non-empty text or a number would never end the wait.
    const QString truthy = QStringLiteral("!!(%1)").arg(expression);
    QString last;
    for (;;) {
        // With 30 s left, a look may take 5 s; with 200 ms left, it still gets 1 s.
        const milliseconds left(std::max<qint64>(1, deadline.remainingTime()));
        // Each look may take up to a second past the deadline, so a slow
        // answer is not mistaken for a false one.
        const auto value = evaluate(truthy, std::clamp<milliseconds>(left, std::chrono::seconds(1),
                                                                     std::chrono::seconds(5)));
        if (value && value->toBool())
            return true;
        last = value ? describe(*value) : _error;
        // The deadline is checked after the look, so even a very short timeout tests the
        // expression once.
        if (deadline.hasExpired())
            break;
        // A pause of at most 20 ms that keeps the event loop running, so that the browser's
        // messages are still handled meanwhile.
        _browser.wait_until([] { return false; }, std::min<milliseconds>(left, milliseconds(20)));
    }
    _error = QStringLiteral("waited %1 ms for `%2`; last: %3")
                 .arg(timeout.count())
                 .arg(expression, last);
    return false;
}

std::optional<QString> BrowserPage::text_of(const QString &selector)
{
    // A selector that matches nothing gives null and so nullopt, while an empty element gives an
    // empty string. js_string does the quoting, so a selector may contain quotation marks itself.
    const auto value = evaluate(
        QStringLiteral(
            "(() => { const e = document.querySelector(%1); return e ? e.textContent : null; })()")
            .arg(js_string(selector)));
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> BrowserPage::screenshot()
{
    const auto answer = _command(QStringLiteral("Page.captureScreenshot"),
                                 QJsonObject{{QStringLiteral("format"), QStringLiteral("png")}},
                                 std::chrono::seconds(30));
    if (!answer)
        return std::nullopt;
    return QByteArray::fromBase64(answer->value(QStringLiteral("data")).toString().toLatin1());
}

bool BrowserPage::bring_to_front()
{
    return _command(QStringLiteral("Page.bringToFront"), {}, std::chrono::seconds(10)).has_value();
}

// Called from _on_message, which runs inside whatever wait is going on. The two Runtime events
// come only after open_page has sent Runtime.enable for the tab.
void BrowserPage::_on_event(const QString &method, const QJsonObject &params)
{
    if (method == QLatin1String("Runtime.exceptionThrown")) {
        _page_errors << exception_text(params.value(QStringLiteral("exceptionDetails")).toObject());
    } else if (method == QLatin1String("Runtime.consoleAPICalled") &&
               params.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
        QStringList parts;
        for (const QJsonValue &arg : params.value(QStringLiteral("args")).toArray()) {
            // Plain values arrive with `value` and are written as JSON, while objects arrive with
            // a description: console.error('a', 5) is kept as `console.error: "a" 5`.
            const QJsonObject object = arg.toObject();
            parts << (object.contains(QStringLiteral("value"))
                          ? describe(object.value(QStringLiteral("value")))
                          : object.value(QStringLiteral("description")).toString());
        }
        _page_errors << QStringLiteral("console.error: ") + parts.join(QLatin1Char(' '));
    } else if (method == QLatin1String("Inspector.targetCrashed")) {
        _page_errors << QStringLiteral("the tab crashed");
    }
}

// --- HeadlessBrowser ---------------------------------------------------------

HeadlessBrowser::HeadlessBrowser()
    : _profile(QDir::tempPath() + QStringLiteral("/corvane-chromium-XXXXXX"))
{
    connect(&_socket, &QWebSocket::textMessageReceived, this, &HeadlessBrowser::_on_message);
    // A lost link or an ended process also wakes a wait, so a command does not sit out its timeout
    // for an answer that cannot come.
    connect(&_socket, &QWebSocket::disconnected, this, &HeadlessBrowser::_wake);
    connect(&_socket, &QWebSocket::connected, this, &HeadlessBrowser::_wake);
    connect(&_process, &QProcess::finished, this, &HeadlessBrowser::_wake);
}

HeadlessBrowser::~HeadlessBrowser()
{
    _shut_down();
}

void HeadlessBrowser::_shut_down()
{
    // The pages go first, so events that arrive while the browser closes find no page to report
    // to. Pointers handed out by open_page end here.
    _pages.clear();
    // Asks the browser to close by itself; the outcome is ignored, because the kill below follows
    // in any case.
    if (_socket.state() == QAbstractSocket::ConnectedState)
        command(QStringLiteral("Browser.close"), {}, {}, std::chrono::seconds(3));
    _socket.abort();
    if (_process.state() == QProcess::NotRunning)
        return;
    // Read before the wait, as processId is 0 once the process has ended, and the helpers still
    // need the group number then.
    const qint64 group = _process.processId();
    _process.waitForFinished(3000);
    // The browser's helpers (zygote, renderers, GPU, crash handler) share its
    // process group, started as a session of its own: none outlives the test.
    if (group > 0)
        ::kill(static_cast<pid_t>(-group), SIGKILL);
    // Collects the process if it took the kill to end it; if it had already finished, this returns
    // at once.
    _process.waitForFinished(3000);
}

QString HeadlessBrowser::_browser_output() const
{
    QFile log(_profile.filePath(QStringLiteral("chromium.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Keeps the last 4000 bytes, so a long log does not swamp the error message it is put into.
    const QByteArray text = log.readAll();
    return QString::fromLocal8Bit(text.right(4000));
}

// Each step needs the one before it, and the waits for the port file and the connection share one
// deadline. When a later step fails, the process already started is left for the destructor to
// end.
bool HeadlessBrowser::launch(milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QString program = chromium_path();
    if (!QFileInfo(program).isExecutable()) {
        _error = QStringLiteral(
                     "Chromium is not installed: no program at %1. The web view's browser "
                     "tests need Debian's chromium package (tools/deps.sh --tests installs it).")
                     .arg(program);
        return false;
    }
    if (!_profile.isValid()) {
        _error = QStringLiteral("no temporary profile folder: ") + _profile.errorString();
        return false;
    }
    const QString profile = _profile.filePath(QStringLiteral("profile"));
    QDir().mkpath(profile);
    _process.setProgram(program);
    // Port 0 lets the browser pick a free port, so test runs side by side do not collide; that is
    // why the port has to be read from a file afterwards.
    _process.setArguments({
        QStringLiteral("--headless=new"),
        // The tests run as root in CI, where Chromium's sandbox cannot start.
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--mute-audio"),
        QStringLiteral("--hide-scrollbars"),
        // Every tab runs its timers on time, front or back.
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-renderer-backgrounding"),
        QStringLiteral("--disable-backgrounding-occluded-windows"),
        QStringLiteral("about:blank"),
    });
    // Both outputs share one log file. The second is opened for appending so that it does not
    // overwrite what the first has written.
    _process.setStandardOutputFile(_profile.filePath(QStringLiteral("chromium.log")));
    _process.setStandardErrorFile(_profile.filePath(QStringLiteral("chromium.log")),
                                  QIODevice::Append);
    // Runs in the child before the program starts. As leader of a new session, the browser has a
    // group number equal to its process id, which is what lets _shut_down kill the whole group.
    _process.setChildProcessModifier([] { ::setsid(); });
    _process.start();
    if (!_process.waitForStarted(10000)) {
        _error = QStringLiteral("%1 did not start: %2").arg(program, _process.errorString());
        return false;
    }

    // The browser writes its port and path once it listens.
    const QString port_file = profile + QStringLiteral("/DevToolsActivePort");
    QStringList lines;
    wait_until(
        [&] {
            // The file may be missing, empty or half written at first, so it is read anew on each
            // look until it has two lines.
            QFile file(port_file);
            if (file.open(QIODevice::ReadOnly))
                lines =
                    QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // A browser that has already ended will write nothing more, so the wait stops early.
            return lines.size() >= 2 || _process.state() == QProcess::NotRunning;
        },
        milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (lines.size() < 2) {
        _error =
            QStringLiteral("Chromium %1 without a DevTools port. Its output:\n%2")
                .arg(_process.state() == QProcess::NotRunning ? QStringLiteral("ended")
                                                              : QStringLiteral("answered in time"),
                     _browser_output());
        return false;
    }
    const QUrl url(
        QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0].trimmed(), lines[1].trimmed()));
    _socket.open(url);
    wait_until([this] { return _socket.state() == QAbstractSocket::ConnectedState; },
               milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (_socket.state() != QAbstractSocket::ConnectedState) {
        _error = QStringLiteral("no DevTools connection to %1: %2")
                     .arg(url.toString(), _socket.errorString());
        return false;
    }
    return true;
}

// The tab starts blank, so that error reporting and the viewport are in place before the first
// script of `url` runs. The pointer returned belongs to the browser object and is valid until
// close_page or the shutdown.
BrowserPage *HeadlessBrowser::open_page(const QUrl &url, const Viewport &viewport)
{
    QString error;
    const auto created =
        command(QStringLiteral("Target.createTarget"),
                QJsonObject{{QStringLiteral("url"), QStringLiteral("about:blank")}}, {},
                std::chrono::seconds(20), &error);
    if (!created) {
        _error = QStringLiteral("no new tab: ") + error;
        return nullptr;
    }
    const QString target = created->value(QStringLiteral("targetId")).toString();
    // `flatten` puts the tab's messages on the same socket, marked with a sessionId; _on_message
    // sorts events by that mark.
    const auto attached = command(
        QStringLiteral("Target.attachToTarget"),
        QJsonObject{{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}}, {},
        std::chrono::seconds(20), &error);
    if (!attached) {
        _error = QStringLiteral("no session with the new tab: ") + error;
        return nullptr;
    }
    // The page is listed before Runtime.enable is sent, because events are delivered by searching
    // this list.
    _pages.push_back(std::make_unique<BrowserPage>(
        *this, target, attached->value(QStringLiteral("sessionId")).toString()));
    BrowserPage *page = _pages.back().get();
    // The chain stops at the first failure, whose text is then in the page's error.
    const bool ready =
        page->_command(QStringLiteral("Runtime.enable"), {}, std::chrono::seconds(10)) &&
        page->_command(QStringLiteral("Page.enable"), {}, std::chrono::seconds(10)) &&
        page->set_viewport(viewport) && page->navigate(url);
    if (!ready) {
        // Copied before close_page destroys the page that holds it.
        _error = page->error();
        close_page(page);
        return nullptr;
    }
    return page;
}

void HeadlessBrowser::close_page(BrowserPage *page)
{
    // The pointer is only compared, so one that is no longer in the list is ignored without being
    // followed.
    const auto found = std::find_if(_pages.begin(), _pages.end(),
                                    [page](const auto &p) { return p.get() == page; });
    if (found == _pages.end())
        return;
    // The target's id comes from the page, so the page is erased after this command.
    command(QStringLiteral("Target.closeTarget"),
            QJsonObject{{QStringLiteral("targetId"), page->target_id()}});
    _pages.erase(found);
}

// Sends one command and waits for its answer while events are still handled. An empty session id
// addresses the browser itself. An empty result object is a success, so callers have to test the
// optional and not its content; `error` may be null.
std::optional<QJsonObject> HeadlessBrowser::command(const QString &method,
                                                    const QJsonObject &params,
                                                    const QString &session_id, milliseconds timeout,
                                                    QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (_socket.state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("no connection to the browser"));
    // The number is the only link between a command and its answer, since answers to nested
    // commands may come in any order.
    const int id = _next_id++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    if (!session_id.isEmpty())
        message.insert(QStringLiteral("sessionId"), session_id);
    _socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    wait_until(
        [&] {
            return _answers.count(id) > 0 || _socket.state() != QAbstractSocket::ConnectedState;
        },
        timeout);
    // The answer is looked up before the connection is judged, so one that came just before the
    // link closed still counts.
    const auto answer = _answers.find(id);
    if (answer == _answers.end())
        return fail(_socket.state() == QAbstractSocket::ConnectedState
                        ? QStringLiteral("no answer within %1 ms").arg(timeout.count())
                        : QStringLiteral("the browser went away"));
    // Copied out, since erasing the entry destroys the original.
    const QJsonObject reply = answer->second;
    _answers.erase(answer);
    if (reply.contains(QStringLiteral("error")))
        return fail(reply.value(QStringLiteral("error"))
                        .toObject()
                        .value(QStringLiteral("message"))
                        .toString());
    return reply.value(QStringLiteral("result")).toObject();
}

// Tests `done` before looking at the clock, so a timeout of 0 still tests once, and a condition
// met during the last pause is still seen.
bool HeadlessBrowser::wait_until(const std::function<bool()> &done, milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Woken by an answer, a closed link or the browser's end; and at
        // least every 20 ms for conditions nothing signals.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // With 5 s left the timer runs 20 ms, and with 7 ms left it runs 7.
        timer.start(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 20)));
        // A handler run by this loop may start a wait of its own. The outer loop is remembered and
        // put back afterwards, or `_waiting` would point to a loop that no longer exists.
        QEventLoop *outer = _waiting;
        _waiting = &loop;
        loop.exec();
        _waiting = outer;
    }
    return true;
}

// Ends only the current pause of the innermost wait, which then tests its condition again; it does
// not mean the condition holds.
void HeadlessBrowser::_wake()
{
    if (_waiting)
        _waiting->quit();
}

void HeadlessBrowser::_on_message(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QStringLiteral("id"))) {
        // Stored even if nobody waits for it any more. The loop below looks at the first entry
        // alone, so it relies on `_answers` being in order of number: with `_next_id` at 1500, a
        // leftover 499 is dropped and 500 stays.
        _answers[message.value(QStringLiteral("id")).toInt()] = message;
        // Answers to commands that gave up waiting are dropped with them.
        while (!_answers.empty() && _answers.begin()->first < _next_id - 1000)
            _answers.erase(_answers.begin());
        _wake();
        return;
    }
    // Events about the browser as a whole carry no session and are dropped.
    const QString session = message.value(QStringLiteral("sessionId")).toString();
    if (session.isEmpty())
        return;
    // A session whose page has been closed matches nothing here, so its late events are dropped
    // too.
    for (const auto &page : _pages) {
        if (page->session_id() == session) {
            page->_on_event(message.value(QStringLiteral("method")).toString(),
                            message.value(QStringLiteral("params")).toObject());
            break;
        }
    }
}

} // namespace corvane::test
