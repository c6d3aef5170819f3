// The show carried across restarts: what a window loads from the state file,
// what it writes, and what survives a close while running.

#include "app/mainwindow.h"
#include "show/clock_text.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

using namespace corvane;
using namespace corvane::test;

namespace {

// Parses the file as it stands on disk now. Text that does not parse gives an empty object, so a
// lookup then returns 0, false or an empty array and the comparison that follows has to notice it.
QJsonObject saved_object()
{
    return QJsonDocument::fromJson(read_state_text()).object();
}

// The path keeps its "..", because absoluteFilePath() does not clean it. The system therefore
// resolves it through the state folder, which has to be a real folder for this spelling to work.
QString legacy_path()
{
    return QDir(state_folder()).absoluteFilePath(QStringLiteral("../Ostrival/state.json"));
}

} // namespace

// Windows are built on prepared state files and then checked through their members, their widgets
// and the file they write back. Loading and the first save both happen in the MainWindow
// constructor, so a test prepares the disk first and constructs second. The one clock outlives the
// windows of a test, which lets a restarted window see the time that passed in between.
class TestStateWindow : public QObject
{
    Q_OBJECT

    FakeClock clock;

    // The file has to be written before the window exists, since the constructor is what reads it.
    // The window is returned without being shown.
    std::unique_ptr<MainWindow> start_with(const QByteArray &json)
    {
        write_state_text(json);
        return std::make_unique<MainWindow>(clock.clocks());
    }

private Q_SLOTS:
    // Qt Test runs this before each test and before each data row, so a row of loading_rules never
    // sees the file that the row before it saved.
    void init()
    {
        clock = FakeClock();
        remove_state_files();
        QFile::remove(legacy_path());
        // The copies have a varying suffix, so they are found by pattern. One left behind would
        // upset the tests that expect exactly one copy or none.
        for (const QString &name : QDir(state_folder()).entryList({"state.json.unreadable-*"}))
            QFile::remove(QDir(state_folder()).filePath(name));
    }

    void first_start_without_a_file()
    {
        // With no file here, the one found after construction can only come from the window's own
        // start-up save.
        QVERIFY(!QFileInfo::exists(state_path()));
        MainWindow window(clock.clocks());
        QCOMPARE(window.osc_port_spinbox->value(), DEFAULT_OSC_PORT);
        QCOMPARE(window.opacity_slider->value(), 100);
        QCOMPARE(window.event_table->rowCount(), 0);
        QVERIFY(window.auto_markers_running_only);
        QCOMPARE(window.qlab_ip, QStringLiteral("127.0.0.1"));
        // Arming at start-up writes the first save into .../Hollinfold/Corvane.
        QVERIFY(state_path().endsWith(QStringLiteral("/Hollinfold/Corvane/state.json")));
        QVERIFY(QFileInfo::exists(state_path()));
        QCOMPARE(saved_object().value(QStringLiteral("osc_port")).toInt(), DEFAULT_OSC_PORT);
    }

    // "members" is the inside of a JSON object without its braces. "check" has to be one of the
    // eight names that loading_rules compares against, as its chain of branches has no final else.
    // "expected" is a QVariant so that numbers, lists and rectangles fit in one table.
    void loading_rules_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QVariant>("expected");

