// A show under a script, in real time: OSC markers, QLab GO and Eos cue
// fires from their configured addresses, garbage datagrams, MARK, START and
// STOP, row deletions, receive-port changes and CSV exports, for
// CORVANE_SOAK_SECONDS (60 unless set; 600 for the full run by hand).
// Afterwards the live heap has not grown beyond what the new rows need, no
// file descriptor or receiver thread is left over, and the log and the state
// file agree row for row.

#include "app/mainwindow.h"
#include "osc/osc_receiver.h"
#include "show/csv_export.h"
#include "show/export_cache.h"
#include "show/export_mail.h"
#include "show/show_totals.h"
#include "show/state_document.h"
#include "support/test_env.h"

#include "support/osc_wire.h"

#include "process_probes.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (declared by hand: GCC ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <random>

using namespace corvane;
using namespace corvane::test;

namespace {

// Bytes the program holds on the heap right now. Under AddressSanitizer the
// resident size also holds the quarantine of freed blocks (up to 256 MB), so
// the allocator's own count of live bytes is what shows growth.
qint64 live_heap_bytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<qint64>(mallinfo2().uordblks);
#endif
}

int soak_seconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORVANE_SOAK_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

struct Sample
{
    qint64 rss_kib = 0;
    qint64 heap = 0;
    int descriptors = 0;
    int rows = 0;
};

