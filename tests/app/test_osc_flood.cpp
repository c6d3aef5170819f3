// The running window under OSC load: a flood of valid and malformed
// datagrams at full speed, and a receiver restarted a thousand times on
// changing ports while datagrams keep arriving. Whatever the receiver counts
// must end up as a row, and nothing may leak, hang or crash.

#include "app/mainwindow.h"
#include "osc/osc_receiver.h"
#include "show/state_document.h"
#include "support/test_env.h"

#include "support/osc_wire.h"

#include "process_probes.h"
#include "window_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

using Rng = std::mt19937;

int pick(Rng &rng, int below)
{
    return static_cast<int>(rng() % static_cast<unsigned>(below));
}

QByteArray random_bytes(Rng &rng, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; i += 4) {
        const std::uint32_t word = rng();
        for (int j = 0; j < 4 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>((word >> (8 * j)) & 0xffU);
    }
    return bytes;
}

// A datagram that holds one or more "/mark" messages of every argument shape
// the receiver passes on; `marks` grows by their number.
QByteArray mark_datagram(Rng &rng, int serial, int &marks)
{
    const QString name = QStringLiteral("Flood %1").arg(serial);
    const int shape = pick(rng, 9);
    marks += shape == 8 ? 2 : 1;
    switch (shape) {
    case 0:
        return OscMessage("/mark").bytes();
    case 1:
        return OscMessage("/mark").int32(1 + pick(rng, 500)).bytes();
    case 2:
        return OscMessage("/mark").string(name).bytes();
    case 3:
        return OscMessage("/mark").int32(1 + pick(rng, 500)).string(name).bytes();
    case 4:
        return OscMessage("/mark").int64(std::numeric_limits<std::int64_t>::max()).bytes();
    case 5:
        return OscMessage("/mark")
            .boolean(true)
            .float32(1.5f)
            .nil()
            .blob("xyz")
            .infinitum()
            .string(name)
            .bytes();
    case 6:
        return OscMessage("/mark").string(QString(1000, QChar(0x00e9))).bytes();
    case 7:
        return OscBundle()
            .add(OscMessage("/mark").string(name))
            .add(OscMessage("/marker").int32(3))
            .bytes();
    default:
        return OscBundle(osc_timetag_in(3600.0))
            .add(OscBundle().add(OscMessage("/mark").int32(7)))
            .add(OscMessage("/mark"))
            .bytes();
    }
}

// A datagram that decodes but addresses nothing of the receiver's, or one
// that does not decode at all. None of them may be counted, none may become
// a row.
QByteArray other_datagram(Rng &rng)
{
    const QByteArray mark = OscMessage("/mark").int32(4).string("Cut").bytes();
    switch (pick(rng, 14)) {
    case 0:
        return OscMessage("/marker").bytes();
    case 1:
        return OscMessage("/MARK").int32(1).bytes();
    case 2:
        return OscMessage("/mark/extra").string("x").bytes();
    case 3:
        return OscMessage("/*").bytes();
    case 4:
        return OscMessage("/qlab/event/workspace/go").string("5").bytes();
    case 5:
        return random_bytes(rng, pick(rng, 600));
    case 6:
        // A "/mark" cut short: never whole again.
        return mark.left(1 + pick(rng, static_cast<int>(mark.size()) - 1));
    case 7:
        return QByteArray(); // an empty datagram
    case 8:
        return osc_string("/mark") + osc_string(",iii") + osc_int32(1); // data missing
    case 9:
        return QByteArray("/mark"); // no terminating NUL, no type tags
    case 10:
        return osc_string("/mark") + osc_string("i"); // tags without ","
    case 11:
        // A bundle whose element claims more bytes than follow.
        return osc_string("#bundle") + osc_int64(1) + osc_int32(0x7fffffff) + mark;
    case 12:
        return osc_string("#bundle") + osc_int64(1) + osc_int32(-8) + mark;
    default:
        return random_bytes(rng, 1000 + pick(rng, 60000)); // near the UDP limit
    }
}

struct Flood
{
    std::vector<QByteArray> datagrams;
    int marks = 0; // "/mark" messages among them
};

// `count` datagrams; about one in `mark_every` carries "/mark".
Flood make_flood(int count, int mark_every, unsigned seed)
{
    Rng rng(seed);
    Flood flood;
    flood.datagrams.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        flood.datagrams.push_back(pick(rng, mark_every) == 0 ? mark_datagram(rng, i, flood.marks)
                                                             : other_datagram(rng));
    return flood;
}

