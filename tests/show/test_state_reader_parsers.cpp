// The state document is read with a faster JSON parser and, for every text
// that parser gives up on, with the reference parser alone. The two readings
// must agree on every text: the same show, or the same failure described in
// the same words.

#include "show/state_document.h"

#include "support/saved_state.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <string>

using namespace corvane;

namespace {

// Both readers and the re-save get this same geometry, so a difference in the outcome can come
// only from the parsing.
const WindowGeometry current_geometry{10, 20, 760, 760};

// What a save writes of a read show, or the failure's description.
QByteArray outcome(const StateReadResult &read)
{
    // The prefix keeps a failure's description from being taken for a saved document, so a success
    // never equals a failure.
    if (!read.state)
        return "failure: " + read.error.toUtf8();
    return QByteArray::fromStdString(
        state_document_text(test::saved_state(*read.state, current_geometry)));
}

// Puts `member` last in a single event row of an otherwise plain document. It may hold several
// members joined by commas, but no comma at its end: `"marker_id": 5` becomes the fourth member of
// the row, after event, clock_time and timer_time.
QByteArray event_with(const QByteArray &member)
{
    return R"({"osc_port": 53001, "events": [{"event": "Marker 1", )"
           R"("clock_time": "19:30:00", "timer_time": "00:00:10", )" +
           member + "}]}";
}

} // namespace

