// The window started on hostile state files: nesting past any sense, numbers
// at and past the limits, wrong types in every place, invalid UTF-8, NUL
// bytes and files of 50 MB. It must start every time, keep what can be kept,
// and keep an unreadable file aside, byte for byte, before its first save
// writes the path again.

#include "app/event_item_delegate.h"
#include "app/mainwindow.h"
#include "process_probes.h"
#include "show/state_document.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QUdpSocket>

#include <random>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr qsizetype FIFTY_MB = 50 * 1024 * 1024;

// The name goes in as it stands, without JSON escaping, so callers may pass only names with no
// quotes, backslashes or control characters. The result is one whole object with no comma after
// it; whoever joins several adds the ", " between them.
QByteArray event_json(const QByteArray &name, int marker)
{
    return "{\"event\": \"" + name +
           "\", \"clock_time\": \"19:30:00\", \"timer_time\": "
           "\"00:00:01\", \"marker_id\": " +
           QByteArray::number(marker) +
           ", \"event_kind\": \"marker\", \"event_timestamp_ms\": 1712345400000, "
           "\"timer_seconds\": 1.0, \"total_playing_seconds\": 1.0, \"event_source\": "
           "\"manual\", \"external_id\": null}";
}

// `members` must hold at least one member and no outer braces: an empty text would leave a comma
// before the closing brace and make the file unreadable for the wrong reason. The opening brace is
// always the first byte, which the white space case relies on.
QByteArray with_port(int port, const QByteArray &members)
{
    return "{\"osc_port\": " + QByteArray::number(port) + ", " + members + "}";
}