// Runs the event loop until the window has a row for every "/mark" its
// receiver counted and let through (a flood from one sender is held to its
// rate) and nothing more arrives; false after `limit_ms`.
bool settle(MainWindow &window, const OSCDiagnostics &before, int rows_before, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last_rx = -1;
    while (clock.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const OSCDiagnostics now = window.osc_receiver->diagnostics();
        const qint64 rx =
            (now.rx_count - before.rx_count) - (now.rate_limited - before.rate_limited);
        if (rx == last_rx && osc_marker_rows(window) - rows_before == rx)
            return true;
        last_rx = rx;
        QTest::qWait(100);
    }
    qWarning("the receiver counted %lld marks, the log holds %d rows for them", last_rx,
             osc_marker_rows(window) - rows_before);
    return false;
}

} // namespace

class TestOscFlood : public QObject
{
    Q_OBJECT

    FakeClock clock;
    std::unique_ptr<MainWindow> window;
    int port = 0;

    void show_window()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // The event loop answers within 100 ms once the backlog is gone. A single
    // late answer on a loaded machine is not a hang; five late ones in a row
    // are.
    void check_answers_quickly()
    {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int probe = 0; probe < 5 && best > 100; ++probe) {
            const auto answer = event_loop_answer_ms(*window);
            QVERIFY2(answer, "the window's event loop did not answer within 30 s");
            best = std::min(best, *answer);
        }
        qInfo("event loop answered in %lld ms", best);
        QVERIFY2(best <= 100, qPrintable(QStringLiteral("answered in %1 ms").arg(best)));

