// The history's settings in the settings file: what is written reads back,
// hand-edited values fall back to their defaults, and the file's other keys
// (the web view's, the feedback's) are left alone by either writer.

#include "base/history_settings.h"
#include "base/network_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// History settings go through temporary files in both directions: written and read back next to
// network settings, or planted as raw text and read. A further case calls the curtain time's
// formatter and parser directly, without a file. The table rows give one text and the three values
// expected from it, so a bad key is seen to fall back without disturbing the others. The curtain
// time is optional, and this declaration lets such a value be a table column.
Q_DECLARE_METATYPE(std::optional<QTime>)

class TestHistorySettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        const HistorySettings settings =
            read_history_settings(dir.filePath(QStringLiteral("settings.ini")));
        QCOMPARE(settings, HistorySettings{});
        // No curtain time is a state of its own, distinct from midnight, which would be a valid
        // time.
        QVERIFY(!settings.curtain_time);
        // The comparison above would still hold if a default changed in the struct, so the numbers
        // themselves are pinned here.
        QCOMPARE(settings.hold_threshold_s, 300);
        QCOMPARE(settings.deviation_threshold_s, 60);
    }

    void what_is_written_reads_back_beside_the_network_settings()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        NetworkSettings network;
        network.web_view = {true, 8080, false};
        network.feedback.targets = {QStringLiteral("10.0.0.5:9000")};
        QCOMPARE(write_network_settings(path, network), std::nullopt);

        // None of these values equals its default, so a key that was lost on the way would show as
        // 300, 60 or no time.
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        settings.hold_threshold_s = 240;
        settings.deviation_threshold_s = 90;
        QCOMPARE(write_history_settings(path, settings), std::nullopt);
        QCOMPARE(read_history_settings(path), settings);
        // The history was written into the network's file, whose port and target must come through
        // unchanged.
        QCOMPARE(read_network_settings(path), network);

        // And the other way round; no curtain time is written empty.
        network.web_view.port = 8081;
        // Now the network writer goes last, and the history must outlive it.
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        QCOMPARE(read_history_settings(path), settings);
        settings.curtain_time.reset();
        QCOMPARE(write_history_settings(path, settings), std::nullopt);
        QCOMPARE(read_history_settings(path), settings);
        // Looks at the raw text because reading back cannot tell an empty curtain_time from a
        // missing one: both give no time.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The key must follow its group's header directly and have nothing after the equals sign.
        QVERIFY2(text.contains("[show]\ncurtain_time=\n"), text.constData());
        QVERIFY2(text.contains("hold_threshold_s=240\n"), text.constData());
    }

    void hand_edited_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::optional<QTime>>("curtain");
        QTest::addColumn<int>("hold");
        QTest::addColumn<int>("deviation");
        // The expected curtain time of the rows whose text gives none or an unusable one.
        const std::optional<QTime> none;
        QTest::newRow("all set") << QByteArray("[show]\ncurtain_time=19:30\n[history]\n"
                                               "hold_threshold_s=120\ndeviation_threshold_s=30\n")
                                 << std::optional<QTime>(QTime(19, 30)) << 120 << 30;
        // Spaces inside the quotes and before the number are ignored, and a threshold of 0 is
        // valid. The deviation is not in the text, so it stays at 60.
        QTest::newRow("spaces around") << QByteArray("[show]\ncurtain_time=\" 07:05 \"\n"
                                                     "[history]\nhold_threshold_s= 0\n")
                                       << std::optional<QTime>(QTime(7, 5)) << 0 << 60;
        // Only hours and minutes are taken: added seconds refuse the whole time, they are not cut
        // off.
        QTest::newRow("curtain with seconds")
            << QByteArray("[show]\ncurtain_time=\"19:30:00\"\n") << none << 300 << 60;
        // Not wrapped round to 00:00.
        QTest::newRow("curtain past the day")
            << QByteArray("[show]\ncurtain_time=24:00\n") << none << 300 << 60;
        // The hour needs both digits, so 07:30 would be read where 7:30 is not.
        QTest::newRow("curtain one digit hour")
            << QByteArray("[show]\ncurtain_time=7:30\n") << none << 300 << 60;
        // A day has 86400 seconds, so 86401 is one too many. Both values go back to their defaults
        // and not to the nearest limit.
        QTest::newRow("negative and huge thresholds")
            << QByteArray("[history]\nhold_threshold_s=-5\ndeviation_threshold_s=86401\n") << none
            << 300 << 60;
        // 2.5 is not rounded to 2 or 3; it counts as unreadable.
        QTest::newRow("thresholds not whole numbers")
            << QByteArray("[history]\nhold_threshold_s=2.5\ndeviation_threshold_s=soon\n") << none
            << 300 << 60;
        QTest::newRow("a day is the most")
            << QByteArray("[history]\nhold_threshold_s=86400\n") << none << 86400 << 60;
    }

    void hand_edited_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(std::optional<QTime>, curtain);
        QFETCH(int, hold);
        QFETCH(int, deviation);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        write_plain(path, text);
        // The reader reports no errors: a refused value can be told only by the default that
        // stands in its place.
        const HistorySettings settings = read_history_settings(path);
        QCOMPARE(settings.curtain_time, curtain);
        QCOMPARE(settings.hold_threshold_s, hold);
        QCOMPARE(settings.deviation_threshold_s, deviation);
    }

    void curtain_time_texts()
    {
        // The hour is padded to two digits, which the parser insists on, so printed times can be
        // read again.
        QCOMPARE(curtain_time_text(QTime(7, 5)), QStringLiteral("07:05"));
        QCOMPARE(curtain_time_text(std::nullopt), QString());
        QCOMPARE(parse_curtain_time(QStringLiteral("23:59")), std::optional<QTime>(QTime(23, 59)));
        QVERIFY(!parse_curtain_time(QString()));
        // Minute 60 is refused and not carried over to 20:00.
        QVERIFY(!parse_curtain_time(QStringLiteral("19:60")));
    }

    void an_unwritable_file_is_reported()
    {
        QTemporaryDir dir;
        // A regular file where the folder should be.
        write_plain(dir.filePath(QStringLiteral("config")), "x");
        const auto error =
            write_history_settings(dir.filePath(QStringLiteral("config/settings.ini")), {});
        // Guards the dereference in the next line, since this leaves the function when no error
        // came back.
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("cannot create the folder")), qPrintable(*error));
    }
};

CORVANE_TEST_MAIN_CORE(TestHistorySettings)
#include "test_history_settings.moc"
