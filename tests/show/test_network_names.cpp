// Names that come from the network into the log (a "/mark" name, a QLab or
// Eos cue) are cut to a length the log, the state file and every screen can
// carry, without breaking a character or a grapheme in two.

#include "show/cue_rules.h"
#include "show/marker_rules.h"

#include "support/test_env.h"

using namespace corvane;

namespace {

QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Characters, counting a surrogate pair as one.
qsizetype characters(const QString &text)
{
    return static_cast<qsizetype>(text.toUcs4().size());
}

} // namespace

// The table behind cut() runs cut_network_name by itself. The tests after it go through
// read_mark_arguments, qlab_cue_marker and eos_cue_fire, so a caller that skipped the cut or
// measured the wrong text would fail there.
class TestNetworkNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("cut");
        QTest::newRow("short stays") << QStringLiteral("Act 2") << 10 << QStringLiteral("Act 2");
        QTest::newRow("exactly the most stays")
            << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("empty") << QString() << 5 << QString();
        QTest::newRow("plain text cut")
            << QStringLiteral("abcdefgh") << 5 << QStringLiteral("abcde");
        QTest::newRow("a pair counts as one and is never split")
            << repeated(QStringLiteral("\U0001F3AD"), 8) << 5
            << repeated(QStringLiteral("\U0001F3AD"), 5);
        // The fifth character is the e, but the U+0301 after it belongs to the same grapheme, so
        // the cut moves back before the e and four characters remain.
        QTest::newRow("an accent stays with its letter")
            << QStringLiteral("abcde\u0301f") << 5 << QStringLiteral("abcd");
        // Six characters: a, b, three joined into one emoji, and z. A cut at 4 would fall inside
        // the joined three, so it moves back to "ab".
        QTest::newRow("an emoji sequence is never split")
            << QStringLiteral("ab\U0001F469\u200D\U0001F52Cz") << 4 << QStringLiteral("ab");
        QTest::newRow("a flag is never split")
            << QStringLiteral("abcd\U0001F1EB\U0001F1F7") << 5 << QStringLiteral("abcd");
        QTest::newRow("white space at the cut dropped")
            << QStringLiteral("abc  defg") << 5 << QStringLiteral("abc");
        // Moving back to a grapheme boundary would leave an empty name here, so the cut counts
        // plain characters instead: the letter and four of its 20 accents make 5.
        QTest::newRow("one grapheme longer than the most: cut at a character")
            << QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 20) << 5
            << QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 4);
        QTest::newRow("a broken surrogate is one character")
            << QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cdef") << 4
            << QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("c");
    }

    void cut()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, cut);
        QCOMPARE(cut_network_name(text, max), cut);
    }

    void a_mark_name_of_65000_characters_is_cut_at_1000()
    {
        const QString name = repeated(QStringLiteral("Cue "), 16250);
        QCOMPARE(name.size(), 65000);
        // The two leading spaces go before the count. Were they counted, 998 characters of the
        // name would fit, not the 999 expected below.
        const MarkArguments parsed =
            read_mark_arguments({QVariant(qint32(7)), QVariant(QStringLiteral("  ") + name)});
        QCOMPARE(parsed.requested_id, std::optional<std::int64_t>(7));
        // 1,000 characters end in "Cue " : the space at the cut goes.
        QCOMPARE(parsed.name, name.left(999));
        QVERIFY(name.startsWith(parsed.name));
    }

    void a_long_name_of_emoji_keeps_whole_pairs()
    {
        const QString name = repeated(QStringLiteral("\U0001F3AD"), 32500);
        const MarkArguments parsed = read_mark_arguments({QVariant(name)});
        QCOMPARE(characters(parsed.name), MAX_NETWORK_NAME_LENGTH);
        // This emoji takes two UTF-16 units, so a limit applied to size() would keep half as many
        // of them.
        QCOMPARE(parsed.name.size(), 2 * MAX_NETWORK_NAME_LENGTH);
        QVERIFY(!parsed.name.back().isHighSurrogate());
    }

    void long_cues_are_cut_at_1000()
    {
        const QString cue = QString(65000, QLatin1Char('7'));
        const CueInput qlab{true, QStringLiteral("10.0.0.7")};
        const auto marker = qlab_cue_marker(qlab, true, QStringLiteral("10.0.0.7"), cue);
        QVERIFY(marker);
        QCOMPARE(marker->external_id, cue.left(MAX_NETWORK_NAME_LENGTH));

        const CueInput eos{true, QStringLiteral("10.0.0.5")};
        const EosCueFire fire =
            eos_cue_fire(eos, true, true, QStringLiteral("10.0.0.5"), QStringLiteral("2"), cue);
        QVERIFY(fire.marker);
        // The limit covers the whole id: "2/" takes two of the 1,000 characters and leaves 998 for
        // the cue.
        QCOMPARE(fire.marker->external_id,
                 QStringLiteral("2/") + cue.left(MAX_NETWORK_NAME_LENGTH - 2));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
CORVANE_TEST_MAIN_CORE(TestNetworkNames)
#include "test_network_names.moc"
