/*
 * Checks that a show survives being saved as JSON and loaded again, and that odd or broken files
 * are handled in a fixed way. state_document_text turns a ShowState into text, and
 * read_state_document turns bytes and the current window geometry into either a LoadedState or an
 * error text. Most tests are tables that put one JSON value into a small document, load it and
 * compare one field. The larger ones go the full circle: read, put the loaded values back into a
 * ShowState with show_of, write, read again and compare the bytes.
 */
#include "show/state_document.h"

#include "show/small_show_text.h"
#include "support/saved_state.h"
#include "support/test_env.h"

#include <QRect>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace corvane;

// Lets the table of written forms carry whole shows as a column.
Q_DECLARE_METATYPE(corvane::ShowState)

namespace {

// The geometry handed to each read. Its four values differ, so a window member filled in from it
// can be told apart from the others.
const WindowGeometry current_geometry{1, 2, 3, 4};

// Makes sure the variant holds a qint64 and not an int. compare_rows checks the type name as well
// as the value, and integers read from JSON come back as qint64.
QVariant id(qint64 value)
{
    return QVariant::fromValue(value);
}

// Sets event_source, the value kept in the file, but not source, the label shown for it. Reading
// derives the label, so a test that compares loaded rows has to set the label itself.
EventRecord row(const QString &event, const QString &clock, const QString &timer,
                const QVariant &marker_id, const QVariant &kind, const QVariant &timestamp,
                const QVariant &timer_seconds, const QVariant &total_playing,
                const QVariant &source, const QVariant &external_id)
{
    EventRecord record;
    record.event = event;
    record.clock_time = clock;
    record.timer_time = timer;
    record.marker_id = marker_id;
    record.event_kind = kind;
    record.event_timestamp_ms = timestamp;
    record.timer_seconds = timer_seconds;
    record.total_playing_seconds = total_playing;
    record.event_source = source;
    record.external_id = external_id;
    return record;
}

// A small show: a start, a marker whose name needs escaping (accents, a
// quote, a backslash, a tab, a character above U+FFFF), a row from an old file
// without hidden fields, and a row that has lost its Event cell.
ShowState small_show()
{
    ShowState state;
    state.osc_port = 53001;
    state.always_on_top = true;
    state.opacity = 80;
    state.accumulated_seconds = 61.5;
    state.total_playing_seconds = 64.5;
    state.started_since_reset = true;
    state.settings.qlab_enabled = true;
    state.settings.eos_ip = QStringLiteral("10.0.0.5");
    state.settings.email_distribution = {QStringLiteral("anna@example.org"),
                                         QStringLiteral("b\u00f6rje@example.org")};
    state.events.push_back(row(QStringLiteral("Start"), QStringLiteral("19:30:00"),
                               QStringLiteral("00:00:00"), {}, QStringLiteral("start"),
                               id(1712345400000), 0.0, 3.0, {}, {}));
    state.events.push_back(row(QStringLiteral("Sc\u00e8ne \"Caf\u00e9\" \\ Act/2\t\U0001F3B5"),
                               QStringLiteral("19:31:01"), QStringLiteral("00:01:01"), id(1),
                               QStringLiteral("marker"), id(1712345461500), 61.5, 64.5,
                               QStringLiteral("osc"), QStringLiteral("192.168.1.20")));
    state.events.push_back(
        row(QStringLiteral("Note"), QString(), QString(), {}, {}, {}, {}, {}, {}, {}));
    EventRecord lost = row(QStringLiteral("Lost"), QStringLiteral("19:32:00"), QString(), id(2),
                           QStringLiteral("marker"), {}, {}, {}, {}, {});
    // The other fields stay filled in, so if this row were written after all, its name and marker
    // number would show up in the text.
    lost.has_event_cell = false;
    state.events.push_back(lost);
    state.window = {10, -20, 640, 480};
    return state;
}

QByteArray bytes_of(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// What a save of a loaded show writes: the loaded values put back.
ShowState show_of(const LoadedState &loaded)
{
    return test::saved_state(loaded, current_geometry);
}

// The written text is what the JSON library writes for the same document,
// and plain ASCII.
bool is_canonical(const std::string &text)
{
    // Only line feeds and the characters from space to tilde may appear as they are. Anything else
    // has to be written as an escape, including 0x7f.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7e || (c < 0x20 && c != '\n'))
            return false;
    }
    // Parsing into ordered_json keeps the members in the order of the text, so writing them out
    // again with an indent of 4 and ASCII escapes must give the same bytes. A plain json object
    // would sort the keys and break the comparison.
    return nlohmann::ordered_json::parse(text).dump(4, ' ', true) == text;
}

// An empty optional becomes an invalid QVariant, which is how the tables write "none".
QVariant optional_variant(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant();
}

void compare_rows(const EventRecord &actual, const EventRecord &expected)
{
    QCOMPARE(actual.has_event_cell, expected.has_event_cell);
    QCOMPARE(actual.event, expected.event);
    QCOMPARE(actual.clock_time, expected.clock_time);
    QCOMPARE(actual.timer_time, expected.timer_time);
    QCOMPARE(actual.source, expected.source);
    // EVENT_HIDDEN_FIELDS holds pointers to members, so a field added to that list is compared
    // here without a change to this function.
    for (const auto field : EVENT_HIDDEN_FIELDS) {
        // QVariant counts an integer and a double of the same value as equal, so 5 and 5.0 would
        // pass the next line. Comparing the type names first catches a field that came back in
        // another type.
        QCOMPARE((actual.*field).metaType().name(), (expected.*field).metaType().name());
        QCOMPARE(actual.*field, expected.*field);
    }
}

} // namespace

class TestStateDocument : public QObject
{
    Q_OBJECT

    // Reads a document that must load; the test fails otherwise.
    static LoadedState load(const QByteArray &document)
    {
        StateReadResult result = read_state_document(document, current_geometry);
        if (!result.state)
            qWarning("not loaded: %s", qPrintable(result.error));
        // A document that was refused gives a default LoadedState, after a warning with the
        // reader's error. The caller's own comparisons then run against the defaults.
        return result.state.value_or(LoadedState{});
    }

    // Wraps one event object into a document and returns its row. If the reader skipped the row,
    // the result is a default record.
    static EventRecord load_event(const QByteArray &event_object)
    {
        const LoadedState state = load("{\"events\": [" + event_object + "]}");
        return state.events.empty() ? EventRecord{} : state.events.front();
    }

private Q_SLOTS:
    void writes_the_exact_text()
    {
        // Compares the whole text byte for byte, so a change in the order of keys, the indent or
        // the form of a number fails here. The expected text lives in its own header.
        const std::string text = state_document_text(small_show());
        QCOMPARE(QByteArray::fromStdString(text), QByteArray(test::small_show_text));
        QVERIFY(is_canonical(text));
    }

