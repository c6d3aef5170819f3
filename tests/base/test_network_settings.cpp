// The web view and OSC feedback settings file: what is written reads back,
// a missing file or a hand-edited value gives the defaults, and the file
// sits in the configuration folder, apart from the state file.

#include "base/network_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// Covers the path of the settings file, full and partial writes, hand-edited text and a write that
// fails. The round-trip tests compare whole NetworkSettings values, so a field lost on the way
// shows up. The hand-edited tests write raw INI text and then read it, which pins down how each
// bad value falls back without disturbing its neighbours. Apart from the path test, which touches
// no file, they all work in temporary folders.
class TestNetworkSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lives_in_the_configuration_folder()
    {
        const QString path = network_settings_path();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("settings.ini"));
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
        // Qt builds this folder from the organisation and application names, so the check also
        // shows that both are set before the path is asked for.
        QVERIFY(path.contains(QStringLiteral("/Hollinfold/Corvane/")));
    }

    void missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        const NetworkSettings settings =
            read_network_settings(dir.filePath(QStringLiteral("settings.ini")));
        QCOMPARE(settings, NetworkSettings{});
        // The compare above would still pass if a default changed in the struct. These literal
        // values pin the defaults themselves.
        QCOMPARE(settings.web_view.enabled, false);
        QCOMPARE(settings.web_view.port, 53080);
        QCOMPARE(settings.web_view.all_interfaces, true);
        QCOMPARE(settings.feedback.enabled, false);
        QVERIFY(settings.feedback.targets.isEmpty());
        QCOMPARE(settings.feedback.heartbeat_ms, 1000);
    }

    void what_is_written_reads_back()
    {
        QTemporaryDir dir;
        // Neither a nor b exists, so the write has to create both levels.
        const QString path = dir.filePath(QStringLiteral("a/b/settings.ini"));
        NetworkSettings settings;
        // All three values differ from the defaults (false, 53080, true). A field that was not
        // written would read back as its default and fail the compare.
        settings.web_view = {true, 8080, false};
        settings.feedback.enabled = true;
        settings.feedback.targets = {QStringLiteral("127.0.0.1:9000"),
                                     QStringLiteral("deck.local:53002")};
        settings.feedback.heartbeat_ms = 250;
        settings.web_view_allowed_hosts = {QStringLiteral("stage.example")};
        QCOMPARE(write_network_settings(path, settings), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);
        // One host and then two, because a list of one and a longer list take different forms in
        // an INI file.
        settings.web_view_allowed_hosts = {QStringLiteral("stage.example"),
                                           QStringLiteral("corvane.lan")};
        QCOMPARE(write_network_settings(path, settings), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);

        // Options with commas and spaces come back as the lines they were.
        settings.feedback.targets = {
            QStringLiteral("10.0.0.5:9000 groups=rows,values prefix=/deck1"),
            QStringLiteral("10.0.0.6:9000 groups=clock,ticks"), QStringLiteral("10.0.0.7:9")};
        QCOMPARE(write_network_settings(path, settings), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);

        // A single target and none both survive the list's INI form.
        settings.feedback.targets = {QStringLiteral("10.0.0.5:1")};
        QCOMPARE(write_network_settings(path, settings), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);
        settings.feedback.targets.clear();
        QCOMPARE(write_network_settings(path, settings), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);
    }

    // Starts from a file with every group filled, then saves one group at a time. The local
    // settings are changed first and serve as the expected whole, so each compare checks both the
    // new group and the untouched ones.
    void one_group_written_keeps_the_others()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        NetworkSettings settings;
        settings.web_view_allowed_hosts = {QStringLiteral("stage.example")};
        settings.feedback = {true, {QStringLiteral("127.0.0.1:9000")}, 250};
        QCOMPARE(write_network_settings(path, settings), std::nullopt);

        settings.web_view = {true, 8080, false};
        QCOMPARE(write_web_view_settings(path, settings.web_view), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);

        // All three feedback values change at once, so an old one left in the file would be seen.
        // The web view values saved just before must remain.
        settings.feedback = {false, {QStringLiteral("10.0.0.5:1")}, 500};
        QCOMPARE(write_feedback_settings(path, settings.feedback), std::nullopt);
        QCOMPARE(read_network_settings(path), settings);
    }

    // Each row writes only some of the keys; the expected values for the others are the defaults
    // 53080, false and true.
    void hand_edited_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("all_interfaces");
        // The bad port falls back alone: enabled=true beside it is still read.
        QTest::newRow("port zero")
            << QByteArray("[web_view]\nport=0\nenabled=true\n") << 53080 << true << true;
        // One past the highest port, 65535.
        QTest::newRow("port too high")
            << QByteArray("[web_view]\nport=65536\n") << 53080 << false << true;
        QTest::newRow("port not a number")
            << QByteArray("[web_view]\nport=eighty\n") << 53080 << false << true;
        // Neither perhaps nor no is read as a truth value, so each key gets its own default, and
        // for all_interfaces that is true. The good port in the same group is still taken.
        QTest::newRow("truth not a truth")
            << QByteArray("[web_view]\nenabled=perhaps\nall_interfaces=no\nport=80\n") << 80
            << false << true;
        // 1 counts as true, and the spaces around the port are ignored.
        QTest::newRow("written by hand")
            << QByteArray("[web_view]\nenabled=1\nall_interfaces=false\nport= 8081 \n") << 8081
            << true << false;
        // The length is given because the text begins with a zero byte; without it the array would
        // end there and be empty.
        QTest::newRow("not an ini file")
            << QByteArray("\x00\x01\xff{[[", 6) << 53080 << false << true;
    }

    void hand_edited_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, port);
        QFETCH(bool, enabled);
        QFETCH(bool, all_interfaces);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(write_plain(path, text));
        const NetworkSettings settings = read_network_settings(path);
        QCOMPARE(settings.web_view.port, port);
        QCOMPARE(settings.web_view.enabled, enabled);
        QCOMPARE(settings.web_view.all_interfaces, all_interfaces);
    }

    // The accepted range is 100 to 60000 ms, both ends included. Anything else gives the default
    // 1000 and is not moved to the nearest end, so 99 becomes 1000 and not 100.
    void heartbeat_pace_written_by_hand_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("pace");
        QTest::newRow("fastest") << QByteArray("100") << 100;
        QTest::newRow("slowest") << QByteArray(" 60000 ") << 60000;
        QTest::newRow("too fast") << QByteArray("99") << 1000;
        QTest::newRow("too slow") << QByteArray("60001") << 1000;
        QTest::newRow("zero") << QByteArray("0") << 1000;
        QTest::newRow("negative") << QByteArray("-500") << 1000;
        // The whole value must be a number; the leading 500 is not picked out.
        QTest::newRow("with a unit") << QByteArray("500ms") << 1000;
        QTest::newRow("fraction") << QByteArray("500.5") << 1000;
        // This is 2^32 + 500. Cut down to 32 bits it would become 500, a valid pace, so the range
        // has to be checked before the value is narrowed.
        QTest::newRow("past 32 bits") << QByteArray("4294967796") << 1000;
    }
    void heartbeat_pace_written_by_hand()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, pace);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(write_plain(path, "[osc_feedback]\nheartbeat_ms=" + value + "\n"));
        QCOMPARE(read_network_settings(path).feedback.heartbeat_ms, pace);
    }

    void hand_written_allowed_hosts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one") << QByteArray("stage.example") << QStringList{"stage.example"};
        QTest::newRow("a list") << QByteArray("stage.example, corvane.lan")
                                << QStringList{"stage.example", "corvane.lan"};
        // Quotes make the value one string, which is then split at spaces. The double space must
        // not produce an empty name.
        QTest::newRow("quoted, with spaces") << QByteArray("\"stage.example  corvane.lan\"")
                                             << QStringList{"stage.example", "corvane.lan"};
        // An empty value means no names, not a list holding one empty name.
        QTest::newRow("empty") << QByteArray("") << QStringList{};
    }
    void hand_written_allowed_hosts()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(write_plain(path, "[web_view]\nallowed_hosts=" + value + "\n"));
        QCOMPARE(read_network_settings(path).web_view_allowed_hosts, names);
    }

    void hand_written_targets_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("a list") << QByteArray("10.0.0.5:9000, deck.local:53002")
                                << QStringList{"10.0.0.5:9000", "deck.local:53002"};
        // Kept as one line, which the window names as unusable.
        QTest::newRow("quoted") << QByteArray("\"10.0.0.5:9000, deck.local:53002\"")
                                << QStringList{"10.0.0.5:9000, deck.local:53002"};
        // The dialog shows such a value as lines: so it is read.
        QTest::newRow("one line with newlines")
            << QByteArray("10.0.0.5:9000\\n deck.local:53002 \\n\\n")
            << QStringList{"10.0.0.5:9000", "deck.local:53002"};
        // Both the bare blank item and the quoted one are dropped, so neither turns into a target.
        QTest::newRow("empty items")
            << QByteArray("10.0.0.5:9000, , \" \"") << QStringList{"10.0.0.5:9000"};
    }
    void hand_written_targets()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, targets);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(write_plain(path, "[osc_feedback]\nenabled=true\ntargets=" + value + "\n"));
        QCOMPARE(read_network_settings(path).feedback.targets, targets);
    }

    void unwritable_folder_is_reported()
    {
        QTemporaryDir dir;
        // An ordinary file stands where the folder would have to be. That makes the write fail
        // whatever rights the user has, which a write-protected folder would not do for an
        // administrator.
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QVERIFY(write_plain(blocker, "x"));
        const auto error =
            write_network_settings(blocker + QStringLiteral("/settings.ini"), NetworkSettings{});
        QVERIFY(error.has_value());
        // The message must name the path, so that the user can tell which place could not be
        // written. The check above ends the test first if there is no message to look into.
        QVERIFY2(error->contains(blocker), qPrintable(*error));
    }
};

// The include below brings in the code Qt's moc generates for the class, needed here because a
// Q_OBJECT class is defined in a .cpp file.
CORVANE_TEST_MAIN_CORE(TestNetworkSettings)
#include "test_network_settings.moc"
