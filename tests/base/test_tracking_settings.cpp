// The tracking link's settings in the settings file: what is written reads
// back beside the other features' keys, and hand-written values (a script
// setting up a backup) are read, or fall back one by one.

#include "base/countdown_settings.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// Takes the tracking settings through files in a temporary directory made afresh for each test or
// row, so nothing carries over from one to the next. Some tests write a struct and compare what is
// read with it; others write the text by hand, to reach spellings and bad values, with the
// expected fields in a table. Permission for a takeover is judged from a list set straight in the
// struct, without a file. The last test lets the serving key be made and saved, then reads it back
// through the ordinary reader.
class TestTrackingSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        // The directory is new and empty, so the path names no file. The reader returns a plain
        // struct with no error beside it, so defaults are the only way a missing file shows.
        const TrackingSettings settings =
            read_tracking_settings(dir.filePath(QStringLiteral("settings.ini")));
        QCOMPARE(settings.role, TrackingRole::main);
        QVERIFY(settings.main.isEmpty());
        QVERIFY(!settings.serve);
        QCOMPARE(settings.takeover_s, 3);
    }

    void what_is_written_reads_back_beside_the_other_settings()
    {
        QTemporaryDir dir;
        // The config folder does not exist in the fresh directory, so the first write has to
        // create it before it can succeed.
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        NetworkSettings network;
        network.web_view = {true, 8080, false};
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        TrackingSettings settings;
        // Each field gets a value other than its default (backup for main, 7 for 3, true for
        // false), so a field that was not written or not read would spoil the comparison below.
        settings.role = TrackingRole::backup;
        settings.main = QStringLiteral("10.0.0.5:53080");
        settings.serve = true;
        settings.takeover_s = 7;
        settings.key = new_tracking_key();
        settings.takeover_from = {QStringLiteral("10.0.0.7"), QStringLiteral("10.0.1.0/24")};
        QCOMPARE(write_tracking_settings(path, settings), std::nullopt);
        QCOMPARE(read_tracking_settings(path), settings);
        // The other keys stay, and rewriting the network settings keeps these.
        QCOMPARE(read_network_settings(path), network);
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        // A third writer goes over the same file. One that replaced the file instead of only its
        // own keys would lose the tracking settings, and the last comparison would fail.
        QCOMPARE(write_countdown_settings(path, CountdownSettings{}), std::nullopt);
        QCOMPARE(read_tracking_settings(path), settings);
    }

    // A key left out of the text is expected at its default: main as the role, no address, not
    // serving, 3 seconds.
    void hand_written_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("main");
        QTest::addColumn<bool>("serve");
        QTest::addColumn<int>("takeover_s");
        QTest::newRow("a backup set up by a script")
            << QByteArray("[tracking]\nrole=backup\nmain=192.168.1.10:53080\ntakeover_s=5\n")
            << true << "192.168.1.10:53080" << false << 5;
        QTest::newRow("a main serving backups")
            << QByteArray("[tracking]\nrole=main\nserve=true\n") << false << "" << true << 3;
        // Blanks around a value and its capitals do not count: " Backup " is the backup role,
        // "TRUE" is true and " 10 " is 10.
        QTest::newRow("capitals and spaces")
            << QByteArray("[tracking]\nrole= Backup \nserve=TRUE\ntakeover_s= 10 \n") << true << ""
            << true << 10;
        QTest::newRow("unknown role is the main")
            << QByteArray("[tracking]\nrole=spare\n") << false << "" << false << 3;
        // A value out of range gives the default and is not moved to the nearest limit: 0 here and
        // 61 in the next row both read as 3.
        QTest::newRow("takeover time out of range")
            << QByteArray("[tracking]\ntakeover_s=0\n") << false << "" << false << 3;
        QTest::newRow("takeover time too long")
            << QByteArray("[tracking]\ntakeover_s=61\n") << false << "" << false << 3;
        // Two bad values in one file fall back separately: "soon" gives 3 seconds and "yes please"
        // gives false.
        QTest::newRow("takeover time not a number")
            << QByteArray("[tracking]\ntakeover_s=soon\nserve=yes please\n") << false << "" << false
            << 3;
    }

    void hand_written_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, backup);
        QFETCH(QString, main);
        QFETCH(bool, serve);
        QFETCH(int, takeover_s);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        write_plain(path, text);
        const TrackingSettings settings = read_tracking_settings(path);
        // The table holds the role as a bool, so false stands for the main role, the unknown
        // "spare" included.
        QCOMPARE(settings.role == TrackingRole::backup, backup);
        QCOMPARE(settings.main, main);
        QCOMPARE(settings.serve, serve);
        QCOMPARE(settings.takeover_s, takeover_s);
    }

    void hand_written_takeover_addresses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("none") << QByteArray("[tracking]\n") << QStringList{};
        QTest::newRow("one") << QByteArray("[tracking]\ntakeover_from=10.0.0.7\n")
                             << QStringList{"10.0.0.7"};
        QTest::newRow("a list as written")
            << QByteArray("[tracking]\ntakeover_from=10.0.0.7, 10.0.0.8\n")
            << QStringList{"10.0.0.7", "10.0.0.8"};
        // Quoted, the whole list is one value with a leading blank, two blanks in the middle and
        // two commas at the end. Blanks separate as commas do, and the gaps leave no empty
        // entries: two addresses come out.
        QTest::newRow("quoted, with spaces")
            << QByteArray("[tracking]\ntakeover_from=\" 10.0.0.7  10.0.0.8,,\"\n")
            << QStringList{"10.0.0.7", "10.0.0.8"};
    }
    void hand_written_takeover_addresses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, addresses);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        write_plain(path, text);
        QCOMPARE(read_tracking_settings(path).takeover_from, addresses);
    }

    void takeover_by_osc_only_from_listed_addresses_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("nothing listed") << QStringList{} << "10.0.0.7" << false;
        // An empty list lets nobody take over, and this machine's own loopback address is no
        // exception.
        QTest::newRow("nothing listed, loopback") << QStringList{} << "127.0.0.1" << false;
        QTest::newRow("listed") << QStringList{"10.0.0.7"} << "10.0.0.7" << true;
        QTest::newRow("another address") << QStringList{"10.0.0.7"} << "10.0.0.8" << false;
        QTest::newRow("second of two") << QStringList{"10.0.0.7", "10.0.0.9"} << "10.0.0.9" << true;
        // An IPv6 socket that also takes IPv4 reports an IPv4 sender in this form, so it has to
        // match the plain entry.
        QTest::newRow("mapped into IPv6") << QStringList{"10.0.0.7"} << "::ffff:10.0.0.7" << true;
        QTest::newRow("in a subnet") << QStringList{"10.0.1.0/24"} << "10.0.1.200" << true;
        QTest::newRow("outside the subnet") << QStringList{"10.0.1.0/24"} << "10.0.2.1" << false;
        QTest::newRow("a host's own /32") << QStringList{"10.0.0.7/32"} << "10.0.0.7" << true;
        // An IPv4 address has 32 bits, so /33 is no prefix and the entry matches nothing.
        QTest::newRow("bits out of range") << QStringList{"10.0.0.0/33"} << "10.0.0.7" << false;
        // If the unreadable count were taken as 0 bits, this entry would cover every IPv4 address.
        // It has to match none.
        QTest::newRow("bits not a number") << QStringList{"10.0.0.0/x"} << "10.0.0.7" << false;
        QTest::newRow("a name is no address") << QStringList{"stage-left"} << "10.0.0.7" << false;
        // Some parsers take 010 as octal, which is 8, and others as 10. An entry that can be read
        // two ways matches neither.
        QTest::newRow("leading zeros are not read")
            << QStringList{"010.0.0.7"} << "10.0.0.7" << false;
        QTest::newRow("sender not an address") << QStringList{"10.0.0.7"} << "" << false;
        QTest::newRow("sender a name") << QStringList{"10.0.0.7"} << "desk" << false;
    }
    void takeover_by_osc_only_from_listed_addresses()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, sender);
        QFETCH(bool, allowed);
        TrackingSettings settings;
        settings.takeover_from = listed;
        QCOMPARE(takeover_allowed(settings, sender), allowed);
    }

    void a_main_serving_for_the_first_time_gets_a_key()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        // Neither the file nor its folder exists yet, so this call has to make the key and save it
        // as well as return it.
        const QString key = tracking_key_for_serving(path);
        QCOMPARE(key.size(), 64);
        // In this pattern the dollar sign would also match before a final line break; the size
        // check above rules that out. 64 hex digits are 32 bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());
        // Kept, and the same from then on; another is another.
        QCOMPARE(read_tracking_settings(path).key, key);
        QCOMPARE(tracking_key_for_serving(path), key);
        // Two keys made separately differ, so the stable answer above comes from the file and not
        // from a fixed key.
        QVERIFY(new_tracking_key() != key);
        // One set by hand stays as it is.
        write_plain(path, "[tracking]\nkey= our own words \n");
        // A key set by hand need not be 64 hex digits. Only the blanks around it are dropped;
        // those between the words stay.
        QCOMPARE(tracking_key_for_serving(path), QStringLiteral("our own words"));
    }
};

CORVANE_TEST_MAIN_CORE(TestTrackingSettings)
#include "test_tracking_settings.moc"