// The rows hold only a text and no expected result, because the reference parser's reading is the
// expectation. A new case therefore needs nothing but its text, whether that text is valid or not.
class TestStateReaderParsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void both_parsers_read_alike_data()
    {
        QTest::addColumn<QByteArray>("text");

        const QDir corpus(qEnvironmentVariable("CORVANE_SOURCE_DIR") +
                          QStringLiteral("/fuzz/corpus/state_document"));
        const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
        // A wrong or unset source folder would give an empty list, and the loop would then add no
        // rows without anyone noticing.
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile file(corpus.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::newRow(qPrintable(QStringLiteral("corpus ") + name)) << file.readAll();
        }

        // Numbers of every type the reference parser tells apart.
        const QList<QByteArray> numbers =
            QByteArray("5 -5 0 -0 -0.0 1.5 1e2 1E+2 2.5e-3 65535 65536 2147483648 -2147483649 "
                       "9223372036854775807 9223372036854775808 -9223372036854775808 "
                       "-9223372036854775809 18446744073709551615 18446744073709551616 "
                       "123456789012345678901234567890 1e308 1.7976931348623157e308 1e-400 "
                       "4.9e-324 2.2250738585072014e-308 0.1 1e400 -1e400 01 1. .5 +1 1e 0x10 "
                       "NaN Infinity")
                .split(' ');
        // Many of these sit at the edge of a type: 2147483648 is one more than a signed 32-bit
        // integer holds, 18446744073709551616 one more than an unsigned 64-bit one, and 1e400 is
        // too large for a double. From 01 to Infinity they are not JSON numbers at all, so those
        // rows compare the words of the failure.
        for (const QByteArray &n : numbers) {
            // One text puts the same number under several top-level members and inside an array,
            // so each way of taking a number meets each value.
            const QByteArray top = "{\"osc_port\": " + n + ", \"opacity\": " + n +
                                   ", \"accumulated_seconds\": " + n + ", \"used_marker_ids\": [" +
                                   n + "]}";
            QTest::newRow(("number " + n).constData()) << top;
            // The same number again as a member of an event row, which the top-level text does not
            // reach.
            QTest::newRow(("kept number " + n).constData())
                << event_with("\"marker_id\": " + n + ", \"event_timestamp_ms\": " + n);
        }

        // Texts: escapes, NUL by escape, and UTF-8 that is and is not well formed.
        const QList<QPair<const char *, QByteArray>> texts{
            {"escapes", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfad\""},
            {"NUL escape", R"("a\u0000b")"},
            {"lone high surrogate", R"("a\ud800b")"},
            {"lone low surrogate", R"("\udc00")"},
            {"reversed pair", R"("\udc00\ud800")"},
            {"bad escape", R"("\x41")"},
            {"short unicode escape", R"("\u12")"},
            {"raw tab", "\"a\tb\""},
            {"raw line feed", "\"a\nb\""},
            {"raw DEL", QByteArray("\"a\x7f") + "b\""},
            {"two-byte", "\"\xc3\xa9\""},
            {"four-byte", "\"\xf0\x9f\x8e\xad\""},
            {"overlong slash", "\"\xc0\xaf\""},
            {"overlong three-byte", "\"\xe0\x80\xaf\""},
            {"encoded surrogate", "\"\xed\xa0\x80\""},
            {"past U+10FFFF", "\"\xf4\x90\x80\x80\""},
            {"lone continuation", "\"\x80\""},
            {"cut sequence", "\"\xe2\x82\""},
            {"byte FF", "\"\xff\""},
        };
        // Each text brings its own quotation marks, so it can be joined in bare as a value or as a
        // key. The DEL row is built from two pieces because `\x7fb` in one literal would be read
        // as a single, longer hex escape.
        for (const auto &[name, text] : texts) {
            QTest::newRow((QByteArray("text ") + name).constData())
                << event_with("\"event_source\": \"qlab\", \"external_id\": " + text +
                              ", \"marker_id\": " + text);
            // Used as a key, the text is followed by a known member, which shows whether the rest
            // of the object is read alike.
            QTest::newRow((QByteArray("key ") + name).constData())
                << QByteArray("{" + text + ": 1, \"opacity\": 50}");
        }

        // Structure.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("white space") << QByteArray(" \n\t\r ");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{\"opacity\": 50}");
        QTest::newRow("root array") << QByteArray("[{\"opacity\": 50}]");
        QTest::newRow("root text") << QByteArray("\"text\"");
        QTest::newRow("root number") << QByteArray("5");
        QTest::newRow("trailing value") << QByteArray("{\"opacity\": 50} {}");
        QTest::newRow("trailing comma") << QByteArray("{\"opacity\": 50,}");
        QTest::newRow("comment") << QByteArray("{\"opacity\": 50 /* c */}");
        QTest::newRow("single quotes") << QByteArray("{'opacity': 50}");
        QTest::newRow("truncated") << QByteArray("{\"events\": [{\"event\": \"Start\"");
        // A text cut right after the lead byte of a 2, 3 or 4 byte sequence.
        QTest::newRow("cut after a 2-byte lead") << QByteArray("\"\xc3");
        // The byte E2 announces two more bytes, but the text ends there, inside an open string and
        // an open object.
        QTest::newRow("cut after a 3-byte lead") << QByteArray("{\"event\": \"x\xe2");
        QTest::newRow("cut after a 4-byte lead") << QByteArray("\"op]]]Y]]Y]]ou\xf2");
        // The last `opacity` is a text and the two before it are numbers, so the outcome shows
        // which of the repeats counts.
        QTest::newRow("repeated key") << QByteArray("{\"opacity\": 50, \"osc_port\": 9000, "
                                                    "\"opacity\": 60, \"opacity\": \"x\"}");
        QTest::newRow("repeated events")
            << QByteArray(R"({"events": [{"event": "Start"}], "events": [{"event": "Stop"}]})");
        // The second `events` is an object after a first that was an array, so rows already
        // gathered from the first come into question.
        QTest::newRow("events then not an array")
            << QByteArray(R"({"events": [{"event": "Start"}], "events": {"event": "Stop"}})");
        // The nested array and the `inner` object have an `event` member of their own, which would
        // give extra rows to a parser that went by the key and not by the depth.
        QTest::newRow("events of mixed elements")
            << QByteArray(R"({"events": [1, null, {"event": "Start"}, [{"event": "Deep"}], )"
                          R"("x", {"event": "Stop", "inner": {"event": "No"}}]})");
        // This `events` lies inside `window`, while the one at the top is empty.
        QTest::newRow("events below the top")
            << QByteArray(R"({"window": {"events": [{"event": "Start"}]}, "events": []})");
        QTest::newRow("events in a root array")
            << QByteArray(R"([{"events": [{"event": "Start"}]}])");
        QTest::newRow("values of every kind")
            << QByteArray(R"({"always_on_top": [], "started_since_reset": {"a": 1}, )"
                          R"("opacity": true, "osc_port": null, "qlab_enabled": "", )"
                          R"("email_distribution": ["a@b.org", 5, null, "c@d.org"], )"
                          R"("window": {"x": 1, "y": 2, "width": 3.9, "height": "4"}})");
    }

    void both_parsers_read_alike()
    {
        QFETCH(QByteArray, text);
        // A failure on either side becomes text as well, so the two must agree on whether the text
        // can be read and, if not, on the wording.
        QCOMPARE(outcome(read_state_document(text, current_geometry)),
                 outcome(read_state_document_with_reference_parser(text, current_geometry)));
    }

    void reads_bytes_that_have_no_terminator()
    {
        // The reader is handed bytes it does not own, as the fuzz target
        // hands them: nothing may be read past their end.
        const QByteArray owned("{\"opacity\": 50, \"events\": [{\"event\": \"Start\"}]}");
        // Leaves off the closing brace, which still lies in memory right after the view. A reader
        // going one byte too far would find a complete document there and differ from the
        // reference. fromRawData does not copy, so `owned` has to outlive the view.
        const QByteArray view = QByteArray::fromRawData(owned.constData(), owned.size() - 1);
        QCOMPARE(outcome(read_state_document(view, current_geometry)),
                 outcome(read_state_document_with_reference_parser(view, current_geometry)));
        // With the last byte back in the view, the same memory must read as a show.
        const StateReadResult whole = read_state_document(
            QByteArray::fromRawData(owned.constData(), owned.size()), current_geometry);
        QVERIFY(whole.state);
        QCOMPARE(whole.state->opacity, std::optional<int>(50));
        QCOMPARE(whole.state->events.size(), std::size_t(1));
    }
};

CORVANE_TEST_MAIN_CORE(TestStateReaderParsers)
#include "test_state_reader_parsers.moc"