// The file of each case. `port` is a free port for the cases that name one.
QByteArray hostile_file(const QString &kind, int port)
{
    // Every bracket is closed, so depth alone is what makes this file unreadable. Compare the case
    // of 200 levels below, which loads and keeps its row.
    if (kind == QLatin1String("deep nesting")) {
        const qsizetype depth = 100000;
        return with_port(port, "\"events\": [{\"event\": \"Lost\", \"marker_id\": " +
                                   QByteArray(depth, '[') + QByteArray(depth, ']') + "}]");
    }
    // About four million opening brackets and then the end of the file. `port` has no use here,
    // since the test expects the window to fall back to the default port.
    if (kind == QLatin1String("nesting never closed"))
        return "{\"events\": " + QByteArray(4 * 1024 * 1024, '[');
    if (kind == QLatin1String("nesting within the limit"))
        return with_port(port, "\"events\": [{\"event\": \"Deep\", \"marker_id\": " +
                                   QByteArray(200, '[') + "7" + QByteArray(200, ']') + "}]");
    // Values on both sides of the limits stand next to each other: 9223372036854775807 is the
    // largest signed 64-bit number and 9223372036854775808 is one past it, while 1e308 still fits
    // a double. A number out of range must cost its own field only, so both events stay as rows.
    if (kind == QLatin1String("huge numbers")) {
        return with_port(
            port,
            "\"opacity\": -9223372036854775809, \"accumulated_seconds\": 1e308, "
            "\"total_playing_seconds\": 1.7976931348623157e308, \"qlab_port\": 1e30, "
            "\"used_marker_ids\": [9223372036854775807, 9223372036854775808, 1e19, 4], "
            "\"window\": {\"x\": 1e300}, \"events\": [{\"event\": \"Far\", \"marker_id\": "
            "18446744073709551615, \"event_timestamp_ms\": -9.3e18, \"timer_seconds\": 1e308, "
            "\"total_playing_seconds\": 5e-324}, {\"event\": \"Farther\", \"marker_id\": "
            "184467440737095516150000, \"event_timestamp_ms\": 9223372036854775807}]");
    }
    // The largest double is about 1.8e308, so 1e400 has no finite value. The file still counts as
    // readable, and the event keeps its row and its name.
    if (kind == QLatin1String("number past the double range"))
        return with_port(port, "\"events\": [{\"event\": \"Lost\", \"timer_seconds\": 1e400}]");
    // The JSON itself is well formed and only the types are wrong, so the file must load. `port`
    // is left out because `osc_port` is an array here, which sends the window to the default port.
    // Of the six entries in `events` only the last two are objects.
    if (kind == QLatin1String("wrong types everywhere")) {
        return "{\"osc_port\": [53002], \"always_on_top\": {}, \"opacity\": \"80\", "
               "\"accumulated_seconds\": [1], \"total_playing_seconds\": {\"s\": 1}, "
               "\"started_since_reset\": \"\", \"used_marker_ids\": {\"1\": 1}, "
               "\"qlab_enabled\": [], \"eos_enabled\": null, \"auto_markers_running_only\": 0, "
               "\"qlab_ip\": [\"10.0.0.1\"], \"qlab_port\": \"port\", \"eos_ip\": {}, "
               "\"eos_include_cue_list\": \"no\", \"email_distribution\": {\"a\": \"b@c.de\"}, "
               "\"window\": \"big\", \"events\": [1, \"Start\", null, [], "
               "{\"event\": [\"x\"], \"clock_time\": 5, \"timer_time\": {}, \"marker_id\": "
               "\"seven\", \"event_kind\": 0, \"event_timestamp_ms\": \"now\", "
               "\"timer_seconds\": \"1.5\", \"total_playing_seconds\": true, "
               "\"event_source\": [\"osc\"], \"external_id\": {\"ip\": 1}}, "
               "{\"event\": \"Kept\", \"event_kind\": \"marker\"}]}";
    }
    // The byte C3 opens a two-byte sequence, but 28 is no continuation byte, and FF and FE occur
    // nowhere in UTF-8. The JSON around the name is well formed, so the encoding alone makes the
    // file unreadable.
    if (kind == QLatin1String("invalid UTF-8"))
        return with_port(port, "\"events\": [{\"event\": \"Caf\xc3\x28 \xff\xfe\"}]");
    if (kind == QLatin1String("NUL byte"))
        return with_port(port, QByteArray("\"events\": [{\"event\": \"A\0B\"}]", 29));
    if (kind == QLatin1String("empty file"))
        return {};
    // What stands inside the array would load by itself. As the outermost value is no object, the
    // port in it must not be used either, and the test expects the default one.
    if (kind == QLatin1String("top level array"))
        return "[" + with_port(port, "\"events\": []") + "]";
    if (kind == QLatin1String("50 MB of white space")) {
        QByteArray file = with_port(port, "\"events\": [" + event_json("Padded", 1) + "]");
        // Index 1 is just behind the opening brace, between two tokens, where JSON allows any
        // amount of white space. The file therefore stays valid and its one event must load.
        file.insert(1, QByteArray(FIFTY_MB, ' '));
        return file;
    }
    if (kind == QLatin1String("50 MB in one name"))
        return with_port(port, "\"events\": [" + event_json(QByteArray(FIFTY_MB, 'n'), 1) + ", " +
                                   event_json("After", 2) + "]");
    if (kind == QLatin1String("50 MB of events")) {
        QByteArray events;
        events.reserve(FIFTY_MB + 1024);
        int marker = 0;
        // The loop stops at the first event that reaches the size, so the text overshoots by less
        // than one event, which the extra 1024 bytes reserved above cover. At roughly 260 bytes an
        // event this gives about 200,000 of them.
        while (events.size() < FIFTY_MB) {
            ++marker;
            events += event_json("Marker " + QByteArray::number(marker), marker) + ", ";
        }
        // Takes off the ", " behind the last event, as JSON allows no comma before the closing
        // bracket.
        events.chop(2);
        return with_port(port, "\"events\": [" + events + "]");
    }
    if (kind == QLatin1String("50 MB of random bytes")) {
        // The seed is fixed and the standard lays down the output of mt19937, so each run writes
        // the same bytes and a failure can be repeated.
        std::mt19937 rng(50);
        QByteArray bytes(FIFTY_MB, '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(rng() & 0xffU);
        return bytes;
    }
    // Reached when a row's `kind` matches none of the texts above, so a new data row needs its
    // branch here, spelled exactly alike.
    qFatal("no such case");
}

// Gives bare file names, not paths: callers join them to state_folder() before they open or remove
// a file. The bare name is also what the test looks for in the printed load message.
QStringList unreadable_copies()
{
    return QDir(state_folder()).entryList({QStringLiteral("state.json.unreadable-*")}, QDir::Files);
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that must
// tell them apart has to know first that the file exists.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test writes the state file first and then makes a MainWindow, which reads it as it is
// constructed; what the window shows is then compared with what was written. The tests share one
// state folder on disk, so the order of writing a file, making a window and closing it matters
// throughout.
class TestHostileStateFiles : public QObject
{
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. Copies set aside by an
    // earlier row would otherwise be counted by the next one, which expects none or exactly one.
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        for (const QString &name : unreadable_copies())
            QFile::remove(QDir(state_folder()).filePath(name));
    }

    void starts_and_keeps_what_can_be_kept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readable");
        // The rows the window shows, or -1 to count only.
        QTest::addColumn<int>("rows");
        // An empty text here means that the first cell is not looked at. That is needed for the
        // unreadable files, which leave no row to read.
        QTest::addColumn<QString>("first_event");

        QTest::newRow("deep nesting") << "deep nesting" << false << 0 << "";
        QTest::newRow("nesting never closed") << "nesting never closed" << false << 0 << "";
        QTest::newRow("nesting within the limit")
            << "nesting within the limit" << true << 1 << "Deep";
        QTest::newRow("huge numbers") << "huge numbers" << true << 2 << "Far";
        QTest::newRow("number past the double range")
            << "number past the double range" << true << 1 << "Lost";
        QTest::newRow("wrong types everywhere") << "wrong types everywhere" << true << 2 << "";
        QTest::newRow("invalid UTF-8") << "invalid UTF-8" << false << 0 << "";
        QTest::newRow("NUL byte") << "NUL byte" << false << 0 << "";
        QTest::newRow("empty file") << "empty file" << false << 0 << "";
        QTest::newRow("top level array") << "top level array" << false << 0 << "";
        QTest::newRow("50 MB of white space") << "50 MB of white space" << true << 1 << "Padded";
        // The expected name is 52,428,800 UTF-16 units, so it takes about 100 MB in memory, twice
        // its size in the file.
        QTest::newRow("50 MB in one name")
            << "50 MB in one name" << true << 2 << QString(FIFTY_MB, QLatin1Char('n'));
        QTest::newRow("50 MB of events") << "50 MB of events" << true << -1 << "Marker 1";
        QTest::newRow("50 MB of random bytes") << "50 MB of random bytes" << false << 0 << "";
    }
    void starts_and_keeps_what_can_be_kept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readable);
        QFETCH(int, rows);
        QFETCH(QString, first_event);

        // A window that falls back to the default port must not take it
        // from anything else on this machine: it is held here meanwhile, so
        // the window's bind fails (as it does while any program holds it).
        QUdpSocket default_port_guard;
        // The result of the bind is not looked at, because if it fails the port is already held by
        // something else and the window cannot take it either.
        default_port_guard.bind(QHostAddress::AnyIPv4, DEFAULT_OSC_PORT,
                                QAbstractSocket::DontShareAddress);

        const int port = free_udp_port();
        const QByteArray file = hostile_file(kind, port);
        write_state_text(file);

        QElapsedTimer started;
        // The capture begins before the window is made, since the load message is printed during
        // construction, and ends once the window has handled its first events.
        StdoutCapture capture;
        started.start();
        auto window = std::make_unique<MainWindow>(clock.clocks());
        window->show();
        QCoreApplication::processEvents();
        const qint64 start_ms = started.elapsed();
        const QStringList load_lines =
            capture.finish().split(QLatin1Char('\n')).filter(QStringLiteral("application state"));
        qInfo("%s: %lld bytes, window up in %lld ms", qPrintable(kind),
              static_cast<long long>(file.size()), start_ms);

        const QStringList copies = unreadable_copies();
        // A readable file must load without a word and leave no copy behind. Its port must reach
        // the spin box, save in the case whose `osc_port` is an array.
        if (readable) {
            QVERIFY2(load_lines.isEmpty(), qPrintable(load_lines.join(QLatin1Char('\n'))));
            QVERIFY(copies.isEmpty());
            QCOMPARE(window->osc_port_spinbox->value(),
                     kind == QLatin1String("wrong types everywhere") ? DEFAULT_OSC_PORT : port);
        } else {
            QCOMPARE(load_lines.size(), 1);
            QVERIFY2(
                load_lines.first().startsWith(QStringLiteral("Could not load application state: ")),
                qPrintable(load_lines.first()));
            // Set aside whole, then replaced by the defaults.
            QCOMPARE(copies.size(), 1);
            QVERIFY2(load_lines.first().contains(copies.first()), qPrintable(load_lines.first()));
            // The equality is tested inside QVERIFY, so a mismatch reports the expression and not
            // up to 50 MB of content.
            QVERIFY(file_bytes(QDir(state_folder()).filePath(copies.first())) == file);
            QCOMPARE(window->osc_port_spinbox->value(), DEFAULT_OSC_PORT);
            QCOMPARE(window->opacity_slider->value(), 100);
        }
        // The case of 50 MB of events gives no exact count. About 200,000 rows are expected there,
        // so the bound of 100,000 shows that the list was not cut short without depending on the
        // length of one event.
        if (rows >= 0)
            QCOMPARE(window->event_table->rowCount(), rows);
        else
            QVERIFY(window->event_table->rowCount() > 100000);
        if (!first_event.isEmpty())
            QVERIFY(cell(*window, 0, 0) == first_event);

        // The saved file holds what the window shows, in the written form.
        const StateReadResult saved = read_state_document(read_state_text(), WindowGeometry{});
        // On failure QVERIFY2 leaves the function, so the next line reads through `saved.state`
        // only when there is one. For an unreadable file this also proves that the path now holds
        // a document that loads.
        QVERIFY2(saved.state, qPrintable(saved.error));
        QCOMPARE(static_cast<int>(saved.state->events.size()), window->event_table->rowCount());

        // And the show goes on.
        const int before = window->event_table->rowCount();
        QElapsedTimer click;
        click.start();
        // mouseClick delivers the press and release directly, so the new row is checked without
        // running the event loop, and `click_ms` covers the logging and saving but not the later
        // repaint.
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        QCOMPARE(window->event_table->rowCount(), before + 1);
        const qint64 click_ms = click.elapsed();
        // The repaint of the new row comes next: it must not freeze the
        // window (drawing a 50 MB name once took half a minute). The bound is
        // some twenty times what a loaded machine needs under sanitizers.
        const auto answer = event_loop_answer_ms(*window, 600000);
        QVERIFY(answer);
        qInfo("%s: START logged and saved in %lld ms, event loop answered %lld ms later",
              qPrintable(kind), click_ms, *answer);
        QVERIFY2(*answer <= 2000, qPrintable(QStringLiteral("%1 ms").arg(*answer)));
        window->close();
        window.reset();
    }

    void a_name_of_any_length_is_drawn_from_its_start()
    {
        // A million characters with a character above U+FFFF across the
        // point where drawing stops.
        const qsizetype cut = EventItemDelegate::MAX_DRAWN_CHARACTERS;
        QString name(1000000, QLatin1Char('n'));
        name[cut - 1] = QChar::highSurrogate(0x1F3AD);
        name[cut] = QChar::lowSurrogate(0x1F3AD);
        const int port = free_udp_port();
        write_state_text(with_port(port, "\"events\": [{\"event\": \"" + name.toUtf8() + "\"}]"));
        MainWindow window(clock.clocks());
        QCOMPARE(cell(window, 0, 0), name); // the row keeps it whole

        // The table's own kind of delegate, with its option setup in reach.
        struct Probe : EventItemDelegate
        {
            using EventItemDelegate::initStyleOption;
        } probe;
        // Shows that the table draws with this class, so that what the probe returns stands for
        // what the table would draw.
        QVERIFY(qobject_cast<EventItemDelegate *>(window.event_table->itemDelegate()));
        QStyleOptionViewItem option;
        probe.initStyleOption(&option, window.event_table->model()->index(0, 0));
        QCOMPARE(option.text, name.left(cut - 1));

        write_state_text(with_port(port, "\"events\": [{\"event\": \"Short\"}]"));
        MainWindow short_name(clock.clocks());
        // The same `option` is used again, so the long text from before must be replaced. A name
        // below the limit comes through unchanged.
        probe.initStyleOption(&option, short_name.event_table->model()->index(0, 0));
        QCOMPARE(option.text, QStringLiteral("Short"));
        window.close();
        short_name.close();
    }

    void what_is_kept_from_wrong_types_and_huge_numbers()
    {
        QUdpSocket default_port_guard;
        default_port_guard.bind(QHostAddress::AnyIPv4, DEFAULT_OSC_PORT,
                                QAbstractSocket::DontShareAddress);
        write_state_text(hostile_file(QStringLiteral("wrong types everywhere"), 0));
        {
            // The inner scope closes and destroys this window before the next state file is
            // written, so the second half starts from that file alone.
            MainWindow window(clock.clocks());
            // Only the two objects among the events are rows; the second
            // keeps its name and kind, the first falls back field by field.
            QCOMPARE(event_names(window), (QStringList{"", "Kept"}));
            QCOMPARE(hidden(window, 1, EVENT_KIND_ROLE).toString(), QStringLiteral("marker"));
            QVERIFY(!hidden(window, 0, EVENT_TIMESTAMP_ROLE).isValid());
            QVERIFY(!hidden(window, 0, EVENT_SOURCE_ROLE).isValid());
            QCOMPARE(window.accumulated_seconds, 0.0);
            QVERIFY(window.used_marker_ids.empty());
            QCOMPARE(window.qlab_ip, QStringLiteral("127.0.0.1"));
            QCOMPARE(window.qlab_port, DEFAULT_QLAB_PORT);
            QVERIFY(window.email_distribution.isEmpty());
            QVERIFY(window.auto_markers_running_only == false);
            window.close();
        }

        const int port = free_udp_port();
        write_state_text(hostile_file(QStringLiteral("huge numbers"), port));
        MainWindow window(clock.clocks());
        QCOMPARE(window.accumulated_seconds, 1e308);
        QCOMPARE(window.opacity_slider->value(), 100);
        QCOMPARE(window.qlab_port, DEFAULT_QLAB_PORT);
        // Of the four stored ids, 9223372036854775808 and 1e19 do not fit a signed 64-bit integer
        // and are dropped one by one. The largest value that fits stays, and so does 4.
        QCOMPARE(window.used_marker_ids,
                 (MarkerIdSet{4, std::numeric_limits<std::int64_t>::max()}));
        QCOMPARE(event_names(window), (QStringList{"Far", "Farther"}));
        // The next local marker takes the lowest free number, not one past
        // the largest.
        QTest::mouseClick(window.mark_button, Qt::LeftButton);
        // The ids 4 and 9223372036854775807 are in use, so 1 is the lowest free one. Counting on
        // from the largest would overflow. The new row has index 2, behind "Far" and "Farther".
        QCOMPARE(cell(window, 2, 0), QStringLiteral("Marker 1"));
        // A stopwatch far past any show still shows and starts.
        window.update_displays();
        QTest::mouseClick(window.start_button, Qt::LeftButton);
        QVERIFY(window.timer_running);
        window.close();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestHostileStateFiles)
#include "test_hostile_state_files.moc"