        // A whole number outside the range is moved to the nearest limit: 20 becomes 35, not the
        // default of 100.
        QTest::newRow("opacity below range")
            << QByteArray("\"opacity\": 20") << "opacity" << QVariant(35);
        QTest::newRow("opacity above range")
            << QByteArray("\"opacity\": 150") << "opacity" << QVariant(100);
        // A fraction is not rounded to 60 or 61. The value is refused as a whole and the default
        // of 100 applies.
        QTest::newRow("opacity with fraction")
            << QByteArray("\"opacity\": 60.5") << "opacity" << QVariant(100);
        QTest::newRow("opacity as text")
            << QByteArray("\"opacity\": \"60\"") << "opacity" << QVariant(100);
        QTest::newRow("opacity 80") << QByteArray("\"opacity\": 80") << "opacity" << QVariant(80);
        QTest::newRow("port zero") << QByteArray("\"osc_port\": 0") << "port" << QVariant(53001);
        // Unlike opacity, a port outside its range is not moved to the limit: 70000 gives 53001,
        // not 65535.
        QTest::newRow("port too big")
            << QByteArray("\"osc_port\": 70000") << "port" << QVariant(53001);
        QTest::newRow("port fraction")
            << QByteArray("\"osc_port\": 53001.5") << "port" << QVariant(53001);
        // The text names 53002 on purpose: reading the digits out of the string would give a port
        // other than the expected 53001.
        QTest::newRow("port as text")
            << QByteArray("\"osc_port\": \"53002\"") << "port" << QVariant(53001);
        // Only 3 is kept, once. 0 and -1 are not positive, "4" is text, the second 3 is a
        // duplicate, and 2.0 is refused for its spelling although its value is whole.
        QTest::newRow("marker set") << QByteArray("\"used_marker_ids\": [3, 0, -1, 2.0, \"4\", 3]")
                                    << "markers" << QVariant(QList<QVariant>{3});
        // Semicolon, newline and comma all separate addresses. Blanks around an address are
        // trimmed and the empty pieces after the last commas are dropped. The doubled backslash
        // leaves a JSON escape in the file, which becomes a real newline when parsed.
        QTest::newRow("recipients as text")
            << QByteArray("\"email_distribution\": \" a@x.org; b@x.org\\nc@x.org,,\"")
            << "recipients" << QVariant(QStringList{"a@x.org", "b@x.org", "c@x.org"});
        QTest::newRow("recipients as number")
            << QByteArray("\"email_distribution\": 5") << "recipients" << QVariant(QStringList{});
        // Without the two separate flags, the single mode decides: "eos" turns that input on and
        // leaves the other off.
        QTest::newRow("older cue input mode")
            << QByteArray("\"integration_mode\": \"eos\"") << "inputs" << QVariant("eos");
        // The mode alone would give "eos", but the flags win once they are present. The number 1
        // counts as on.
        QTest::newRow("mode ignored when flags present")
            << QByteArray(
                   "\"integration_mode\": \"eos\", \"qlab_enabled\": 1, \"eos_enabled\": \"\"")
            << "inputs" << QVariant("qlab");
        // A missing width is filled in with 760 alone, while the position and the height from the
        // file are kept.
        QTest::newRow("window without width")
            << QByteArray("\"window\": {\"x\": 40, \"y\": 50, \"height\": 700}") << "window"
            << QVariant(QRect(40, 50, 760, 700));
        // A member of the wrong type is treated differently from a missing one: the whole
        // rectangle is given up, including the good y, width and height.
        QTest::newRow("window with a bad x")
            << QByteArray(
                   "\"window\": {\"x\": \"left\", \"y\": 50, \"width\": 800, \"height\": 700}")
            << "window" << QVariant(QRect(0, 0, 760, 760));
        // With no stored total, it is worked out from the start and stop rows. The stamps are
        // 60700 ms apart and 60.0 is expected, so the 0.7 s is dropped.
        QTest::newRow("playing total from the rows")
            << QByteArray("\"events\": [{\"event\": \"Start\", \"event_kind\": \"start\", "
                          "\"event_timestamp_ms\": 1000}, {\"event\": \"Stop\", \"event_kind\": "
                          "\"stop\", \"event_timestamp_ms\": 61700}]")
            << "playing" << QVariant(60.0);
        // The same rows as above would give 60, but a total that is present and unusable counts as
        // 0 and is not worked out again.
        QTest::newRow("playing total not a number")
            << QByteArray("\"total_playing_seconds\": \"abc\", \"events\": [{\"event\": \"Start\", "
                          "\"event_kind\": \"start\", \"event_timestamp_ms\": 1000}, {\"event\": "
                          "\"Stop\", \"event_kind\": \"stop\", \"event_timestamp_ms\": 61700}]")
            << "playing" << QVariant(0.0);
        // Three ways to a kind when the row has none: the name, trimmed, says "Stop"; a marker
        // number makes it a marker; a name like "Bows" with neither stays without a kind.
        QTest::newRow("kinds inferred")
            << QByteArray("\"events\": [{\"event\": \" Stop \"}, {\"event\": \"Bows\", "
                          "\"marker_id\": 4}, {\"event\": \"Bows\"}]")
            << "kinds" << QVariant(QStringList{"stop", "marker", "<none>"});
    }
    void loading_rules()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, check);
        QFETCH(QVariant, expected);
        auto window = start_with("{" + members + "}");
        if (check == QLatin1String("opacity")) {
            const int value = expected.toInt();
            QCOMPARE(window->opacity_slider->value(), value);
            // The label has to follow the loaded value too, not just the slider.
            QCOMPARE(window->opacity_value_label->text(), QStringLiteral("%1%").arg(value));
        } else if (check == QLatin1String("port")) {
            QCOMPARE(window->osc_port_spinbox->value(), expected.toInt());
        } else if (check == QLatin1String("markers")) {
            QList<QVariant> ids;
            for (const auto id : window->used_marker_ids)
                ids << QVariant(int(id));
            QCOMPARE(ids, expected.toList());
        } else if (check == QLatin1String("recipients")) {
            QCOMPARE(window->email_distribution, expected.toStringList());
        } else if (check == QLatin1String("inputs")) {
            // Both flags are compared in every such row, so an input that is on when it should be
            // off fails as well.
            QCOMPARE(window->qlab_enabled, expected.toString() == QLatin1String("qlab"));
            QCOMPARE(window->eos_enabled, expected.toString() == QLatin1String("eos"));
        } else if (check == QLatin1String("window")) {
            QCOMPARE(window->geometry(), expected.toRect());
        } else if (check == QLatin1String("playing")) {
            QCOMPARE(window->total_playing_seconds, expected.toDouble());
        } else if (check == QLatin1String("kinds")) {
            QStringList kinds;
            for (int row = 0; row < window->event_table->rowCount(); ++row) {
                const QVariant kind = hidden(*window, row, EVENT_KIND_ROLE);
                // An invalid variant means the row has no kind stored at all. The placeholder
                // keeps that apart from a kind that is stored but empty.
                kinds << (kind.isValid() ? kind.toString() : QStringLiteral("<none>"));
            }
            QCOMPARE(kinds, expected.toStringList());
        }
    }

    void opacity_is_applied_without_saving_through_its_handler()
    {
        auto window = start_with("{\"opacity\": 40, \"always_on_top\": 1}");
        // The tolerance is half of one slider step, so 39 or 41 percent would still fail.
        QVERIFY(qAbs(window->windowOpacity() - 0.40) < 0.005);
        QVERIFY(window->always_on_top_checkbox->isChecked());
        // The checkbox only shows the setting; this flag is what makes the window system keep the
        // window on top.
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        // The first save of the start-up writes them back unchanged.
        QCOMPARE(saved_object().value(QStringLiteral("opacity")).toInt(), 40);
        // The file held the number 1. toBool() gives false for a number, so this passes only if
        // the save wrote a real JSON true.
        QCOMPARE(saved_object().value(QStringLiteral("always_on_top")).toBool(), true);
    }

    void loaded_rows_are_whole_and_the_last_is_selected()
    {
        auto window = start_with(
            "{\"used_marker_ids\": [], \"events\": ["
            "{\"event\": \"Start\", \"clock_time\": \"19:30:00\", \"timer_time\": \"00:00:00\", "
            "\"event_kind\": \"start\", \"event_timestamp_ms\": 1000},"
            "{\"event\": \"Caf\\u00e9 \\ud83c\\udfad\", \"clock_time\": \"19:31:00\", "
            "\"timer_time\": \"00:01:00\", \"marker_id\": 1, \"event_kind\": \"marker\", "
            "\"event_source\": \"OSC\", \"external_id\": \"\"},"
            "{\"event\": \"Marker 2\", \"marker_id\": 2, \"event_source\": \"manual\"}"
            "]}");
        QCOMPARE(window->event_table->rowCount(), 3);
        QCOMPARE(cell(*window, 1, 0), QString::fromUtf8("Café 🎭"));
        QCOMPARE(cell(*window, 1, 3), QStringLiteral("OSC"));
        QCOMPARE(window->event_table->item(1, 0)->foreground().color(), QColor("#8ebcff"));
        // A key that is present in the row gives its role a value. The last row has no
        // event_timestamp_ms, and its role stays unset instead of becoming 0.
        QVERIFY(hidden(*window, 1, EVENT_EXTERNAL_ID_ROLE).isValid());
        QVERIFY(!hidden(*window, 2, EVENT_TIMESTAMP_ROLE).isValid());
        QCOMPARE(window->event_table->currentRow(), 2);
        // Numbers of loaded rows are not taken again: the set stays empty,
        // so the next marker is number 1.
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QCOMPARE(cell(*window, 3, 0), QStringLiteral("Marker 1"));
        // Loading is no rename: the rename handler was connected afterwards
        // and the loaded text is written back unchanged.
        QVERIFY(read_state_text().contains("Caf\\u00e9 \\ud83c\\udfad"));
    }

    void legacy_file_is_read_once_and_left_alone()
    {
        QDir().mkpath(QFileInfo(legacy_path()).absolutePath());
        QFile legacy(legacy_path());
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        const QByteArray text =
            "{\"osc_port\": 0, \"events\": [{\"event\": \"Old show\", \"event_kind\": \"start\"}]}";
        legacy.write(text);
        legacy.close();
        {
            // The block destroys this window before the file is rewritten below, so nothing it
            // does on its way out can replace the new text.
            MainWindow window(clock.clocks());
            QCOMPARE(event_names(window), QStringList{"Old show"});
        }
        // The start-up save has carried the old show over into the current file, which is why the
        // legacy file is not needed a second time.
        QVERIFY(read_state_text().contains("Old show"));
        QVERIFY(legacy.open(QIODevice::ReadOnly));
        QCOMPARE(legacy.readAll(), text);
        legacy.close();
        // Once the current file exists, only it is read.
        write_state_text("{\"osc_port\": 0, \"events\": [{\"event\": \"New show\"}]}");
        MainWindow again(clock.clocks());
        QCOMPARE(event_names(again), QStringList{"New show"});
    }

    void unreadable_file_is_kept_aside()
    {
        // The text breaks off inside a string, so the document as a whole cannot be parsed, unlike
        // the single odd values in the next test.
        const QByteArray broken = "{\"events\": [{\"event\": \"Half a sh";
        write_state_text(broken);
        // Capturing has to begin before the constructor runs, as that is where the load message is
        // printed.
        StdoutCapture capture;
        auto window = std::make_unique<MainWindow>(clock.clocks());
        const QString printed = capture.finish();
        QCOMPARE(window->event_table->rowCount(), 0);
        const QStringList copies =
            QDir(state_folder()).entryList({QStringLiteral("state.json.unreadable-*")});
        QCOMPARE(copies.size(), 1);
        QFile copy(QDir(state_folder()).filePath(copies.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy is compared byte for byte, so whatever can still be rescued by hand is kept.
        QCOMPARE(copy.readAll(), broken);
        QVERIFY(printed.contains(QStringLiteral("Could not load application state: ")));
        QVERIFY(printed.contains(copies.first()));
        // The program goes on with its defaults and saves a fresh file.
        QCOMPARE(saved_object().value(QStringLiteral("events")).toArray().size(), 0);
    }

    // A value that the JSON parser refuses on its own falls back alone: a
    // number past the range of a double under a key no rule names, another
    // in a row, half a surrogate pair in a name.
    void odd_values_fall_back_alone()
    {
        const int port = free_udp_port();
        // Good values stand on both sides of each bad one: the port before 1e400 and the opacity
        // after it, the marker number before -1e400 and a whole row after it.
        write_state_text("{\"osc_port\": " + QByteArray::number(port) +
                         ", \"future_setting\": 1e400, \"opacity\": 70, \"events\": ["
                         "{\"event\": \"Start\", \"event_kind\": \"start\"},"
                         "{\"event\": \"Cue \\ud83c\", \"marker_id\": 1, "
                         "\"timer_seconds\": -1e400},"
                         "{\"event\": \"Bows\", \"marker_id\": 2}]}");
        StdoutCapture capture;
        auto window = std::make_unique<MainWindow>(clock.clocks());
        const QString printed = capture.finish();
        // The load and the save message both contain these words, so this rules out either of
        // them.
        QVERIFY2(!printed.contains(QStringLiteral("application state")), qPrintable(printed));
        QVERIFY(
            QDir(state_folder()).entryList({QStringLiteral("state.json.unreadable-*")}).isEmpty());
        // Half a surrogate pair is replaced by U+FFFD. The rest of the name and the row's other
        // fields stay.
        QCOMPARE(event_names(*window),
                 (QStringList{"Start", QStringLiteral("Cue \ufffd"), "Bows"}));
        QCOMPARE(window->osc_port_spinbox->value(), port);
        QCOMPARE(window->opacity_slider->value(), 70);
        QCOMPARE(hidden(*window, 1, MARKER_ID_ROLE).toInt(), 1);
        // The number past the range is treated as absent, not as infinity or 0.
        QVERIFY(!hidden(*window, 1, EVENT_TIMER_SECONDS_ROLE).isValid());
        // The start-up's save writes the show in the written form.
        const QByteArray saved = read_state_text();
        QVERIFY(saved.contains("\"Cue \\ufffd\""));
        // A key that no rule names is not carried along; the first save drops it.
        QVERIFY(!saved.contains("future_setting"));
        QCOMPARE(saved_object().value(QStringLiteral("events")).toArray().size(), 3);
    }

    // With a regular file where the data folder must be, loading says why it
    // read nothing; the show kept in the legacy place is not read either.
    void data_folder_that_cannot_be_made()
    {
        // Spelled without "..", which cannot pass through the blocking file.
        const QString legacy_file = QDir::cleanPath(legacy_path());
        QDir().mkpath(QFileInfo(legacy_file).absolutePath());
        const QByteArray legacy_text = "{\"osc_port\": 0, \"events\": [{\"event\": \"Old show\"}]}";
        {
            QFile legacy(legacy_file);
            QVERIFY(legacy.open(QIODevice::WriteOnly));
            legacy.write(legacy_text);
        }
        const QString folder = state_folder();
        const QString aside = folder + QStringLiteral(".aside");
        QVERIFY(QDir().rename(folder, aside));
        // QVERIFY and QCOMPARE leave the function on failure, so the clean-up needs a guard, or
        // later tests would find the folder blocked. The blocking file goes first because the
        // rename needs the name free. Being declared before the window, the guard runs after the
        // window is destroyed.
        const auto restore = qScopeGuard([&] {
            QFile::remove(folder);
            QDir().rename(aside, folder);
            QFile::remove(legacy_file);
        });
        {
            // The block closes the file, so its text is on disk before the window starts and can
            // be compared afterwards.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write("not a folder");
        }

        StdoutCapture capture;
        auto window = std::make_unique<MainWindow>(clock.clocks());
        const QStringList lines = capture.finish().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Saves fail here too and print their own lines, so the load message is picked out before
        // counting.
        const QStringList load_lines = lines.filter(QStringLiteral("Could not load"));
        QCOMPARE(load_lines.size(), 1);
        QCOMPARE(load_lines.first(),
                 QStringLiteral("Could not load application state: cannot create the folder ") +
                     folder);
        QCOMPARE(lines.first(), load_lines.first()); // before any save tried
        QCOMPARE(window->event_table->rowCount(), 0);
        QCOMPARE(window->opacity_slider->value(), 100);
        QCOMPARE(window->osc_port_spinbox->value(), DEFAULT_OSC_PORT);
        // Neither the legacy file nor the blocking file may be changed by the failed load and the
        // failed saves.
        QFile legacy(legacy_file);
        QVERIFY(legacy.open(QIODevice::ReadOnly));
        QCOMPARE(legacy.readAll(), legacy_text);
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("not a folder"));
        window->close();
    }

    void close_while_running_and_restart()
    {
        int port = 0;
        auto window = make_window(clock, &port);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(300);
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        clock.advance(300);
        const QStringList before = event_names(*window);
        window->close();
        // Closing adds the running stretch to the stored time: 300 + 300 = 600 seconds. The window
        // object can still be read, as close() does not delete it.
        QCOMPARE(window->accumulated_seconds, 600.0);
        QCOMPARE(window->total_playing_seconds, 600.0);
        window.reset();

        clock.advance(3600); // the machine was off for an hour
        MainWindow restarted(clock.clocks());
        QCOMPARE(event_names(restarted), before);
        QVERIFY(!restarted.timer_running);
        restarted.update_displays();
        QCOMPARE(format_elapsed(restarted.current_elapsed_seconds()), QStringLiteral("00:10:00"));
        clock.advance(5);
        // A timer wrongly left running would show 605 here, or 4205 with the hour the machine was
        // off.
        QCOMPARE(restarted.current_elapsed_seconds(), 600.0); // stands still
        QTest::mouseClick(restarted.start_button, Qt::LeftButton);
        QCOMPARE(event_names(restarted).last(), QStringLiteral("Resume"));
        // The rows are Start, the marker and Resume, so Resume is row 2, and its timer column
        // continues from ten minutes instead of zero.
        QCOMPARE(cell(restarted, 2, 2), QStringLiteral("00:10:00"));
    }

    void saved_while_running_and_never_closed()
    {
        int port = 0;
        auto window = make_window(clock, &port);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(42);
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        // The process dies here: the file is as of the last save.
        const QByteArray last_save = read_state_text();
        window.reset(); // destroyed without a close
        QVERIFY(saved_object().value(QStringLiteral("accumulated_seconds")).toDouble() == 42.0);
        // Puts back the bytes from before the window was destroyed, so the restart sees what a
        // process that died would have left, whatever the destructor wrote.
        write_state_text(last_save);
        MainWindow restarted(clock.clocks());
        // The save made by the marker already includes the 42 seconds of the stretch still
        // running, so they are not lost without a close.
        QCOMPARE(restarted.current_elapsed_seconds(), 42.0);
        QTest::mouseClick(restarted.start_button, Qt::LeftButton);
        QCOMPARE(event_names(restarted).last(), QStringLiteral("Resume"));
    }

    void close_while_stopped_still_saves()
    {
        int port = 0;
        auto window = make_window(clock, &port);
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(10);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        // With the file gone, finding the value again below proves that closing wrote it.
        QFile::remove(state_path());
        window->close();
        // The stretch was already counted at the stop; closing must not add it again and make it
        // 20.
        QCOMPARE(window->accumulated_seconds, 10.0);
        QCOMPARE(saved_object().value(QStringLiteral("accumulated_seconds")).toDouble(), 10.0);
    }

    void failed_save_is_reported_and_the_show_goes_on()
    {
        int port = 0;
        auto window = make_window(clock, &port);
        // A folder where the file should be: every save fails.
        QFile::remove(state_path());
        QVERIFY(QDir().mkpath(state_path()));
        StdoutCapture capture;
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        const QString printed = capture.finish();
        QVERIFY(printed.startsWith(QStringLiteral("Could not save application state: ")));
        // The marker is in the table although its save failed.
        QCOMPARE(window->event_table->rowCount(), 1);
        // rmdir() removes only an empty folder, so this also shows that the failed save left
        // nothing inside.
        QVERIFY(QDir().rmdir(state_path()));
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        // The new save holds both markers, the one made during the fault and the one after it.
        QCOMPARE(saved_object().value(QStringLiteral("events")).toArray().size(), 2);
    }

    void port_and_opacity_survive_a_restart()
    {
        int port = 0;
        {
            auto window = make_window(clock, &port);
            // 72 lies inside the allowed 35 to 100, so the restart has to bring back exactly this
            // number.
            window->opacity_slider->setValue(72);
            window->setGeometry(30, 40, 800, 720);
            window->close();
        }
        // The first window has been destroyed by now, so its port is free again for this one to
        // use.
        MainWindow restarted(clock.clocks());
        QCOMPARE(restarted.osc_port_spinbox->value(), port);
        QCOMPARE(restarted.opacity_slider->value(), 72);
        QCOMPARE(restarted.geometry(), QRect(30, 40, 800, 720));
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestStateWindow)
#include "test_state_window.moc"
