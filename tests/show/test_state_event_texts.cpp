// A save that keeps each row's text and joins the kept texts must write the
// same bytes as a save that serializes every row afresh.

#include "show/state_document.h"

#include "support/test_env.h"

#include <string>
#include <string_view>
#include <vector>

using namespace corvane;

// Lets QtTest hold a ShowState in a QVariant, which the data table's column and the QFETCH of it
// both rely on.
Q_DECLARE_METATYPE(corvane::ShowState)

namespace {

// Fills the row's hidden fields with values that are easy to damage: the timestamp does not fit in
// 32 bits, and 1501.0000000000002 is the next double above 1501, so a writer that rounds to 16
// digits or fewer would lose the difference.
EventRecord marker_row(const QString &name, qint64 id)
{
    EventRecord row;
    row.event = name;
    row.clock_time = QStringLiteral("21:40:12");
    row.timer_time = QStringLiteral("00:12:03");
    row.marker_id = QVariant::fromValue(id);
    row.event_kind = QStringLiteral("marker");
    row.event_timestamp_ms = QVariant::fromValue<qint64>(1765738812345);
    row.timer_seconds = 723.125;
    row.total_playing_seconds = 1501.0000000000002;
    row.event_source = QStringLiteral("osc");
    row.external_id = QStringLiteral("192.168.10.21");
    return row;
}

EventRecord row_without_event_cell()
{
    EventRecord row;
    row.has_event_cell = false;
    row.clock_time = QStringLiteral("21:40:13");
    return row;
}

// Only the rows vary between cases; the other members set here stay fixed, so a case that fails
// alone points to its rows.
ShowState show_with(EventRecords rows)
{
    ShowState state;
    state.osc_port = 53123;
    state.opacity = 70;
    state.accumulated_seconds = 723.5;
    state.total_playing_seconds = 1501.25;
    state.started_since_reset = true;
    state.used_marker_ids = {1, 2, 7};
    state.settings.email_distribution = {QStringLiteral("sm@example.org")};
    state.window = WindowGeometry{10, 20, 760, 760};
    state.events = std::move(rows);
    return state;
}

} // namespace

class TestStateEventTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kept_texts_give_the_same_document_data()
    {
        QTest::addColumn<ShowState>("state");

        QTest::newRow("no rows") << show_with({});
        QTest::newRow("one row") << show_with({marker_row(QStringLiteral("Marker 1"), 1)});
        // Five rows but two kept texts, A and B, so a stray separator at the start, middle or end
        // would show up.
        QTest::newRow("rows without an Event cell between others") << show_with(
            {row_without_event_cell(), marker_row(QStringLiteral("A"), 1), row_without_event_cell(),
             marker_row(QStringLiteral("B"), 2), row_without_event_cell()});
        // The log holds two rows while the list of texts is empty.
        QTest::newRow("only rows without an Event cell")
            << show_with({row_without_event_cell(), row_without_event_cell()});

        // Mixes a quote, backslashes, a tab, a character stored as a surrogate pair, a lone high
        // surrogate and a control character.
        EventRecord escapes =
            marker_row(QStringLiteral("Sc\u00e8ne \"2\" \\ tab\there ") +
                           QString::fromUcs4(U"\U0001F3AD") + QChar(0xd800) + QChar(0x01),
                       7);
        escapes.external_id = QString(); // present but empty
        QTest::newRow("texts that need escapes") << show_with({escapes});

        EventRecord odd = marker_row(QStringLiteral("Odd"), 3);
        odd.marker_id = QVariantList{1, QStringLiteral("two"), QVariant::fromValue(nullptr)};
        odd.event_kind = QVariantMap{{QStringLiteral("b"), true}, {QStringLiteral("a"), 2.5}};
        // The largest quint64, which neither a qint64 nor a double can hold exactly.
        odd.event_timestamp_ms = QVariant::fromValue<quint64>(18446744073709551615ULL);
        odd.timer_seconds = QVariant::fromValue<qint64>(12);
        odd.total_playing_seconds = QStringLiteral("not a number");
        // An invalid QVariant, unlike the next field, which is a valid one holding nullptr.
        odd.event_source = QVariant();
        odd.external_id = QVariant::fromValue(nullptr);
        QTest::newRow("hidden fields of unexpected types") << show_with({odd});

        // Each of the 5000 characters takes two bytes in UTF-8; the short row after it shows that
        // joining carries on correctly.
        EventRecord long_name = marker_row(QString(5000, QChar(0x00e9)), 4);
        QTest::newRow("a name longer than the writer's pieces")
            << show_with({long_name, marker_row(QStringLiteral("after"), 5)});

        EventRecords many;
        for (int i = 0; i < 300; ++i)
            many.push_back(marker_row(QStringLiteral("Cue %1").arg(i), i + 1));
        QTest::newRow("300 rows") << show_with(many);
    }

    void kept_texts_give_the_same_document()
    {
        QFETCH(ShowState, state);
        std::vector<std::string> texts;
        for (const EventRecord &row : state.events) {
            // Rows without an Event cell give no text, so both saves agree only if the full save
            // leaves them out too.
            if (row.has_event_cell)
                texts.push_back(state_event_text(row));
        }
        // The views point into the strings of texts, so they are made only once that vector has
        // stopped growing.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const std::string expected = state_document_text(state);

        ShowState without_rows = state;
        without_rows.events.clear(); // the texts alone carry the rows
        QCOMPARE(state_document_text(without_rows, views), expected);
    }
};

CORVANE_TEST_MAIN_CORE(TestStateEventTexts)
#include "test_state_event_texts.moc"