    void written_form_data()
    {
        QTest::addColumn<ShowState>("state");
        QTest::addColumn<QByteArray>("expected");

        ShowState state;
        // JSON has no form for NaN or infinity, so both are written as 0.0. Writing them as null
        // or as bare words would change the type or break the file.
        state.accumulated_seconds = std::nan("");
        state.total_playing_seconds = -std::numeric_limits<double>::infinity();
        QTest::newRow("non-finite seconds as 0.0")
            << state
            << QByteArray("\"accumulated_seconds\": 0.0,\n"
                          "    \"total_playing_seconds\": 0.0,");

        state = {};
        // Seconds are written in the shortest form that reads back to the same double, which for
        // large values means an exponent. The second value is the largest finite double.
        state.accumulated_seconds = 1e15;
        state.total_playing_seconds = 1.7976931348623157e308;
        QTest::newRow("large seconds")
            << state
            << QByteArray("\"accumulated_seconds\": 1e+15,\n"
                          "    \"total_playing_seconds\": 1.7976931348623157e+308,");

        // Starts from a default show again, so the case holds just its own values. The table keeps
        // a copy of each state that was streamed into it.
        state = {};
        // 5e-324 is the smallest positive double and must not be written as 0.
        state.accumulated_seconds = 0.1;
        state.total_playing_seconds = 5e-324;
        QTest::newRow("small seconds") << state
                                       << QByteArray("\"accumulated_seconds\": 0.1,\n"
                                                     "    \"total_playing_seconds\": 5e-324,");

        state = {};
        // The larger number is given first, and the text must still list them in ascending order.
        // The largest signed 64-bit value must appear digit for digit, which a detour through a
        // double would not allow.
        state.used_marker_ids = {std::numeric_limits<std::int64_t>::max(), 1};
        QTest::newRow("marker numbers ascending, up to the 64-bit limit")
            << state
            << QByteArray("\"used_marker_ids\": [\n        1,\n"
                          "        9223372036854775807\n    ],");

        state = {};
        // Takes the rows of the small show and removes the Event cell from all of them. Such rows
        // are left out when writing, and an empty list is written as [] on one line.
        state.events = small_show().events;
        for (EventRecord &record : state.events)
            record.has_event_cell = false;
        QTest::newRow("no row with an Event cell") << state << QByteArray("\"events\": [],");

        // Gives each of the next cases a default show with a single row, so the expected fragment
        // can come from no other row.
        const auto one_row = [](EventRecord record) {
            ShowState show;
            show.events.push_back(std::move(record));
            return show;
        };
        EventRecord record;
        // A high half, a letter and a low half. The letter keeps the two halves from forming a
        // pair, so each one stands alone and is replaced by U+FFFD, while the "x" between them
        // stays.
        record.event = QString(QChar(0xd800)) + QStringLiteral("x") + QChar(0xdc00);
        QTest::newRow("broken surrogate pairs as U+FFFD")
            << one_row(record) << QByteArray("\"event\": \"\\ufffdx\\ufffd\",");

        record.event = QStringLiteral("\x01\x1f\x7f\b\f\n\r");
        QTest::newRow("control characters")
            << one_row(record) << QByteArray("\"event\": \"\\u0001\\u001f\\u007f\\b\\f\\n\\r\",");

        record = {};
        // The first field holds an int and the second an unsigned 64-bit integer. Both are written
        // as 5.0 and 7.0, because these two fields are floating point in the file whatever type
        // the variant has.
        record.timer_seconds = 5;
        record.total_playing_seconds = QVariant::fromValue(quint64(7));
        QTest::newRow("row seconds held as integers stay floating point")
            << one_row(record)
            << QByteArray("\"timer_seconds\": 5.0,\n"
                          "            \"total_playing_seconds\": 7.0,");

        record = {};
        record.marker_id = QStringLiteral("7");
        // A list with a number, a map holding null and an empty list, to show that nested values
        // are written with their structure and indent.
        record.event_kind = QVariantList{
            1, QVariantMap{{QStringLiteral("a"), QVariant::fromValue(nullptr)}}, QVariantList{}};
        // The largest unsigned 64-bit value. Passing it through a signed integer would write -1.
        record.event_timestamp_ms = QVariant::fromValue(std::numeric_limits<quint64>::max());
        record.event_source = true;
        record.external_id = 2.5;
        QTest::newRow("hidden fields of other types")
            << one_row(record)
            << QByteArray("\"marker_id\": \"7\",\n"
                          "            \"event_kind\": [\n"
                          "                1,\n"
                          "                {\n"
                          "                    \"a\": null\n"
                          "                },\n"
                          "                []\n"
                          "            ],\n"
                          "            \"event_timestamp_ms\": 18446744073709551615,\n"
                          "            \"timer_seconds\": null,\n"
                          "            \"total_playing_seconds\": null,\n"
                          "            \"event_source\": true,\n"
                          "            \"external_id\": 2.5\n");
    }

    void written_form()
    {
        QFETCH(ShowState, state);
        QFETCH(QByteArray, expected);
        const std::string text = state_document_text(state);
        // The fragment spans neighbouring lines, so it also fixes the order of the two members and
        // their indent. On failure the whole text is printed.
        QVERIFY2(bytes_of(text).contains(expected), text.c_str());
        QVERIFY(is_canonical(text));
    }

    void integer_values_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("expected"); // invalid: none

        const QVariant none;
        QTest::newRow("opacity 80") << "opacity" << QByteArray("80") << QVariant(80);
        // Opacity is held between 35 and 100: 20 becomes 35 and 150 becomes 100. A number outside
        // the range is pulled in, whereas a value of the wrong type counts as absent.
        QTest::newRow("opacity 20 clamped") << "opacity" << QByteArray("20") << QVariant(35);
        QTest::newRow("opacity 150 clamped") << "opacity" << QByteArray("150") << QVariant(100);
        QTest::newRow("opacity -5 clamped") << "opacity" << QByteArray("-5") << QVariant(35);
        // 2^64 - 1 must be clamped before it is narrowed. Taken as a signed integer it would be -1
        // and end at 35 instead of 100.
        QTest::newRow("opacity past 64 bits")
            << "opacity" << QByteArray("18446744073709551615") << QVariant(100);
        QTest::newRow("opacity 60.5") << "opacity" << QByteArray("60.5") << none;
        // A number written with a fraction part is refused even when it is whole. The type in the
        // file decides, not the value.
        QTest::newRow("opacity 80.0") << "opacity" << QByteArray("80.0") << none;
        QTest::newRow("opacity text") << "opacity" << QByteArray("\"60\"") << none;
        QTest::newRow("opacity true") << "opacity" << QByteArray("true") << none;
        QTest::newRow("opacity missing") << "other" << QByteArray("1") << none;

        QTest::newRow("port 53002") << "osc_port" << QByteArray("53002") << QVariant(53002);
        QTest::newRow("port 1") << "osc_port" << QByteArray("1") << QVariant(1);
        QTest::newRow("port 65535") << "osc_port" << QByteArray("65535") << QVariant(65535);
        // Ports outside 1 to 65535 are refused and not clamped, since a neighbouring port would be
        // a different one.
        QTest::newRow("port 0") << "osc_port" << QByteArray("0") << none;
        QTest::newRow("port 70000") << "osc_port" << QByteArray("70000") << none;
        QTest::newRow("port -1") << "osc_port" << QByteArray("-1") << none;
        QTest::newRow("port 53001.5") << "osc_port" << QByteArray("53001.5") << none;
        QTest::newRow("port 53001.0") << "osc_port" << QByteArray("53001.0") << none;
        QTest::newRow("port text") << "osc_port" << QByteArray("\"53001\"") << none;
        QTest::newRow("port 2^63") << "osc_port" << QByteArray("9223372036854775808") << none;
        // 4295020297 is 2^32 + 53001. Cut to 32 bits before the range check it would pass as port
        // 53001.
        QTest::newRow("port 2^32 + 53001") << "osc_port" << QByteArray("4295020297") << none;