        // And it still does what the operator asks.
        const int rows = window->event_table->rowCount();
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QCOMPARE(window->event_table->rowCount(), rows + 1);
    }

    // The saved file holds exactly the rows of the log.
    void check_file_matches_log()
    {
        const StateReadResult saved = read_state_document(read_state_text(), WindowGeometry{});
        QVERIFY2(saved.state, qPrintable(saved.error));
        const EventRecords rows = window->event_records();
        QCOMPARE(saved.state->events.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(saved.state->events[i].event, rows[i].event);
            QCOMPARE(saved.state->events[i].marker_id, rows[i].marker_id);
            QCOMPARE(saved.state->events[i].external_id, rows[i].external_id);
        }
    }

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
    }
    void cleanup()
    {
        if (window)
            window->close();
        window.reset();
    }

    void flood_of_mixed_datagrams_leaves_a_row_for_every_counted_mark()
    {
        window = make_window(clock, &port);
        show_window();
        // About 1,000 of the 100,000 datagrams carry "/mark": every mark saves
        // the whole file, so their number sets the length of the run.
        const Flood flood = make_flood(100000, 100, 20240601);
        const OSCDiagnostics before = window->osc_receiver->diagnostics();
        const int rows_before = osc_marker_rows(*window);

        QElapsedTimer phase;
        phase.start();
        std::atomic<int> sent{0};
        std::atomic<bool> done{false};
        std::thread sender([&flood, &sent, &done, to = port] {
            const RawUdpSender socket;
            for (const QByteArray &datagram : flood.datagrams) {
                if (socket.send(to, datagram))
                    sent.fetch_add(1);
            }
            done.store(true);
        });
        // The window keeps running its event loop while the flood arrives.
        while (!done.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        sender.join();
        const qint64 send_ms = phase.restart();

        QVERIFY2(settle(*window, before, rows_before, 240000),
                 "the rows did not catch up with the counted marks");
        const qint64 settle_ms = phase.elapsed();
        qInfo("sending took %lld ms, the log caught up %lld ms later", send_ms, settle_ms);
        const OSCDiagnostics after = window->osc_receiver->diagnostics();
        const qint64 counted = after.rx_count - before.rx_count;
        const qint64 limited = after.rate_limited - before.rate_limited;
        qInfo("sent %d datagrams holding %d marks; the receiver counted %lld marks and held %lld "
              "back (one sender's rate), the log holds %d OSC rows",
              sent.load(), flood.marks, counted, limited, osc_marker_rows(*window) - rows_before);
        QVERIFY(counted > 0);
        // A thousand marks at once from one sender are more than it may
        // give: its burst gets through, the rest is held back and counted.
        QVERIFY(counted - limited >= COMMAND_LIMIT.burst);
        QCOMPARE(osc_marker_rows(*window) - rows_before, counted - limited);
        // Garbage is dropped quietly: no receiver error, and it still listens.
        QCOMPARE(after.error_count, before.error_count);
        QVERIFY(window->osc_receiver->is_alive());

        check_answers_quickly();
        check_file_matches_log();
    }

    void thousand_restarts_and_port_changes_while_datagrams_arrive()
    {
        const std::vector<int> ports = fixed_free_ports(4);
        QCOMPARE(ports.size(), size_t(4));
        write_state_text("{\"osc_port\": " + QByteArray::number(ports[0]) + "}");
        window = std::make_unique<MainWindow>(clock.clocks());
        show_window();
        QSpinBox *field = window->osc_port_spinbox;
        // One restart first, so whatever Qt sets up once is there before
        // the counting starts.
        Q_EMIT field->editingFinished();
        QTest::qWait(50);

        const int descriptors_before = open_descriptor_count();
        const int threads_before = thread_count();
        QCOMPARE(threads_named("Corvane-OSC-"), 1);
        const OSCDiagnostics before = window->osc_receiver->diagnostics();
        const int rows_before = osc_marker_rows(*window);

        // Datagrams go round the four ports, so the one the window listens
        // on gets its share while it changes; about one in ten is a "/mark"
        // (up to 2,000 of them), the others are garbage or not addressed to
        // the receiver.
        std::atomic<bool> stop{false};
        std::atomic<int> marks_sent{0};
        std::thread sender([&ports, &stop, &marks_sent] {
            Rng rng(7);
            const RawUdpSender socket;
            for (int n = 0; !stop.load(); ++n) {
                const int to = ports[static_cast<size_t>(n) % ports.size()];
                if (n % 10 == 0 && marks_sent.load() < 2000) {
                    socket.send(to, OscMessage("/mark").int32(1 + n % 300).bytes());
                    marks_sent.fetch_add(1);
                } else {
                    socket.send(to, other_datagram(rng));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        for (int i = 0; i < 1000; ++i) {
            // Every fourth edit keeps the port: the receiver restarts anyway.
            if (i % 4 != 0)
                field->setValue(ports[static_cast<size_t>(i) % ports.size()]);
            Q_EMIT field->editingFinished();
            QVERIFY(window->osc_receiver->is_alive());
            QCoreApplication::processEvents();
        }
        stop.store(true);
        sender.join();

        QVERIFY2(settle(*window, before, rows_before, 60000),
                 "the rows did not catch up with the counted marks");
        const OSCDiagnostics after = window->osc_receiver->diagnostics();
        qInfo("%d marks sent round four ports; the receiver counted %lld of them",
              marks_sent.load(), after.rx_count - before.rx_count);
        QCOMPARE(osc_marker_rows(*window) - rows_before,
                 (after.rx_count - before.rx_count) - (after.rate_limited - before.rate_limited));
        QCOMPARE(after.error_count, before.error_count);

        // No socket, eventfd or worker thread is left behind: the ones of
        // the last start stand in for those of the first. (Qt may let an
        // idle helper thread of its own go meanwhile, never add one.)
        QTRY_COMPARE_WITH_TIMEOUT(threads_named("Corvane-OSC-"), 1, 5000);
        qInfo("threads %d before, %d after; descriptors %d before, %d after", threads_before,
              thread_count(), descriptors_before, open_descriptor_count());
        QVERIFY(thread_count() <= threads_before);
        // An idle Qt helper thread that ends takes its own descriptors with
        // it; a leak shows as growth.
        QVERIFY(open_descriptor_count() <= descriptors_before);

        // It listens where the field says, and what arrives there is logged.
        const int last_port = field->value();
        QCOMPARE(window->osc_receiver->port(), last_port);
        const qint64 rx = after.rx_count;
        QVERIFY(RawUdpSender().send(last_port, OscMessage("/mark").string("After churn").bytes()));
        QTRY_COMPARE(window->osc_receiver->diagnostics().rx_count, rx + 1);
        QTRY_COMPARE(event_names(*window).constLast(), QStringLiteral("After churn"));
        check_answers_quickly();
        check_file_matches_log();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestOscFlood)
#include "test_osc_flood.moc"