// Every field of every row, as text, for comparing the log with the file.
QStringList row_texts(const EventRecords &rows)
{
    QStringList texts;
    for (const EventRecord &row : rows) {
        QStringList fields{row.event, row.clock_time, row.timer_time};
        for (const QVariant *field :
             {&row.marker_id, &row.event_kind, &row.event_timestamp_ms, &row.timer_seconds,
              &row.total_playing_seconds, &row.event_source, &row.external_id})
            fields << (field->isValid()
                           ? QStringLiteral("%1:%2").arg(QString::fromLatin1(field->typeName()),
                                                         field->toString())
                           : QStringLiteral("-"));
        texts << fields.join(QLatin1Char('|'));
    }
    return texts;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

public:
    TestSoak()
    {
        // Qt Test ends a test function after 5 minutes unless told otherwise;
        // a long soak run by hand gets its length and five minutes more.
        const int limit_ms = (soak_seconds() + 300) * 1000;
        if (soak_seconds() > 240 &&
            qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT") < limit_ms)
            qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(limit_ms));
    }

private Q_SLOTS:
    void scripted_show()
    {
        const int seconds = soak_seconds();
        QDir().mkpath(state_folder());
        const std::vector<int> ports = fixed_free_ports(3);
        QCOMPARE(ports.size(), size_t(3));

        // A stand-in QLab that takes the subscription traffic.
        QUdpSocket qlab;
        QVERIFY(qlab.bind(QHostAddress::LocalHost, 0));
        int qlab_datagrams = 0;
        connect(&qlab, &QUdpSocket::readyRead, &qlab, [&qlab, &qlab_datagrams] {
            while (qlab.hasPendingDatagrams()) {
                qlab.receiveDatagram();
                ++qlab_datagrams;
            }
        });
        write_state_text("{\"osc_port\": " + QByteArray::number(ports[0]) +
                         ", \"qlab_enabled\": true, \"qlab_ip\": \"127.0.0.1\", \"qlab_port\": " +
                         QByteArray::number(qlab.localPort()) +
                         ", \"eos_enabled\": true, \"eos_ip\": \"127.0.0.2\", "
                         "\"email_distribution\": [\"sm@theatre.example\"]}");
        QTemporaryDir exports;
        bool failed_export = false;
        int export_count = 0;
        WindowHooks hooks;
        hooks.save_dialog_answer = [&exports,
                                    &export_count](const QString &) -> std::optional<QString> {
            return exports.filePath(QStringLiteral("show-%1.csv").arg(++export_count));
        };
        auto window = std::make_unique<MainWindow>(Clocks::system(), std::move(hooks));
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        UdpSender console; // OSC and QLab, from 127.0.0.1
        UdpSender eos_desk(QHostAddress(QStringLiteral("127.0.0.2"))); // the Eos console
        std::mt19937 rng(1234);
        const auto chance = [&rng](double p) {
            return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
        };

        // EXPORT CSV, SAVE, and the file must hold the log as it is.
        const auto export_log = [&] {
            on_next_modal([](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                    for (QAbstractButton *button : box->buttons()) {
                        if (button->text() == QLatin1String("SAVE"))
                            button->click();
                    }
                }
            });
            QTest::mouseClick(window->export_button, Qt::LeftButton);
            QFile csv(exports.filePath(QStringLiteral("show-%1.csv").arg(export_count)));
            const EventRecords rows = window->event_records();
            const ShowTotals totals = calculate_export_totals(rows);
            if (!csv.open(QIODevice::ReadOnly) ||
                csv.readAll() !=
                    event_log_csv(rows, totals.running_seconds, totals.playing_seconds))
                failed_export = true;
        };

        // The receive port edited to the next of the three.
        int port_index = 0;
        const auto change_port = [&] {
            port_index = (port_index + 1) % static_cast<int>(ports.size());
            window->osc_port_spinbox->setValue(ports[static_cast<size_t>(port_index)]);
            Q_EMIT window->osc_port_spinbox->editingFinished();
        };

        // One step every 100 ms, in the window's own event loop.
        int tick = 0;
        int cue = 0;
        const auto step = [&] {
            if (QApplication::activeModalWidget())
                return; // an export is asking; the show waits for its answer
            ++tick;
            const auto to = static_cast<quint16>(window->osc_port_spinbox->value());
            if (chance(0.05))
                console.send(to, OscMessage("/mark")
                                     .int32(1 + static_cast<int>(rng() % 40))
                                     .string(QStringLiteral("Note %1").arg(tick))
                                     .bytes());
            if (chance(0.03))
                console.send(to, OscMessage("/qlab/event/workspace/go/number")
                                     .string(QString::number(++cue))
                                     .bytes());
            if (chance(0.03))
                eos_desk.send(
                    to,
                    OscMessage(QStringLiteral("/eos/out/event/cue/1/%1/fire").arg(++cue).toLatin1())
                        .bytes());
            if (chance(0.2))
                console.send(to, QByteArray(1 + static_cast<int>(rng() % 200),
                                            static_cast<char>(rng() & 0xff)));
            if (chance(0.02))
                QTest::mouseClick(window->mark_button, Qt::LeftButton);
            if (chance(0.005) && window->event_table->rowCount() > 0) {
                window->event_table->selectRow(static_cast<int>(
                    rng() % static_cast<unsigned>(window->event_table->rowCount())));
                window->delete_selected_event();
            }
            if (tick % 120 == 0)
                QTest::mouseClick(window->timer_running ? window->stop_button
                                                        : window->start_button,
                                  Qt::LeftButton);
            if (tick % 150 == 0)
                change_port();
            if (tick % 200 == 0)
                export_log();
        };
        QTimer script;
        connect(&script, &QTimer::timeout, window.get(), step);

        const auto sample = [&window] {
            return Sample{resident_kib(), live_heap_bytes(), open_descriptor_count(),
                          window->event_table->rowCount()};
        };
        // The first tenth (at least 5 s) warms up, with one export and one
        // port change, so that what is set up once for the traffic, the
        // message box, the export and a new receiver (and the allocator's
        // first reuse of a large block) is there before the count starts.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        script.start(100);
        QTest::qWait(std::max(5000, seconds * 100));
        export_log();
        change_port();
        QTest::qWait(500);
        const Sample start = sample();
        QTest::qWait(seconds * 1000 - static_cast<int>(clock.elapsed()));
        script.stop();
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        export_log();       // at least one, however slowly the steps came
        QTest::qWait(1000); // what is still on its way arrives
        const Sample end = sample();

        qInfo("soak of %d s: %d steps, %d rows (from %d), %d exports, %d datagrams to the "
              "stand-in QLab, %lld OSC messages counted",
              seconds, tick, end.rows, start.rows, export_count, qlab_datagrams,
              window->osc_receiver->diagnostics().rx_count);
        qInfo("resident %lld KiB -> %lld KiB; live heap %lld KiB -> %lld KiB; descriptors %d -> %d",
              start.rss_kib, end.rss_kib, start.heap / 1024, end.heap / 1024, start.descriptors,
              end.descriptors);

        QVERIFY(!failed_export);
        QCOMPARE(export_count, tick / 200 + 2);
        QVERIFY(window->event_table->rowCount() > 0);
        QCOMPARE(window->osc_receiver->diagnostics().error_count, 0);
        QVERIFY(window->osc_receiver->is_alive());
        QCOMPARE(threads_named("Corvane-OSC-"), 1);
        QCOMPARE(end.descriptors, start.descriptors);
        // A row costs a few KiB (four cells, seven hidden fields, its saved
        // text); 16 KiB a row and 8 MiB besides is far above that, and far
        // below what a leak per save, datagram or export would add up to.
        const qint64 allowed = 8 * 1024 * 1024 + qMax(0, end.rows - start.rows) * 16 * 1024;
        QVERIFY2(end.heap - start.heap <= allowed,
                 qPrintable(QStringLiteral("the live heap grew by %1 KiB")
                                .arg((end.heap - start.heap) / 1024)));

        // The log and the file agree, row for row and field for field.
        const StateReadResult saved = read_state_document(read_state_text(), WindowGeometry{});
        QVERIFY2(saved.state, qPrintable(saved.error));
        QCOMPARE(row_texts(saved.state->events), row_texts(window->event_records()));
        QCOMPARE(saved.state->used_marker_ids, window->used_marker_ids);
        QCOMPARE(saved.state->accumulated_seconds, window->accumulated_seconds);

        window->close();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestSoak)
#include "test_soak.moc"
