// The countdowns' settings in the settings file: what is written reads back
// beside the other features' keys, hand-edited values fall back one by one,
// and the calls' one-a-line text reads as the operator typed it.

#include "base/countdown_settings.h"
#include "base/history_settings.h"
#include "base/network_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// Every case that needs a file works in its own QTemporaryDir, so no case sees another's file.
// Settings are either written and read back through the library's calls, or planted as raw INI
// text and only read. The slots ending in _data fill tables, and Qt Test runs the slot of the same
// name once per row, which fetches its columns by name. Lists of calls and optional strings are
// among those columns, and a type must be declared as a metatype before a table can carry it.
Q_DECLARE_METATYPE(corvane::ShowCalls)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Gives a braced list its type where a comparison needs one. The parentheses of the call also
// shield the commas inside the braces, which QCOMPARE, being a macro, would otherwise take as
// separators between its own arguments.
ShowCalls calls(std::initializer_list<ShowCall> list)
{
    return ShowCalls(list);
}

} // namespace

class TestCountdownSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        // Nothing has created this file, so the reader must take a path that leads nowhere and
        // still return a whole set of values.
        const CountdownSettings settings =
            read_countdown_settings(dir.filePath(QStringLiteral("settings.ini")));
        // These 900 seconds are also what the hand-edited rows expect whenever the interval is
        // refused or absent.
        QCOMPARE(settings.interval_length_s, 15 * 60);
        // Lists compare item by item, so the order is checked too: the minutes run down from 30 to
        // 0.
        QCOMPARE(settings.calls, calls({{QStringLiteral("Half hour"), 30},
                                        {QStringLiteral("Fifteen"), 15},
                                        {QStringLiteral("Five"), 5},
                                        {QStringLiteral("Places"), 0}}));
    }

    void what_is_written_reads_back_beside_the_other_settings()
    {
        QTemporaryDir dir;
        // The config folder does not exist yet in the fresh directory, so the first write below
        // has to create it.
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        NetworkSettings network;
        network.web_view = {true, 8080, false};
        // The writers return an optional error text, so nullopt means that the write succeeded.
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        HistorySettings history;
        history.curtain_time = QTime(19, 30);
        QCOMPARE(write_history_settings(path, history), std::nullopt);

        CountdownSettings settings;
        settings.interval_length_s = 20 * 60;
        // The second name holds a comma, quotes and an equals sign, all of which mean something in
        // an INI file. It reads back unchanged only if the writer escapes them and the reader
        // undoes it.
        settings.calls = calls({{QStringLiteral("Beginners"), 10},
                                {QStringLiteral("Half, \"quoted\" = odd"), 35},
                                {QStringLiteral("Places"), 0}});
        QCOMPARE(write_countdown_settings(path, settings), std::nullopt);
        QCOMPARE(read_countdown_settings(path), settings);
        // The countdown was written last, into a file that already held the other two groups. Both
        // must still read back whole, so the writer may replace only its own keys.
        QCOMPARE(read_network_settings(path), network);
        QCOMPARE(read_history_settings(path), history);

        // A shorter list leaves nothing of the longer one behind; an empty
        // one stays empty rather than coming back as the defaults.
        settings.calls = calls({{QStringLiteral("Places"), 0}});
        QCOMPARE(write_countdown_settings(path, settings), std::nullopt);
        QCOMPARE(read_countdown_settings(path), settings);
        settings.calls.clear();
        // Zero is a valid interval and must come back as 0, not as the default 900.
        settings.interval_length_s = 0;
        QCOMPARE(write_countdown_settings(path, settings), std::nullopt);
        QCOMPARE(read_countdown_settings(path), settings);
        QCOMPARE(read_history_settings(path), history);
    }

    void hand_edited_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("interval");
        QTest::addColumn<ShowCalls>("expected");
        // Rows that set only the interval expect these calls, because a file that says nothing of
        // calls gives the default list.
        const ShowCalls defaults = default_show_calls();
        QTest::newRow("interval in range")
            << QByteArray("[countdown]\ninterval_length_s=600\n") << 600 << defaults;
        QTest::newRow("interval negative")
            << QByteArray("[countdown]\ninterval_length_s=-5\n") << 900 << defaults;
        // Three hours are 10800 seconds, so this is one too many. The value falls back to 900 and
        // is not cut down to the limit.
        QTest::newRow("interval past three hours")
            << QByteArray("[countdown]\ninterval_length_s=10801\n") << 900 << defaults;
        QTest::newRow("interval not a number")
            << QByteArray("[countdown]\ninterval_length_s=ten\n") << 900 << defaults;
        // Of five entries two survive. Entry 2 has an empty name, entry 3 is one minute past the
        // 720 allowed, and entry 5 has no number. Entry 4 stays, with its outer spaces dropped and
        // its inner runs reduced to one space. A bad entry costs only itself, not the list.
        QTest::newRow("unreadable calls left out")
            << QByteArray(
                   "[countdown]\ncalls\\size=5\ncalls\\1\\name=Five\n"
                   "calls\\1\\minutes_before=5\ncalls\\2\\name=\ncalls\\2\\minutes_before=3\n"
                   "calls\\3\\name=Late\ncalls\\3\\minutes_before=721\n"
                   "calls\\4\\name=\"  Top   of  show \"\ncalls\\4\\minutes_before=1\n"
                   "calls\\5\\name=Odd\ncalls\\5\\minutes_before=x\n")
            << 900 << calls({{QStringLiteral("Five"), 5}, {QStringLiteral("Top of show"), 1}});
        // A stored size of 0 is an answer in itself, unlike a missing list, which gives the
        // defaults.
        QTest::newRow("an empty list on purpose")
            << QByteArray("[countdown]\ncalls\\size=0\n") << 900 << ShowCalls();
    }

    void hand_edited_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, interval);
        QFETCH(ShowCalls, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // Checked because a missing file also reads as the defaults, so the rows that expect
        // defaults would pass without their text ever being read.
        QVERIFY(write_plain(path, text));
        const CountdownSettings settings = read_countdown_settings(path);
        QCOMPARE(settings.interval_length_s, interval);
        QCOMPARE(settings.calls, expected);
    }

    void calls_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ShowCalls>("expected");
        QTest::addColumn<std::optional<QString>>("bad_line");
        // An empty optional in the last column means that every line of the text was taken.
        const std::optional<QString> fine;
        // Ties the two directions together: what the formatter prints for the defaults must parse
        // to the same list.
        QTest::newRow("the defaults' own text")
            << show_calls_text(default_show_calls()) << default_show_calls() << fine;
        // A line is the minutes, white space, then the name. Leading spaces or tabs are skipped,
        // and "Beginners  please" comes back with a single space.
        QTest::newRow("blank lines and spaces")
            << QStringLiteral("\n  45   Beginners  please \n\n\t0 Places\n")
            << calls({{QStringLiteral("Beginners please"), 45}, {QStringLiteral("Places"), 0}})
            << fine;
        QTest::newRow("nothing at all") << QStringLiteral(" \n ") << ShowCalls() << fine;
        // The calls read before the bad line are kept, and the bad line is handed back as text so
        // that it can be shown.
        QTest::newRow("no minutes")
            << QStringLiteral("30 Half\nFive") << calls({{QStringLiteral("Half"), 30}})
            << std::optional<QString>(QStringLiteral("Five"));
        QTest::newRow("no name") << QStringLiteral("5") << ShowCalls()
                                 << std::optional<QString>(QStringLiteral("5"));
        QTest::newRow("negative minutes") << QStringLiteral("-5 Five") << ShowCalls()
                                          << std::optional<QString>(QStringLiteral("-5 Five"));
        // Twelve hours are 720 minutes, the same limit that drops the 721 entry from a settings
        // file.
        QTest::newRow("past twelve hours") << QStringLiteral("721 Early") << ShowCalls()
                                           << std::optional<QString>(QStringLiteral("721 Early"));
        // The name alone is 41 characters; the "1 " before it is the minutes. The whole line is
        // reported, not just the name.
        const QString long_name = QStringLiteral("1 ") + QString(41, QLatin1Char('x'));
        QTest::newRow("a name too long")
            << long_name << ShowCalls() << std::optional<QString>(long_name);
        // Builds lines for minutes 0 to 20, which makes 21. The first twenty are kept and the
        // last, "20 Call", is named as bad. The shared name shows that duplicates are allowed.
        QString many;
        for (int i = 0; i < 21; ++i)
            many += QStringLiteral("%1 Call\n").arg(i);
        ShowCalls twenty;
        for (int i = 0; i < 20; ++i)
            twenty.append({QStringLiteral("Call"), i});
        QTest::newRow("more than twenty")
            << many << twenty << std::optional<QString>(QStringLiteral("20 Call"));
    }

    void calls_text()
    {
        QFETCH(QString, text);
        QFETCH(ShowCalls, expected);
        QFETCH(std::optional<QString>, bad_line);
        const ParsedShowCalls parsed = parse_show_calls(text);
        QCOMPARE(parsed.calls, expected);
        QCOMPARE(parsed.bad_line, bad_line);
        // Only a text without a bad line has to survive being printed and parsed again.
        if (!bad_line)
            QCOMPARE(parse_show_calls(show_calls_text(parsed.calls)).calls, expected);
    }

    void an_unwritable_file_is_reported()
    {
        QTemporaryDir dir;
        // A regular file takes the name the folder would need, so the folder cannot be made,
        // whatever rights the user has.
        write_plain(dir.filePath(QStringLiteral("config")), "x");
        const auto error =
            write_countdown_settings(dir.filePath(QStringLiteral("config/settings.ini")), {});
        // Must come before the next check, which dereferences the optional; QVERIFY leaves the
        // function when it fails.
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("cannot create the folder")), qPrintable(*error));
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
CORVANE_TEST_MAIN_CORE(TestCountdownSettings)
#include "test_countdown_settings.moc"
