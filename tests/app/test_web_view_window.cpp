// The live web view of the running window: pages and a live page against the
// real MainWindow, changes made as the operator and over OSC, the
// preferences dialog's group, and a port that cannot be had.

#include "app/clock_part.h"
#include "app/feedback_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/web_part.h"
#include "base/network_settings.h"
#include "ui/preferences_dialog.h"
#include "web/web_view_server.h"

#include "support/osc_wire.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/web_client.h"

#include "window_fixture.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

using namespace corvane;
using namespace corvane::test;

namespace {

// The other network settings are written with their defaults, so call this before the window that
// should read them is built. A truthy result from write_network_settings counts as a failure here.
void write_web_view_settings(int port, bool enabled = true, bool all_interfaces = false)
{
    NetworkSettings settings;
    settings.web_view = WebViewSettings{enabled, port, all_interfaces};
    QVERIFY(!write_network_settings(network_settings_path(), settings));
}

QJsonObject last_row(const QJsonObject &state)
{
    // With no rows, last() gives an undefined value and toObject() an empty object, so a
    // comparison on a missing row fails instead of crashing.
    return state.value("rows").toArray().last().toObject();
}

// The null check comes first because a window started with the view disabled has no web_view
// object. After the view is turned off in the dialog the object remains and reports Off, so both
// forms count as not running.
bool is_running(const MainWindow &window)
{
    return web_part(window)->web_view &&
           web_part(window)->web_view->status().state == WebViewStatus::State::Running;
}

// Tries to listen on the port across the machine's addresses. The probe closes when it goes out of
// scope, so a successful check doesn't keep the port.
bool port_free(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, static_cast<quint16>(port));
}

} // namespace

// Qt Test runs init before each test slot and cleanup after it, so every test starts with its own
// window, settings file and port. Tests that need another starting state drop init's window and
// build a new one.
class TestWebViewWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Declared after the clock, so it is destroyed before the clock it was built with.
    std::unique_ptr<MainWindow> window;
    int osc_port = 0;
    // url() and live() read this on each call, so a test that moves the server must update it
    // before making further requests.
    int web_port = 0;

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(web_port).arg(path);
    }
    QString live() const { return url(QStringLiteral("/live")).replace("http:", "ws:"); }

    static QPushButton *button(PreferencesDialog *dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox *>()->button(which);
    }