        // qlab_port: numbers lose their fraction, texts must be whole numbers,
        // no range check; anything else gives 53000.
        QTest::newRow("qlab 53010") << "qlab_port" << QByteArray("53010") << QVariant(53010);
        QTest::newRow("qlab 53010.9") << "qlab_port" << QByteArray("53010.9") << QVariant(53010);
        // Fractions are cut toward zero, so -7.9 gives -7 and not -8.
        QTest::newRow("qlab -7.9") << "qlab_port" << QByteArray("-7.9") << QVariant(-7);
        QTest::newRow("qlab 70000") << "qlab_port" << QByteArray("70000") << QVariant(70000);
        QTest::newRow("qlab text") << "qlab_port" << QByteArray("\" 53010 \"") << QVariant(53010);
        QTest::newRow("qlab signed text")
            << "qlab_port" << QByteArray("\"+53010\"") << QVariant(53010);
        QTest::newRow("qlab text with fraction")
            << "qlab_port" << QByteArray("\"53010.5\"") << QVariant(53000);
        QTest::newRow("qlab text not a number")
            << "qlab_port" << QByteArray("\"abc\"") << QVariant(53000);
        QTest::newRow("qlab 1e300") << "qlab_port" << QByteArray("1e300") << QVariant(53000);
        QTest::newRow("qlab -1e300") << "qlab_port" << QByteArray("-1e300") << QVariant(53000);
        QTest::newRow("qlab 2^63")
            << "qlab_port" << QByteArray("9223372036854775808") << QVariant(53000);
        // 2147483648 is one more than the largest int. Values that do not fit give the default of
        // 53000, as the much larger ones around it do.
        QTest::newRow("qlab 2^31") << "qlab_port" << QByteArray("2147483648") << QVariant(53000);
        QTest::newRow("qlab text past int")
            << "qlab_port" << QByteArray("\"99999999999\"") << QVariant(53000);
        QTest::newRow("qlab true") << "qlab_port" << QByteArray("true") << QVariant(53000);
        QTest::newRow("qlab null") << "qlab_port" << QByteArray("null") << QVariant(53000);
        QTest::newRow("qlab missing") << "other" << QByteArray("1") << QVariant(53000);
    }

    void integer_values()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        const LoadedState state = load("{\"" + key.toUtf8() + "\": " + value + "}");
        // The first word of the row's name picks the field to compare: "port 70000" gives "port".
        // It cannot come from the key, because the rows for a missing value use the key "other". A
        // new row has to start with opacity, port or another word, which then means qlab_port.
        const QString field = QString::fromUtf8(QTest::currentDataTag()).section(' ', 0, 0);
        if (field == QLatin1String("opacity"))
            QCOMPARE(optional_variant(state.opacity), expected);
        else if (field == QLatin1String("port"))
            QCOMPARE(optional_variant(state.osc_port), expected);
        else
            QCOMPARE(QVariant(state.settings.qlab_port), expected);
    }

    void truth_values_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        // False, null, zero in each of its spellings, and empty texts, arrays and objects all
        // count as false. The JSON text itself serves as the row's name.
        for (const char *falsy : {"false", "null", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
            QTest::newRow(falsy) << QByteArray(falsy) << false;
        // A text counts as true as soon as it is not empty, so "false" and "0" in quotes are true.
        // An array or object is judged by having members, not by what they are.
        for (const char *truthy :
             {"true", "1", "-1", "0.5", "\"false\"", "\"0\"", "[0]", "{\"a\": false}"})
            QTest::newRow(truthy) << QByteArray(truthy) << true;
    }

    void truth_values()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        // The same value goes into six switches at once, so they are all held to one rule.
        const LoadedState state =
            load("{\"always_on_top\": " + value + ", \"started_since_reset\": " + value +
                 ", \"qlab_enabled\": " + value + ", \"eos_enabled\": " + value +
                 ", \"auto_markers_running_only\": " + value +
                 ", \"eos_include_cue_list\": " + value + "}");
        QCOMPARE(state.always_on_top, expected);
        QCOMPARE(state.started_since_reset, expected);
        QCOMPARE(state.settings.qlab_enabled, expected);
        QCOMPARE(state.settings.eos_enabled, expected);
        QCOMPARE(state.settings.auto_markers_running_only, expected);
        QCOMPARE(state.settings.eos_include_cue_list, expected);
    }

    void defaults_of_an_empty_object()
    {
        const LoadedState state = load("{}");
        // Port, opacity and window stay unset when the file lacks them, so a caller can tell an
        // absent value from a stored one. The other members have plain defaults.
        QVERIFY(!state.osc_port);
        QVERIFY(!state.opacity);
        QVERIFY(!state.window);
        QCOMPARE(state.accumulated_seconds, 0.0);
        QCOMPARE(state.total_playing_seconds, 0.0);
        QVERIFY(!state.started_since_reset);
        QVERIFY(!state.always_on_top);
        QVERIFY(state.used_marker_ids.empty());
        QVERIFY(state.events.empty());
        QVERIFY(state.settings == IntegrationSettings{});
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QByteArray("\"10.1.1.1\"") << "10.1.1.1";
        QTest::newRow("empty text") << QByteArray("\"\"") << "";
        // The two escapes of the pair are joined into the single character U+1F3B5.
        QTest::newRow("escaped text")
            << QByteArray("\"\\u00e9\\ud83c\\udfb5\"") << QStringLiteral("\u00e9\U0001F3B5");
        QTest::newRow("integer") << QByteArray("12") << "12";
        QTest::newRow("negative integer") << QByteArray("-12") << "-12";
        QTest::newRow("float") << QByteArray("1.5") << "1.5";
        // The text is made from the number's value and not from its spelling, so 1E2 becomes
        // "100.0".
        QTest::newRow("float written with exponent") << QByteArray("1E2") << "100.0";
        // Anything else counts as missing: the default.
        QTest::newRow("null") << QByteArray("null") << "127.0.0.1";
        QTest::newRow("true") << QByteArray("true") << "127.0.0.1";
        QTest::newRow("array") << QByteArray("[\"10.1.1.1\"]") << "127.0.0.1";
        QTest::newRow("object") << QByteArray("{}") << "127.0.0.1";
    }

    void texts()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        const LoadedState state = load("{\"qlab_ip\": " + value + ", \"eos_ip\": " + value + "}");
        QCOMPARE(state.settings.qlab_ip, expected);
        QCOMPARE(state.settings.eos_ip,
                 expected == QLatin1String("127.0.0.1") ? QString() : expected);
    }

    void seconds_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("float") << QByteArray("12.25") << 12.25;
        QTest::newRow("integer") << QByteArray("7") << 7.0;
        // Negative seconds become 0, whether written as a number or as a text.
        QTest::newRow("negative") << QByteArray("-3.5") << 0.0;
        QTest::newRow("largest double")
            << QByteArray("1.7976931348623157e308") << 1.7976931348623157e308;
        // 2^64 does not fit a 64-bit integer, so it is read as a floating-point number. As a power
        // of two it is exact in a double.
        QTest::newRow("past 64 bits")
            << QByteArray("18446744073709551616") << 18446744073709551616.0;
        QTest::newRow("text") << QByteArray("\" 7.25 \"") << 7.25;
        QTest::newRow("text with exponent") << QByteArray("\"1e3\"") << 1000.0;
        QTest::newRow("negative text") << QByteArray("\"-1\"") << 0.0;
        QTest::newRow("text not a number") << QByteArray("\"abc\"") << 0.0;
        // Some number parsers accept "nan" and "inf". Here they count as no number, as does a text
        // whose value lies past the double range.
        QTest::newRow("text nan") << QByteArray("\"nan\"") << 0.0;
        QTest::newRow("text inf") << QByteArray("\"inf\"") << 0.0;
        QTest::newRow("text past the double range") << QByteArray("\"1e400\"") << 0.0;
        QTest::newRow("null") << QByteArray("null") << 0.0;
        QTest::newRow("true") << QByteArray("true") << 0.0;
        QTest::newRow("array") << QByteArray("[1]") << 0.0;
    }

    void seconds()
    {
        QFETCH(QByteArray, value);
        QFETCH(double, expected);
        // With a row present, a total_playing_seconds that is present but
        // unusable still gives its own value, never one computed from rows.
        const LoadedState state =
            load("{\"accumulated_seconds\": " + value + ", \"total_playing_seconds\": " + value +
                 ", \"events\": [{\"event\": \"Marker 1\", \"total_playing_seconds\": 99.0}]}");
        QCOMPARE(state.accumulated_seconds, expected);
        QCOMPARE(state.total_playing_seconds, expected);
    }

    void total_playing_from_rows_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<double>("expected");
        QTest::newRow("absent, from the final row")
            << QByteArray("{\"events\": [{\"event_kind\": \"start\", \"total_playing_seconds\": "
                          "0.0}, {\"total_playing_seconds\": 3725.9}]}")
            << 3725.0;
        // The rows have no event_kind, so their kinds come from their names. The segments 0 to
        // 60.7 s and 100 to 130.5 s add up to 91.2, which gives 91. A timestamp of 0 counts as
        // present.
        QTest::newRow("absent, reconstructed")
            << QByteArray("{\"events\": [{\"event\": \"Start\", \"event_timestamp_ms\": 0},"
                          " {\"event\": \"Stop\", \"event_timestamp_ms\": 60700},"
                          " {\"event\": \"Resume\", \"event_timestamp_ms\": 100000},"
                          " {\"event\": \"Marker 1\", \"marker_id\": 1,"
                          " \"event_timestamp_ms\": 130500}]}")
            << 91.0;
        QTest::newRow("absent, no rows") << QByteArray("{\"events\": []}") << 0.0;
        // Elements that are not objects give no rows, so the total is that of an empty log.
        QTest::newRow("absent, only rows that are not objects")
            << QByteArray("{\"events\": [1, \"a\", null]}") << 0.0;
        // The key is present, so its unusable value gives 0. The 3725.9 of the row must not step
        // in, as that happens only when the key is absent.
        QTest::newRow("present but not a number")
            << QByteArray("{\"total_playing_seconds\": \"abc\", \"events\": "
                          "[{\"total_playing_seconds\": 3725.9}]}")
            << 0.0;
    }

    void total_playing_from_rows()
    {
        QFETCH(QByteArray, document);
        QFETCH(double, expected);
        QCOMPARE(load(document).total_playing_seconds, expected);
    }

    void marker_ids_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<qint64>>("expected");
        // Only 3 is left: 0 and -1 are not positive, 2.0 and "4" are not integers, and the second
        // 3 is already in the set.
        QTest::newRow("mixed") << QByteArray("[3, 0, -1, 2.0, \"4\", 3]") << QList<qint64>{3};
        QTest::newRow("unsorted") << QByteArray("[5, 1, 2]") << QList<qint64>{1, 2, 5};
        // The first number is the largest signed 64-bit value. The next two lie beyond it and must
        // be dropped, not wrapped to negative numbers or cut to the limit.
        QTest::newRow("64-bit limit")
            << QByteArray("[9223372036854775807, 9223372036854775808, 18446744073709551615, "
                          "-9223372036854775808, 1e300]")
            << QList<qint64>{9223372036854775807};
        QTest::newRow("empty") << QByteArray("[]") << QList<qint64>{};
        QTest::newRow("text") << QByteArray("\"1,2\"") << QList<qint64>{};
        QTest::newRow("object") << QByteArray("{\"1\": 1}") << QList<qint64>{};
        QTest::newRow("number") << QByteArray("1") << QList<qint64>{};
    }

    void marker_ids()
    {
        QFETCH(QByteArray, value);
        QFETCH(QList<qint64>, expected);
        // The set is not completed from the rows' marker numbers.
        const LoadedState state = load("{\"used_marker_ids\": " + value +
                                       ", \"events\": [{\"event\": \"M\", \"marker_id\": 9}]}");
        // Copies the set in its own order, so the comparison also checks that it runs in ascending
        // order.
        const QList<qint64> actual(state.used_marker_ids.cbegin(), state.used_marker_ids.cend());
        QCOMPARE(actual, expected);
    }

    void recipients_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");
        // Entries are trimmed and empty ones dropped, but a repeated address is kept. The number 7
        // becomes a text, while null, true and the nested array are left out.
        QTest::newRow("array")
            << QByteArray("[\" a@x.org \", \"\", \"  \", \"b@y.org\", \"a@x.org\", 7, null, true, "
                          "[\"c@z.org\"]]")
            << QStringList{"a@x.org", "b@y.org", "a@x.org", "7"};
        // A single text is split at semicolons, commas and line feeds, and its parts are trimmed
        // like the entries of an array.
        QTest::newRow("text with ; and line feeds") << QByteArray("\"a@x.org;\\nb@y.org ;c@z.org\"")
                                                    << QStringList{"a@x.org", "b@y.org", "c@z.org"};
        QTest::newRow("text with commas and empties")
            << QByteArray("\" a@x.org,, ,b@y.org,\"") << QStringList{"a@x.org", "b@y.org"};
        QTest::newRow("number") << QByteArray("5") << QStringList{};
        QTest::newRow("object") << QByteArray("{\"a\": \"a@x.org\"}") << QStringList{};
        QTest::newRow("null") << QByteArray("null") << QStringList{};
    }

    void recipients()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        QCOMPARE(load("{\"email_distribution\": " + value + "}").settings.email_distribution,
                 expected);
    }

    void cue_inputs_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<bool>("qlab");
        QTest::addColumn<bool>("eos");
        QTest::newRow("none") << QByteArray("") << false << false;
        QTest::newRow("old layout eos")
            << QByteArray("\"integration_mode\": \"eos\"") << false << true;
        QTest::newRow("old layout qlab")
            << QByteArray("\"integration_mode\": \"qlab\"") << true << false;
        QTest::newRow("old layout off")
            << QByteArray("\"integration_mode\": \"off\"") << false << false;
        // The old value must match exactly, so "EOS" switches on neither input.
        QTest::newRow("old layout, case differs")
            << QByteArray("\"integration_mode\": \"EOS\"") << false << false;
        QTest::newRow("old layout, not a text")
            << QByteArray("\"integration_mode\": [\"eos\"]") << false << false;
        QTest::newRow("both keys win over the old layout")
            << QByteArray("\"integration_mode\": \"eos\", \"qlab_enabled\": true, "
                          "\"eos_enabled\": false")
            << true << false;
        // Each switch falls back to the old layout by itself. qlab_enabled is present and true,
        // and eos_enabled is absent and so comes from "eos".
        QTest::newRow("one key present, the other from the old layout")
            << QByteArray("\"integration_mode\": \"eos\", \"qlab_enabled\": 1") << true << true;
        // A key that is present with null counts as false. If it counted as absent, the old layout
        // would switch the input on.
        QTest::newRow("present null is false")
            << QByteArray("\"integration_mode\": \"qlab\", \"qlab_enabled\": null") << false
            << false;
    }

    void cue_inputs()
    {
        QFETCH(QByteArray, members);
        QFETCH(bool, qlab);
        QFETCH(bool, eos);
        const LoadedState state = load("{" + members + "}");
        QCOMPARE(state.settings.qlab_enabled, qlab);
        QCOMPARE(state.settings.eos_enabled, eos);
    }

    void window_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QRect>("expected"); // null: the geometry stays
        // The current geometry is (1, 2, 3, 4).
        QTest::newRow("all") << QByteArray(
                                    "{\"x\": 10, \"y\": -20, \"width\": 640, \"height\": 480}")
                             << QRect(10, -20, 640, 480);
        // The absent width is taken from the current geometry, which has a width of 3.
        QTest::newRow("missing width keeps the current one")
            << QByteArray("{\"x\": 10, \"y\": 20, \"height\": 480}") << QRect(10, 20, 3, 480);
        QTest::newRow("empty object keeps all") << QByteArray("{}") << QRect(1, 2, 3, 4);
        QTest::newRow("fractions dropped, texts read")
            << QByteArray("{\"x\": 10.9, \"y\": -20.9, \"width\": \"640\", \"height\": \" 480 \"}")
            << QRect(10, -20, 640, 480);
        // One unusable member drops the whole geometry, though the width is fine. Keeping the
        // readable part would mix two window positions.
        QTest::newRow("x not a number")
            << QByteArray("{\"x\": \"left\", \"width\": 640}") << QRect();
        // A number may have a fraction, which is cut off, but a text must be a whole number.
        QTest::newRow("x a text with a fraction") << QByteArray("{\"x\": \"10.5\"}") << QRect();
        QTest::newRow("x 1e20") << QByteArray("{\"x\": 1e20}") << QRect();
        QTest::newRow("x 2^63") << QByteArray("{\"x\": 9223372036854775808}") << QRect();
        QTest::newRow("x null") << QByteArray("{\"x\": null}") << QRect();
        QTest::newRow("x true") << QByteArray("{\"x\": true}") << QRect();
        QTest::newRow("not an object") << QByteArray("[10, 20, 640, 480]") << QRect();
        QTest::newRow("text") << QByteArray("\"10,20,640,480\"") << QRect();
    }

    void window()
    {
        QFETCH(QByteArray, value);
        QFETCH(QRect, expected);
        const LoadedState state = load("{\"window\": " + value + "}");
        const std::optional<WindowGeometry> window = state.window;
        // A null QRect in the table stands for no geometry at all. A row can therefore not expect
        // a window of 0 by 0.
        QCOMPARE(window.has_value(), !expected.isNull());
        if (window)
            QCOMPARE(QRect(window->x, window->y, window->width, window->height), expected);
        QVERIFY(!load("{}").window);
    }

    void event_fields_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected"); // invalid: unset

        const QVariant unset;
        const auto text = [](const char *value) { return QVariant(QString::fromUtf8(value)); };

        // The kind: stored when true, inferred otherwise.
        QTest::newRow("kind from the name")
            << QByteArray("{\"event\": \" Stop \"}") << "kind" << text("stop");
        QTest::newRow("kind from the name, any case")
            << QByteArray("{\"event\": \"RESUME\", \"event_kind\": \"\"}") << "kind"
            << text("resume");
        QTest::newRow("kind marker from a marker number")
            << QByteArray("{\"event\": \"Intro\", \"marker_id\": 4}") << "kind" << text("marker");
        // The stored kind 0 counts as false, so the kind is inferred. A marker number of any type
        // except null makes the row a marker.
        QTest::newRow("kind marker from a marker number of another type")
            << QByteArray("{\"event\": \"Intro\", \"marker_id\": \"a\", \"event_kind\": 0}")
            << "kind" << text("marker");
        QTest::newRow("no kind") << QByteArray("{\"event\": \"Intro\"}") << "kind" << unset;
        QTest::newRow("no kind with a null marker number")
            << QByteArray("{\"event\": \"Intro\", \"marker_id\": null}") << "kind" << unset;
        QTest::newRow("stored kind wins over the name")
            << QByteArray("{\"event\": \"Stop\", \"event_kind\": \"marker\"}") << "kind"
            << text("marker");
        // A stored kind that counts as true is kept in its own type, even when it is not a text.
        QTest::newRow("stored kind of another type")
            << QByteArray("{\"event\": \"Stop\", \"event_kind\": 5}") << "kind"
            << QVariant::fromValue(qint64(5));

        // Marker numbers are kept as stored, whatever their type.
        QTest::newRow("marker number")
            << QByteArray("{\"marker_id\": 4}") << "marker_id" << QVariant::fromValue(qint64(4));
        QTest::newRow("marker number as text")
            << QByteArray("{\"marker_id\": \"7\"}") << "marker_id" << text("7");
        QTest::newRow("marker number as float")
            << QByteArray("{\"marker_id\": 2.0}") << "marker_id" << QVariant(2.0);
        QTest::newRow("marker number false")
            << QByteArray("{\"marker_id\": false}") << "marker_id" << QVariant(false);
        // A number above the signed range is held as an unsigned variant, so it can be written
        // back unchanged.
        QTest::newRow("marker number past the signed range")
            << QByteArray("{\"marker_id\": 18446744073709551615}") << "marker_id"
            << QVariant::fromValue(std::numeric_limits<quint64>::max());
        QTest::newRow("marker number null")
            << QByteArray("{\"marker_id\": null}") << "marker_id" << unset;

        QTest::newRow("timestamp") << QByteArray("{\"event_timestamp_ms\": 1712345678901}")
                                   << "timestamp" << QVariant::fromValue(qint64(1712345678901));
        QTest::newRow("timestamp with fraction")
            << QByteArray("{\"event_timestamp_ms\": 1712345678901.9}") << "timestamp"
            << QVariant::fromValue(qint64(1712345678901));
        QTest::newRow("negative timestamp with fraction")
            << QByteArray("{\"event_timestamp_ms\": -1.9}") << "timestamp"
            << QVariant::fromValue(qint64(-1));
        QTest::newRow("timestamp as text")
            << QByteArray("{\"event_timestamp_ms\": \"1712345678901\"}") << "timestamp" << unset;
        QTest::newRow("timestamp 1e300")
            << QByteArray("{\"event_timestamp_ms\": 1e300}") << "timestamp" << unset;
        // -2^63 is exactly representable as a double and is the lowest qint64, so it is accepted.
        // 2^63 in the next case is one past the highest and must be refused. A check against the
        // largest qint64 turned into a double would let it through, because that rounds up to
        // 2^63.
        QTest::newRow("timestamp -2^63 as float")
            << QByteArray("{\"event_timestamp_ms\": -9223372036854775808.0}") << "timestamp"
            << QVariant::fromValue(std::numeric_limits<qint64>::min());
        QTest::newRow("timestamp 2^63 as float")
            << QByteArray("{\"event_timestamp_ms\": 9223372036854775808.0}") << "timestamp"
            << unset;
        QTest::newRow("timestamp past the signed range")
            << QByteArray("{\"event_timestamp_ms\": 18446744073709551615}") << "timestamp" << unset;

        // An integer is turned into a double here, unlike the marker number, which keeps its
        // stored type.
        QTest::newRow("timer seconds as integer")
            << QByteArray("{\"timer_seconds\": 5}") << "timer_seconds" << QVariant(5.0);
        QTest::newRow("timer seconds as text")
            << QByteArray("{\"timer_seconds\": \"5\"}") << "timer_seconds" << unset;
        QTest::newRow("total playing seconds")
            << QByteArray("{\"total_playing_seconds\": 0.25}") << "total_playing" << QVariant(0.25);
        QTest::newRow("total playing seconds null")
            << QByteArray("{\"total_playing_seconds\": null}") << "total_playing" << unset;

        QTest::newRow("source kept as written")
            << QByteArray("{\"event_source\": \"QLab\"}") << "event_source" << text("QLab");
        // Two members come from one stored value: event_source keeps the spelling of the file, and
        // source holds the label derived from it. A value without a label still loads, with an
        // empty one.
        QTest::newRow("source label")
            << QByteArray("{\"event_source\": \"QLab\"}") << "source" << text("QLAB");
        QTest::newRow("unknown source has no label")
            << QByteArray("{\"event_source\": \"midi\"}") << "source" << text("");
        QTest::newRow("empty source")
            << QByteArray("{\"event_source\": \"\"}") << "event_source" << unset;
        QTest::newRow("source 0") << QByteArray("{\"event_source\": 0}") << "event_source" << unset;
        QTest::newRow("source 5") << QByteArray("{\"event_source\": 5}") << "event_source"
                                  << text("5");
        QTest::newRow("source true")
            << QByteArray("{\"event_source\": true}") << "event_source" << unset;

        // An empty external id is a valid, empty text, whereas an empty event source is unset. The
        // two fields follow different rules for the same input.
        QTest::newRow("empty external id is present")
            << QByteArray("{\"external_id\": \"\"}") << "external_id" << text("");
        QTest::newRow("external id null")
            << QByteArray("{\"external_id\": null}") << "external_id" << unset;
        QTest::newRow("external id missing") << QByteArray("{}") << "external_id" << unset;
        QTest::newRow("external id number")
            << QByteArray("{\"external_id\": 1.5}") << "external_id" << text("1.5");

        QTest::newRow("name as number") << QByteArray("{\"event\": 12}") << "event" << text("12");
        QTest::newRow("name null") << QByteArray("{\"event\": null}") << "event" << text("");
        QTest::newRow("clock text missing") << QByteArray("{}") << "clock_time" << text("");
    }

    void event_fields()
    {
        QFETCH(QByteArray, event);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const EventRecord record = load_event(event);
        // Maps the names used in the table to the members of the record. The plain text members
        // become valid variants even when empty, so the table expects an empty text for them and
        // not an unset value.
        const QMap<QString, QVariant> fields{
            {QStringLiteral("kind"), record.event_kind},
            {QStringLiteral("marker_id"), record.marker_id},
            {QStringLiteral("timestamp"), record.event_timestamp_ms},
            {QStringLiteral("timer_seconds"), record.timer_seconds},
            {QStringLiteral("total_playing"), record.total_playing_seconds},
            {QStringLiteral("event_source"), record.event_source},
            {QStringLiteral("external_id"), record.external_id},
            {QStringLiteral("source"), record.source},
            {QStringLiteral("event"), record.event},
            {QStringLiteral("clock_time"), record.clock_time}};
        // Without this check a misspelt name would give an invalid variant and pass wherever
        // "unset" is expected.
        QVERIFY(fields.contains(field));
        const QVariant actual = fields.value(field);
        QCOMPARE(actual.isValid(), expected.isValid());
        // The value comparison alone would treat qint64(5) and 5.0 as equal.
        QCOMPARE(actual.metaType().name(), expected.metaType().name());
        QCOMPARE(actual, expected);
        QVERIFY(record.has_event_cell);
    }

    void round_trip()
    {
        ShowState state = small_show();
        state.events.pop_back(); // the row without an Event cell is not written
        state.used_marker_ids = {1, 3, 9223372036854775807};
        state.settings.auto_markers_running_only = false;
        state.settings.eos_include_cue_list = true;
        // The port is not checked against a range when it is read, so even a negative one must
        // come back as it was.
        state.settings.qlab_port = -5;
        state.accumulated_seconds = 0.1 + 0.2; // needs all 17 digits
        state.total_playing_seconds = 123456.78901234567;
        state.events[1].event_kind = QStringLiteral("marker");
        // The reader derives this label from the stored "osc". It is set by hand so that the whole
        // row can be compared.
        state.events[1].source = QStringLiteral("OSC");
        // A row at the edges: a character above U+FFFF, the lowest marker number, a negative
        // timestamp, very small and very large seconds, and an external id that is empty but
        // present.
        state.events.push_back(row(QStringLiteral("\u65e5\u672c \U0001F600"), {}, {},
                                   id(std::numeric_limits<qint64>::min()), QStringLiteral("Cue"),
                                   id(-1), 1e-7, 1e300, QStringLiteral("Eos"), QString()));
        state.events.back().source = QStringLiteral("EOS");

        const std::string text = state_document_text(state);
        const StateReadResult result = read_state_document(bytes_of(text), current_geometry);
        QVERIFY2(result.state, qPrintable(result.error));
        const LoadedState &loaded = *result.state;
        // The loaded port and opacity are optional, so the comparison also checks that they are
        // present.
        QCOMPARE(loaded.osc_port, std::optional<int>(state.osc_port));
        QCOMPARE(loaded.opacity, std::optional<int>(state.opacity));
        QVERIFY(loaded.window == state.window);
        QCOMPARE(loaded.always_on_top, state.always_on_top);
        QCOMPARE(loaded.accumulated_seconds, state.accumulated_seconds);
        QCOMPARE(loaded.total_playing_seconds, state.total_playing_seconds);
        QCOMPARE(loaded.started_since_reset, state.started_since_reset);
        QVERIFY(loaded.used_marker_ids == state.used_marker_ids);
        QVERIFY(loaded.settings == state.settings);
        QCOMPARE(loaded.events.size(), state.events.size());
        for (std::size_t i = 0; i < state.events.size(); ++i)
            compare_rows(loaded.events[i], state.events[i]);

        // Saving the loaded show writes the same bytes.
        QCOMPARE(state_document_text(show_of(loaded)), text);
    }

    // Hidden fields that a hand-edited or older file holds in unexpected
    // types come back in the same JSON type when the show is saved again.
    void unexpected_hidden_types_written_back_data()
    {
        QTest::addColumn<QByteArray>("marker_id");
        QTest::addColumn<QByteArray>("event_kind");
        QTest::newRow("text and number") << QByteArray("\"7\"") << QByteArray("5");
        QTest::newRow("float and true") << QByteArray("2.5") << QByteArray("true");
        QTest::newRow("false and negative") << QByteArray("false") << QByteArray("-1");
        QTest::newRow("64-bit limits")
            << QByteArray("18446744073709551615") << QByteArray("-9223372036854775808");
        // Arrays and objects are nested in each other and hold nulls, so the whole tree has to
        // survive the way through QVariant and back.
        QTest::newRow("array and object") << QByteArray("[1, \"a\", null, [], {\"k\": [true]}]")
                                          << QByteArray("{\"z\": 1, \"a\": {\"b\": null}}");
        QTest::newRow("empty array and empty object") << QByteArray("[]") << QByteArray("{}");
    }

    void unexpected_hidden_types_written_back()
    {
        QFETCH(QByteArray, marker_id);
        QFETCH(QByteArray, event_kind);
        const LoadedState loaded =
            load("{\"events\": [{\"event\": \"x\", \"marker_id\": " + marker_id +
                 ", \"event_kind\": " + event_kind + "}]}");
        // One load and one save. The row's name is neither a transport word nor empty, so it plays
        // no part in the kind.
        const std::string text = state_document_text(show_of(loaded));
        QVERIFY(is_canonical(text));
        const auto written = nlohmann::ordered_json::parse(text)["events"][0];
        QCOMPARE(written["marker_id"], nlohmann::json::parse(marker_id.toStdString()));
        // Empty containers are false, so the kind is inferred instead.
        const auto kind = nlohmann::json::parse(event_kind.toStdString());
        // empty() is also true for null, which is_primitive rules out, leaving [] and {}. Such a
        // kind counts as false and is inferred anew: the marker number is present, even as an
        // empty array, so the kind becomes "marker".
        if (kind.empty() && !kind.is_primitive())
            QCOMPARE(written["event_kind"], nlohmann::json("marker"));
        else
            QCOMPARE(written["event_kind"], kind);
    }

    void hostile_documents_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("readable");

        // Documents marked false must be refused as a whole, because they are not JSON or not an
        // object at the top level.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("white space") << QByteArray(" \n\t ") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("array") << QByteArray("[{}]") << false;
        QTest::newRow("text") << QByteArray("\"{}\"") << false;
        QTest::newRow("number") << QByteArray("42") << false;
        QTest::newRow("truncated") << QByteArray("{\"events\": [{\"event\": \"Start\"") << false;
        QTest::newRow("trailing garbage") << QByteArray("{} x") << false;
        QTest::newRow("comment") << QByteArray("/* c */ {}") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"qlab_ip\": \"\xff\xfe\"}") << false;
        QTest::newRow("overlong UTF-8") << QByteArray("{\"qlab_ip\": \"\xc0\xaf\"}") << false;
        QTest::newRow("surrogate in UTF-8")
            << QByteArray("{\"eos_ip\": \"\xed\xa0\x80\"}") << false;
        // Half a surrogate pair written as an escape is readable, since it is replaced by U+FFFD.
        // The same half encoded directly in UTF-8, in the case above, is invalid and refused.
        QTest::newRow("lone surrogate escape") << QByteArray("{\"eos_ip\": \"\\ud800\"}") << true;
        // The explicit length of 10 keeps the zero byte and the brace after it. Without it the
        // array would end at the zero byte and hold a valid document.
        QTest::newRow("NUL byte") << QByteArray("{\"a\": 1}\0{", 10) << false;
        QTest::newRow("number past the double range")
            << QByteArray("{\"accumulated_seconds\": 1e400}") << true;
        // Balanced and correct JSON, but 200000 levels deep. It has to be refused before recursive
        // code could use up the stack.
        QTest::newRow("deeply nested arrays")
            << QByteArray(200000, '[') + QByteArray(200000, ']') << false;
        // One opening brace and 200000 nested ones need 200001 closing braces, so depth is the
        // sole reason to refuse it.
        QTest::newRow("deeply nested objects")
            << "{" + QByteArray("\"a\":{").repeated(200000) + QByteArray(200001, '}') << false;
        QTest::newRow("deeply nested, unterminated") << QByteArray(1000000, '[') << false;
        // Closing brackets at the front must not buy extra depth. A plain count would fall to
        // -1000 first and then end at 1000 instead of 2000.
        QTest::newRow("deeply nested after stray closers")
            << QByteArray(1000, ']') + QByteArray(2000, '[') << false;

        // A UTF-8 byte order mark in front of the document is skipped.
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        // Each known key holds a value it cannot use or has to convert. A single bad value must
        // cost only its own field, never the whole show.
        QTest::newRow("wrong types everywhere")
            << QByteArray("{\"osc_port\": [], \"always_on_top\": {}, \"opacity\": \"x\", "
                          "\"accumulated_seconds\": [], \"total_playing_seconds\": {}, "
                          "\"started_since_reset\": \"\", \"used_marker_ids\": {}, "
                          "\"qlab_enabled\": [], \"eos_enabled\": {}, "
                          "\"auto_markers_running_only\": null, \"qlab_ip\": [], "
                          "\"qlab_port\": {}, \"eos_ip\": 5, \"eos_include_cue_list\": \"x\", "
                          "\"email_distribution\": {}, \"events\": {\"a\": 1}, \"window\": 7, "
                          "\"integration_mode\": 3}")
            << true;
        QTest::newRow("rows of wrong types")
            << QByteArray("{\"events\": [1, \"a\", null, true, [], [{}], {\"event\": [], "
                          "\"clock_time\": {}, \"timer_time\": 1e308, \"marker_id\": {}, "
                          "\"event_kind\": [[]], \"event_timestamp_ms\": \"x\", "
                          "\"timer_seconds\": [], \"total_playing_seconds\": {}, "
                          "\"event_source\": [1], \"external_id\": {}}]}")
            << true;
        // Puts limits of 32-bit, 64-bit and double numbers into several fields at once. The values
        // that survive are not checked here, just that the result can be saved and read again.
        QTest::newRow("numbers at and past every limit")
            << QByteArray("{\"osc_port\": -9223372036854775808, "
                          "\"opacity\": 18446744073709551616, \"qlab_port\": 1.7e308, "
                          "\"accumulated_seconds\": -1.7e308, "
                          "\"total_playing_seconds\": 4.9e-324, "
                          "\"used_marker_ids\": [-9223372036854775808, 18446744073709551615, "
                          "1e19, -0.0], \"window\": {\"x\": -2147483648, \"y\": 2147483647, "
                          "\"width\": -1e308, \"height\": 0}, "
                          "\"events\": [{\"marker_id\": -9223372036854775808, "
                          "\"event_timestamp_ms\": -1.7e308, \"timer_seconds\": 1.7e308, "
                          "\"total_playing_seconds\": -0.0}]}")
            << true;
        // A repeated key does not make a document unreadable.
        QTest::newRow("duplicate keys")
            << QByteArray("{\"osc_port\": 1, \"osc_port\": \"x\", \"events\": [], "
                          "\"events\": [{}]}")
            << true;
    }

    void hostile_documents()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, readable);
        const StateReadResult result = read_state_document(document, current_geometry);
        QCOMPARE(result.state.has_value(), readable);
        // A refusal must come with a text that says why.
        if (!readable) {
            QVERIFY(!result.error.isEmpty());
            return;
        }
        // Whatever was read can be saved and read again.
        const std::string text = state_document_text(show_of(*result.state));
        QVERIFY(is_canonical(text));
        // The first save may differ from the document, as unusable values have been replaced by
        // then. From there on nothing may change, so the second save must give the same bytes.
        const StateReadResult again = read_state_document(bytes_of(text), current_geometry);
        QVERIFY2(again.state, qPrintable(again.error));
        QCOMPARE(state_document_text(show_of(*again.state)), text);
    }

    // A number past the range of a double and half of a surrogate pair are
    // refused by the JSON parser on their own. Each must fall back alone:
    // the show with it reads as the same show with `read_as` in its place,
    // a value of the wrong type for its key (never null, which some rows
    // take for "none", and never the largest double), or U+FFFD for the
    // half pair. `place` is where `member` goes: "top" last among the
    // top-level members, "row" last in the second row, "element" last in
    // the events array; $ in `member` stands for the value.
    void values_the_parser_refuses_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("odd");
        QTest::addColumn<QByteArray>("read_as");

        // Adds two rows per call, for 1e400 and -1e400, because the sign is part of the number
        // that has to be replaced.
        const auto both_signs = [](const char *name, const char *place, const char *member,
                                   const char *read_as) {
            for (const char *sign : {"", "-"}) {
                const QByteArray odd = QByteArray(sign) + "1e400";
                QByteArray same = read_as;
                // For marker_id this turns "$" in quotes into the text "1e400" or "-1e400",
                // matching the sign of the row. Expectations without a $ stay as they are.
                same.replace("$", odd); // where the written number is kept as text
                QTest::addRow("%s, %s", name, odd.constData())
                    << place << QByteArray(member) << odd << same;
            }
        };
        // Named number fields: not convertible.
        both_signs("osc_port", "top", "\"osc_port\": $", "\"x\"");
        both_signs("opacity", "top", "\"opacity\": $", "\"x\"");
        both_signs("qlab_port", "top", "\"qlab_port\": $", "\"x\"");
        both_signs("accumulated_seconds", "top", "\"accumulated_seconds\": $", "\"x\"");
        // Present, so 0 and not computed from the rows.
        both_signs("total_playing_seconds", "top", "\"total_playing_seconds\": $", "\"x\"");
        // The x beside the number is usable, but one unusable member drops the whole geometry, as
        // a text in its place would.
        both_signs("window member", "top", "\"window\": {\"x\": 9, \"width\": $}", "\"x\"");
        both_signs("marker number in the set", "top", "\"used_marker_ids\": [3, $, 4]", "\"x\"");
        // Named text and truth fields: no text; a number that is not 0.
        both_signs("qlab_ip", "top", "\"qlab_ip\": $", "[]");
        // The null makes qlab_enabled false by itself, so only eos_enabled still looks at the old
        // layout. A number there is no text and switches nothing on.
        both_signs("integration_mode", "top", "\"integration_mode\": $, \"qlab_enabled\": null",
                   "[]");
        both_signs("recipient", "top", "\"email_distribution\": [\"a@x.org\", $]", "[]");
        // However large it is, the number is not 0, so it counts as true.
        both_signs("always_on_top", "top", "\"always_on_top\": $", "true");
        both_signs("auto_markers_running_only", "top", "\"auto_markers_running_only\": $", "true");
        both_signs("events", "top", "\"events\": $", "\"x\"");
        // Keys no row names, at any depth.
        both_signs("unknown key", "top", "\"future_setting\": $", "0");
        // Both places are filled, since replace changes each occurrence of the $.
        both_signs("unknown key, nested", "top", "\"future\": {\"a\": [1, $, {\"b\": $}]}", "0");
        // Inside an event object.
        both_signs("event name", "row", "\"event\": $", "[]");
        both_signs("clock time", "row", "\"clock_time\": $", "[]");
        // Kept as stored, as the number's written text: still a marker
        // number (null would leave none, and the row no kind).
        both_signs("marker_id", "row", "\"marker_id\": $", "\"$\"");
        both_signs("event_kind", "row", "\"event_kind\": $", "\"$\"");
        // Inside a kept array the number turns into its text while the elements around it stay as
        // they are.
        both_signs("marker_id inside an array", "row", "\"marker_id\": [1, $]", "\"$\"");
        both_signs("event_timestamp_ms", "row", "\"event_timestamp_ms\": $", "\"x\"");
        both_signs("timer_seconds", "row", "\"timer_seconds\": $", "\"x\"");
        both_signs("total_playing_seconds of a row", "row", "\"total_playing_seconds\": $",
                   "\"x\"");
        both_signs("event_source", "row", "\"event_source\": $", "[]");
        both_signs("external_id", "row", "\"external_id\": $", "[]");
        both_signs("unknown key in a row", "row", "\"cue_colour\": $", "0");
        // An element of the events array that is not an object is skipped.
        both_signs("events element", "element", "$", "\"x\"");
        both_signs("events element, array", "element", "[$]", "\"x\"");

        const auto row = [](const char *name, const char *place, const char *member,
                            const char *odd, const char *read_as) {
            QTest::newRow(name) << place << QByteArray(member) << QByteArray(odd)
                                << QByteArray(read_as);
        };
        // A 1 followed by 400 zeros overflows without any exponent, so looking for an "e" is not
        // enough. The temporary array lives until the call ends, and the row has copied it by
        // then.
        row("integer digits past the range", "top", "\"accumulated_seconds\": $",
            QByteArray("1" + QByteArray(400, '0')).constData(), "\"x\"");
        // Just above 1.7976931348623157e308, so the limit has to be the one of a double and not a
        // rounder number.
        row("just past the largest double", "top", "\"accumulated_seconds\": $", "1.8e308",
            "\"x\"");
        // The exponent itself fits no integer type, so it cannot be judged by converting it to
        // one.
        row("exponent past any integer", "top", "\"qlab_port\": $", "0.5E+99999999999999999999999",
            "\"x\"");
        // The text in the array looks like a refused number and a surrogate escape, but must stay
        // untouched. The key in "b" is an escaped backslash and an escaped quote, which misleads a
        // search that takes the wrong quote for the end of the text. -1e999 is in both documents,
        // so it has to be handled beside the $ values.
        row("several, among texts that look like them", "top",
            "\"a\": [$, \"1e400 \\\\ud800\", -1e999, true], \"b\": {\"\\\\\\\"\": $}, "
            "\"opacity\": $",
            "-1e999", "\"x\"");
        // Still numbers, as before.
        row("largest double", "top", "\"accumulated_seconds\": $", "1.7976931348623157e308",
            "1.7976931348623157e308");
        // Too small a number becomes 0.0 and is not refused, so it is no case for replacement.
        row("below the smallest double", "top", "\"accumulated_seconds\": $", "1e-400", "0.0");

        // Half of a surrogate pair reads as U+FFFD.
        row("high half alone in a name", "row", "\"event\": $", "\"Cue \\ud83c\"",
            "\"Cue \\ufffd\"");
        row("low half alone in a name", "row", "\"event\": $", "\"\\udfad Cue\"",
            "\"\\ufffd Cue\"");
        // The second escape is an ordinary "A". Only the half before it is replaced, and the
        // letter must not be swallowed with it.
        row("high half, then an escape that is no low half", "row", "\"event\": $",
            "\"\\ud83c\\u0041\"", "\"\\ufffdA\"");
        row("high half, then a character", "row", "\"event\": $", "\"\\uD83Cx\"", "\"\\ufffdx\"");
        // The first high half is followed by another high half, which does form a pair with the
        // low half after it. Replacing two escapes at a time would destroy that pair.
        row("high half, then a whole pair", "row", "\"event\": $", "\"\\ud83c\\ud83c\\udfad\"",
            "\"\\ufffd\\ud83c\\udfad\"");
        row("two low halves", "top", "\"qlab_ip\": $", "\"\\udfad\\udfad\"", "\"\\ufffd\\ufffd\"");
        row("in a recipient", "top", "\"email_distribution\": [$]", "\"a\\ud800@x.org\"",
            "\"a\\ufffd@x.org\"");
        row("in a kept marker number", "row", "\"marker_id\": $", "\"\\ud800\"", "\"\\ufffd\"");
        // With its half replaced the key is no longer osc_port but an unknown one, so the port
        // stays at 53002 and does not become 5.
        row("in a top-level key", "top", "$: 5", "\"osc_port\\udc00\"", "\"osc_port\\ufffd\"");
        row("in a key of a row", "row", "$: \"Lost\"", "\"ev\\ud800ent\"", "\"ev\\ufffdent\"");
        // The first part is an escaped backslash followed by the plain letters ud800, and only the
        // second is an escape. Telling them apart means reading backslashes in pairs from the
        // start of the text.
        row("beside an escaped backslash", "top", "\"qlab_ip\": $", "\"\\\\ud800\\ud800\"",
            "\"\\\\ud800\\ufffd\"");
        row("with a number past the range", "row", "\"event\": $, \"timer_seconds\": 1e400",
            "\"\\ud800\"", "\"\\ufffd\", \"timer_seconds\": \"x\"");
    }

    void values_the_parser_refuses()
    {
        QFETCH(QString, place);
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, odd);
        QFETCH(QByteArray, read_as);

        // Builds a full show with the member put in at one of three places, where the other two
        // stay empty. For a key the base already has, such as opacity, this adds a second member
        // of that name after the first. The stored total of 20.0 differs from the 3.5 of the last
        // row, so a total computed from the rows would be noticed.
        const auto show = [&](const QByteArray &value) {
            QByteArray inserted = member;
            inserted.replace("$", value);
            const QByteArray top = place == QLatin1String("top") ? ", " + inserted : "";
            const QByteArray row = place == QLatin1String("row") ? ", " + inserted : "";
            const QByteArray element = place == QLatin1String("element") ? ", " + inserted : "";
            return "{\"osc_port\": 53002, \"always_on_top\": false, \"opacity\": 80, "
                   "\"accumulated_seconds\": 12.5, \"total_playing_seconds\": 20.0, "
                   "\"used_marker_ids\": [1, 2], \"qlab_enabled\": false, "
                   "\"auto_markers_running_only\": false, \"qlab_ip\": \"10.0.0.9\", "
                   "\"qlab_port\": 53010, \"email_distribution\": [\"b@y.org\"], "
                   "\"events\": [{\"event\": \"Start\", \"event_kind\": \"start\", "
                   "\"event_timestamp_ms\": 1000, \"timer_seconds\": 0.0}, "
                   "{\"event\": \"Marker 1\", \"clock_time\": \"19:30:00\", \"marker_id\": 1, "
                   "\"event_timestamp_ms\": 4500, \"timer_seconds\": 3.5, "
                   "\"total_playing_seconds\": 3.5, \"event_source\": \"osc\", "
                   "\"external_id\": \"10.0.0.7\"" +
                   row + "}" + element +
                   "], \"window\": {\"x\": 5, \"y\": 6, \"width\": 700, \"height\": 500}" + top +
                   "}";
        };

        const StateReadResult odd_show = read_state_document(show(odd), current_geometry);
        QVERIFY2(odd_show.state, qPrintable(odd_show.error));
        const StateReadResult expected = read_state_document(show(read_as), current_geometry);
        QVERIFY2(expected.state, qPrintable(expected.error));
        // Keeps two shows that both lost their rows from passing as equal. The rows named
        // "events," replace the whole array and so may have none. "events element" does not match,
        // as no comma follows the first word.
        QVERIFY(expected.state->events.size() >= 2 ||
                QByteArray(QTest::currentDataTag()).startsWith("events,"));

        // The same show, value for value, as the saved text says.
        const std::string text = state_document_text(show_of(*odd_show.state));
        // Comparing the saved texts covers all written fields at once, and a failure shows where
        // the two texts part.
        QCOMPARE(QString::fromStdString(text),
                 QString::fromStdString(state_document_text(show_of(*expected.state))));
        // These three are optional in a loaded show. A saved text need not show whether a value
        // was absent or filled in, so they are compared directly too.
        QCOMPARE(odd_show.state->osc_port, expected.state->osc_port);
        QCOMPARE(odd_show.state->opacity, expected.state->opacity);
        QVERIFY(odd_show.state->window == expected.state->window);

        // And that text loads again to the very same bytes.
        const StateReadResult again = read_state_document(bytes_of(text), current_geometry);
        QVERIFY2(again.state, qPrintable(again.error));
        QCOMPARE(state_document_text(show_of(*again.state)), text);
    }

    // A text that is not JSON for another reason as well stays unreadable,
    // described as before: by the first thing the parser refused.
    void not_json_besides_a_refused_value_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("description");
        const QString overflow = QStringLiteral("number overflow parsing '1e400'");
        const QString high_alone =
            QStringLiteral("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
        const QString low_alone =
            QStringLiteral("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        // Replacing 1e400 would leave the comma before the brace, which is still no JSON. The
        // error must name the number, because that is what the parser met first.
        QTest::newRow("number, then a stray comma") << QByteArray("{\"a\": 1e400, }") << overflow;
        QTest::newRow("number, then cut off") << QByteArray("{\"a\": [1e400") << overflow;
        QTest::newRow("number, then garbage") << QByteArray("{\"a\": 1e400} x") << overflow;
        // Blanking these out too would make a text that is no JSON readable.
        QTest::newRow("number, then one with a leading zero")
            << QByteArray("{\"a\": 1e400, \"b\": 01e400}") << overflow;
        // JSON needs a digit after the point, so 1.e400 is not a number at all, and neither are
        // 01e400 and +1e400 beside it.
        QTest::newRow("number, then one with a bare point")
            << QByteArray("{\"a\": 1e400, \"b\": 1.e400}") << overflow;
        QTest::newRow("number, then one with a plus sign")
            << QByteArray("{\"a\": 1e400, \"b\": +1e400}") << overflow;
        QTest::newRow("high half, then cut off") << QByteArray("{\"a\": \"\\ud800") << high_alone;
        QTest::newRow("low half, then a missing colon")
            << QByteArray("{\"a\": \"\\udc00\", \"b\" 1}") << low_alone;
        // The number alone is replaced like any other, which leaves readable JSON that is not an
        // object. That is why the description differs from the cases above.
        QTest::newRow("number at the top level")
            << QByteArray("1e400") << QStringLiteral("not an object");
        QTest::newRow("text at the top level")
            << QByteArray("\"\\ud800\"") << QStringLiteral("not an object");
    }

    void not_json_besides_a_refused_value()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, description);
        const StateReadResult result = read_state_document(document, current_geometry);
        QVERIFY(!result.state);
        // The description only has to be contained in the error, so the reader may put more text
        // around it.
        QVERIFY2(result.error.contains(description), qPrintable(result.error));
    }

    // Nesting up to the limit loads and is written back whole; one level
    // more is refused before anything recursive sees it.
    void nesting_limit()
    {
        // The root object, "events" and the row object are three levels.
        const int inner = MAX_STATE_DOCUMENT_DEPTH - 3;
        // With a limit of 10, say, this makes seven nested arrays, which together with the three
        // outer levels come to exactly 10.
        const QByteArray deepest = QByteArray(inner, '[') + QByteArray(inner, ']');
        const QByteArray document = "{\"events\": [{\"marker_id\": " + deepest + "}]}";
        const StateReadResult result = read_state_document(document, current_geometry);
        QVERIFY2(result.state, qPrintable(result.error));
        const std::string text = state_document_text(show_of(*result.state));
        // Both sides are parsed first, so the indent of the saved text plays no part.
        QCOMPARE(nlohmann::ordered_json::parse(text)["events"][0]["marker_id"],
                 nlohmann::ordered_json::parse(deepest.toStdString()));

        // One more pair of brackets puts the document a single level past the limit.
        const QByteArray deeper = "{\"events\": [{\"marker_id\": [" + deepest + "]}]}";
        const StateReadResult refused = read_state_document(deeper, current_geometry);
        QVERIFY(!refused.state);
        // The error has to name the limit.
        QVERIFY(refused.error.contains(QString::number(MAX_STATE_DOCUMENT_DEPTH)));
    }

    void fifty_megabytes()
    {
        ShowState state;
        // Six characters repeated 40 times. The accented letter takes six bytes as an escape, so
        // the name alone is about 440 bytes in the file.
        const QString long_name = QStringLiteral("Cue \u00e9 ").repeated(40);
        std::size_t size = 0;
        // Counts up the estimate below: 52428800 bytes at 800 per row make 65536 rows.
        for (qint64 i = 0; size < 50u * 1024 * 1024; ++i) {
            state.events.push_back(row(long_name + QString::number(i), QStringLiteral("20:00:00"),
                                       QStringLiteral("00:00:01"), id(i + 1),
                                       QStringLiteral("marker"), id(1712345000000 + i), 1.5, 2.5,
                                       QStringLiteral("osc"), QStringLiteral("127.0.0.1")));
            // Set by hand because the reader derives it from "osc", and the last row is compared
            // in full.
            state.events.back().source = QStringLiteral("OSC");
            state.used_marker_ids.insert(i + 1);
            size += 800; // about the written size of one row
        }
        const std::string text = state_document_text(state);
        // Confirms that the estimate was not too high and that the document really has the
        // intended size.
        QVERIFY(text.size() >= 50u * 1024 * 1024);
        const StateReadResult result = read_state_document(bytes_of(text), current_geometry);
        QVERIFY2(result.state, qPrintable(result.error));
        QCOMPARE(result.state->events.size(), state.events.size());
        // The counts cover the rows as a whole. Comparing the last one shows that the content is
        // still right at the end of the file.
        compare_rows(result.state->events.back(), state.events.back());
        QCOMPARE(result.state->used_marker_ids.size(), state.used_marker_ids.size());
    }
};

CORVANE_TEST_MAIN_CORE(TestStateDocument)
#include "test_state_document.moc"