private Q_SLOTS:
    void init()
    {
        web_port = free_tcp_port();
        // Must come before make_window, because the view is expected to start from the file with
        // no further call.
        write_web_view_settings(web_port);
        window = make_window(clock, &osc_port);
        window->show();
        QVERIFY(QTest::qWaitFor([this] { return is_running(*window); }, 10000));
        // The clock check's first word is in (it brings a state of its own),
        // so a page counts only the changes a test makes.
        QTRY_VERIFY(clock_part(*window)->latest().checked_ms != 0);
        QTest::qWait(50);
    }
    void cleanup()
    {
        // The window goes before its settings file, and removing the file keeps one test's port
        // and switches out of the next.
        window.reset();
        QFile::remove(network_settings_path());
    }

    void off_by_default()
    {
        // Undoes init's setup: the replacement window starts with no settings file at all.
        window.reset();
        QFile::remove(network_settings_path());
        window = make_window(clock, &osc_port);
        // Gives a view that starts late the time to show itself before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!web_part(*window)->web_view);
        // This is the port init's window was serving on, so the check also shows that destroying
        // that window released it.
        QVERIFY(port_free(web_port));
    }

    void serves_the_pages_and_the_window_state()
    {
        for (const QString &path : {QStringLiteral("/"), QStringLiteral("/timer"),
                                    QStringLiteral("/view.css"), QStringLiteral("/view.js")})
            QCOMPARE(http_get(url(path)).status, 200);
        QCOMPARE(http_get(url("/nothing")).status, 404);

        QTest::mouseClick(window->start_button, Qt::LeftButton);
        // Each retry makes a fresh request, so the test passes as soon as the served state has
        // caught up with the click.
        QTRY_VERIFY(QJsonDocument::fromJson(http_get(url("/state")).body)
                        .object()
                        .value("running")
                        .toBool());
    }

    void a_restart_during_the_interval_serves_its_countdown()
    {
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(600);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        // Taken at the moment of stopping, because the interval is measured from here and not from
        // the restart.
        const qint64 stopped_ms = clock.wall_ms;
        window->close();
        window.reset();
        clock.advance(100);
        // The new run's monotonic reading doesn't carry on from the old one, so the countdown can
        // come out right only if it rests on wall time.
        clock.monotonic = 3.0;
        window = std::make_unique<MainWindow>(clock.clocks());
        QVERIFY(QTest::qWaitFor([this] { return is_running(*window); }, 10000));
        LiveClient page(live());
        const QJsonObject countdown =
            page.wait_for_state().value("screens").toObject().value("countdown").toObject();
        QCOMPARE(countdown.value("label").toString(), QStringLiteral("INTERVAL"));
        // The interval is 15 minutes, 900,000 ms after the stop. The restart comes 100 seconds
        // later, so a countdown begun afresh at launch would end 100,000 ms too late and fail
        // here.
        QCOMPARE(countdown.value("zero_ms").toInteger(), stopped_ms + 15 * 60 * 1000);
    }

    void changes_are_pushed_to_a_live_page()
    {
        LiveClient page(live());
        const QJsonObject first = page.wait_for_state();
        QCOMPARE(first.value("state_text").toString(), QStringLiteral("STOPPED"));
        QCOMPARE(first.value("row_count").toInt(), 0);

        // Moves time on from the first state, so at_ms below has to come from the start and can't
        // be a leftover value.
        clock.advance(1.0);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        const QJsonObject started = page.wait_for_state(page.messages.size());
        QCOMPARE(started.value("state_text").toString(), QStringLiteral("RUNNING"));
        QCOMPARE(started.value("at_ms").toInteger(), clock.wall_ms);
        QCOMPARE(last_row(started).value("event").toString(), QStringLiteral("Start"));
        QCOMPARE(last_row(started).value("kind").toString(), QStringLiteral("start"));

        // An OSC /mark from another machine's software becomes a pushed row.
        clock.advance(62.0);
        // Counted before the packet is sent, so the wait looks only at later messages and can't
        // miss one that arrives quickly.
        const qsizetype seen = page.messages.size();
        UdpSender sender;
        QVERIFY(sender.send(static_cast<quint16>(osc_port), OscMessage("/mark").bytes()));
        const QJsonObject marked = page.wait_for(
            [](const QJsonObject &m) {
                // Two rows means the Start row plus the new marker; states pushed before the
                // marker are passed over.
                return m.value("type") == QLatin1String("state") &&
                       m.value("row_count").toInt() == 2;
            },
            seen);
        QVERIFY(!marked.isEmpty());
        const QJsonObject row = last_row(marked);
        QCOMPARE(row.value("event").toString(), QStringLiteral("Marker 1"));
        QCOMPARE(row.value("source").toString(), QStringLiteral("OSC"));
        QCOMPARE(row.value("kind").toString(), QStringLiteral("marker"));
        // The marker comes 62 seconds after the start, which is 1 minute 2 seconds. The timer and
        // the playing total below must agree with it.
        QCOMPARE(row.value("timer_time").toString(), QStringLiteral("00:01:02"));
        QCOMPARE(row.value("clock_time").toString(), cell(*window, 1, 1));
        QCOMPARE(marked.value("timer_seconds").toDouble(), 62.0);
        QCOMPARE(marked.value("totals").toObject().value("playing_text").toString(),
                 QStringLiteral("00:01:02"));

        // Stopping is pushed too, with the seconds the window shows.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Searching from the same count is enough: the page's opening state was also STOPPED, but
        // it lies before that point.
        const QJsonObject stopped = page.wait_for(
            [](const QJsonObject &m) {
                return m.value("type") == QLatin1String("state") &&
                       m.value("state_text") == QLatin1String("STOPPED");
            },
            seen);
        QCOMPARE(stopped.value("timer_text").toString(), QStringLiteral("00:01:02"));
    }

    void nothing_a_client_sends_changes_the_show()
    {
        // Puts one row in the table first, so that a clear, and not just a start or an extra mark,
        // would show up in the checks at the end.
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QTRY_COMPARE(window->event_table->rowCount(), 1);
        const QByteArray before = read_state_text();
        // Two empty texts would compare equal at the end and prove nothing.
        QVERIFY(!before.isEmpty());

        for (const QByteArray &verb :
             {QByteArray("POST"), QByteArray("PUT"), QByteArray("DELETE"), QByteArray("PATCH")}) {
            // Every verb is tried on every path, sixteen requests in all, including paths named
            // after actions and ones that do answer a GET.
            for (const QString &path : {QStringLiteral("/state"), QStringLiteral("/start"),
                                        QStringLiteral("/mark"), QStringLiteral("/")})
                QVERIFY(http_request(verb, url(path), "{\"type\":\"start\"}").status >= 400);
        }
        // A query string that looks like commands still gets the ordinary page; the final checks
        // show it had no effect.
        QCOMPARE(http_get(url("/?start=1&clear=1")).status, 200);
        QCOMPARE(raw_status(raw_http(static_cast<quint16>(web_port),
                                     "CLEAR / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
                 405);
        LiveClient page(live());
        QVERIFY(!page.wait_for_state().isEmpty());
        // Covers JSON commands, bare words and a forged state message of the kind the server
        // itself sends.
        for (const char *message :
             {R"({"type":"start"})", R"({"type":"clear"})", R"({"type":"mark","name":"x"})",
              R"({"type":"state","running":true})", "start", "/mark"})
            page.socket.sendTextMessage(QString::fromUtf8(message));
        // The same kind of bytes that work as a command over UDP, here sent through the web
        // socket.
        page.socket.sendBinaryMessage(OscMessage("/start").bytes());
        // This message does get an answer. A web socket keeps its messages in order, so once the
        // reply arrives the server has received everything sent before it.
        page.socket.sendTextMessage(QStringLiteral("{\"type\":\"time\",\"client_ms\":1}"));
        QVERIFY(!page.wait_for([](const QJsonObject &m) {
                         return m.value("type") == QLatin1String("time");
                     })
                     .isEmpty());
        QTest::qWait(200);

        QCOMPARE(read_state_text(), before);
        QCOMPARE(window->event_table->rowCount(), 1);
        QVERIFY(!window->timer_running);
    }

    void other_network_settings_leave_the_pages_connected()
    {
        LiveClient page(live());
        QVERIFY(!page.wait_for_state().isEmpty());
        feedback_part(*window)->settings.enabled = true;
        feedback_part(*window)->apply_feedback_settings();
        // Applies web settings that haven't changed. Restarting the server here would drop the
        // connected page, which the closed flag and the viewer count would reveal.
        web_part(*window)->apply_web_view_settings();
        QTest::qWait(300);
        QVERIFY(!page.closed);
        QCOMPARE(web_part(*window)->web_view->viewer_count(), 1);
    }

    void a_taken_port_is_said_plainly_and_the_show_goes_on()
    {
        // Init's window is dropped so that the next one meets the occupied port at startup.
        window.reset();
        QTcpServer other;
        // Port 0 lets the system pick a free port, which this socket then holds until it is closed
        // below.
        QVERIFY(other.listen(QHostAddress::Any, 0));
        write_web_view_settings(other.serverPort());
        const QString expected =
            QStringLiteral("Port %1 is already in use by another program. Choose another port.")
                .arg(other.serverPort());
        // Capturing starts before the window is built, so a message printed during startup is
        // included.
        StdoutCapture output;
        window = make_window(clock, &osc_port);
        window->show();
        QVERIFY(QTest::qWaitFor([this] {
            return web_part(*window)->web_view->status().state == WebViewStatus::State::Failed;
        }));
        // The failed view must not hold up the timer or the event list.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(window->event_table->rowCount(), 1);
        QVERIFY(window->timer_running);

        window->open_preferences();
        PreferencesDialog *dialog = window->preferences_dialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->web_view_message->text(), expected);
        QVERIFY(dialog->web_view_qr_code->pixmap().isNull());
        QVERIFY(dialog->web_view_address->text().isEmpty());

        // Once the port is free, saving again starts the view.
        other.close();
        // Nothing in the dialog was changed, so saving must retry a failed view even when the
        // settings are the same.
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([this] { return is_running(*window); }));
        const QString text = output.finish();
        // Exactly one message across startup, opening the dialog and the successful retry.
        QCOMPARE(text.count(QStringLiteral("Web view: ") + expected), 1);
    }

    void the_dialog_shows_the_address_and_a_qr_code_while_running()
    {
        window->open_preferences();
        PreferencesDialog *dialog = window->preferences_dialog;
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->web_view_enabled->isChecked());
        QCOMPARE(dialog->web_view_port->value(), web_port);
        QVERIFY(dialog->web_view_this_machine->isChecked());
        const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(web_port);
        QCOMPARE(dialog->web_view_address->text(), address);
        const QPixmap qr = dialog->web_view_qr_code->pixmap();
        QVERIFY(!qr.isNull());
        QCOMPARE(qr.width(), qr.height());
        QVERIFY(qr.width() <= dialog->web_view_qr_code->width());
        // Brings the web view page to the front so that its group is measured as laid out, then
        // checks that it fits inside the dialog without being cut off.
        dialog->pages->setCurrentIndex(1);
        const QRect group(dialog->web_view_group->mapTo(dialog, QPoint(0, 0)),
                          dialog->web_view_group->size());
        QVERIFY(dialog->rect().contains(group));

        // Moving it to another port, on every interface: saved to its own
        // file, and the view follows.
        const int moved = free_tcp_port();
        dialog->web_view_port->setValue(moved);
        dialog->web_view_all_interfaces->setChecked(true);
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        const NetworkSettings saved = read_network_settings(network_settings_path());
        QCOMPARE(saved.web_view, (WebViewSettings{true, moved, true}));
        // Running alone isn't enough to wait for, since the view on the old port would satisfy it;
        // the port must have changed as well.
        QVERIFY(QTest::qWaitFor([this, moved] {
            return is_running(*window) && web_part(*window)->web_view->status().port == moved;
        }));
        QVERIFY(web_part(*window)->web_view->status().all_interfaces);
        QVERIFY(QTest::qWaitFor([this] { return port_free(web_port); }));
        // From here on url() and the last port check refer to the new port.
        web_port = moved;
        QCOMPARE(http_get(url("/")).status, 200);

        // Turned off: the port is let go and the file says so.
        window->open_preferences();
        // Fetched again after reopening, so the pointer from the first, already saved dialog isn't
        // relied on.
        dialog = window->preferences_dialog;
        QVERIFY(dialog->web_view_all_interfaces->isChecked());
        QVERIFY(!dialog->web_view_address->text().isEmpty());
        dialog->web_view_enabled->setChecked(false);
        QVERIFY(!dialog->web_view_port->isEnabled());
        QTest::mouseClick(button(dialog, QDialogButtonBox::Save), Qt::LeftButton);
        // Checked without waiting: the state must already be Off when the click returns. Only the
        // release of the port is given time.
        QCOMPARE(web_part(*window)->web_view->status().state, WebViewStatus::State::Off);
        QVERIFY(!read_network_settings(network_settings_path()).web_view.enabled);
        QVERIFY(QTest::qWaitFor([this] { return port_free(web_port); }));
    }
};

// The test class is declared in a source file, so its generated moc code has to be included after
// it, as the next line does.
CORVANE_TEST_MAIN_WIDGETS(TestWebViewWindow)
#include "test_web_view_window.moc"
