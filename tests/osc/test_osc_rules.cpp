// The receiver's address and argument rules, called directly.

#include "osc/osc_rules.h"
#include "support/osc_wire.h"
#include "support/test_env.h"

#include <lo/lo.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace corvane;
using corvane::test::OscMessage;

// Registers OSCRoute with Qt's type system so that a QTest column can hold it and QFETCH can read
// it back. The macro belongs at global scope, outside corvane, which is why the type is written
// with its full name.
Q_DECLARE_METATYPE(corvane::OSCRoute)

class TestOscRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test slot with the slot of the same name plus _data, runs that one first to
    // fill the table, and then calls the test once per row. Renaming one half of a pair leaves the
    // test without its rows.
    void routes_data();
    void routes();
    void eos_cues_data();
    void eos_cues();
    void source_ip_data();
    void source_ip();
    void eight_byte_values_off_their_alignment_data();
    void eight_byte_values_off_their_alignment();
    void data_free_types_need_no_pointer();
    void subscription_seconds_data();
    void subscription_seconds();
    void screen_message_argument_data();
    void screen_message_argument();
};

// Exact addresses come first, then near misses that differ in case, slashes, blanks or length. A
// new route needs both kinds, because a matcher that is too loose would still pass the exact rows.
void TestOscRules::routes_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<OSCRoute>("route");

    QTest::newRow("/start") << QByteArray("/start") << OSCRoute::start;
    QTest::newRow("/stop") << QByteArray("/stop") << OSCRoute::stop;
    QTest::newRow("/reset") << QByteArray("/reset") << OSCRoute::reset;
    QTest::newRow("/clear") << QByteArray("/clear") << OSCRoute::clear;
    QTest::newRow("/mark") << QByteArray("/mark") << OSCRoute::mark;
    QTest::newRow("qlab go") << QByteArray("/qlab/event/workspace/go/number") << OSCRoute::qlab_go;
    QTest::newRow("eos fire") << QByteArray("/eos/out/event/cue/1/2/fire")
                              << OSCRoute::eos_cue_fire;
    // Routing lets empty list and cue parts through; whether a cue really fires is decided later
    // by eos_cue_from_address, which has its own table below.
    QTest::newRow("eos empty parts reach the handler")
        << QByteArray("/eos/out/event/cue///fire") << OSCRoute::eos_cue_fire;
    // The Eos pattern has room for one list part and one cue part. With 1, 2 and 3 between cue and
    // fire, a wildcard would have to swallow a slash to match.
    QTest::newRow("eos eighth part")
        << QByteArray("/eos/out/event/cue/1/2/3/fire") << OSCRoute::none;
    // The address stops before /fire, so it has six parts where the firing address has seven.
    QTest::newRow("eos wildcard crossing parts is literal")
        << QByteArray("/eos/out/event/cue/1/2") << OSCRoute::none;
    QTest::newRow("capital letters") << QByteArray("/Start") << OSCRoute::none;
    QTest::newRow("state request") << QByteArray("/corvane/state") << OSCRoute::state;
    QTest::newRow("subscribe") << QByteArray("/corvane/subscribe") << OSCRoute::subscribe;
    QTest::newRow("unsubscribe") << QByteArray("/corvane/unsubscribe") << OSCRoute::unsubscribe;
    QTest::newRow("message") << QByteArray("/corvane/message") << OSCRoute::message;
    QTest::newRow("message, other case") << QByteArray("/corvane/Message") << OSCRoute::none;
    QTest::newRow("takeover") << QByteArray("/corvane/takeover") << OSCRoute::takeover;
    QTest::newRow("takeover, deeper") << QByteArray("/corvane/takeover/now") << OSCRoute::none;
    QTest::newRow("subscribe, other case") << QByteArray("/corvane/Subscribe") << OSCRoute::none;
    QTest::newRow("heartbeat is no command") << QByteArray("/corvane/heartbeat") << OSCRoute::none;
    QTest::newRow("state request, trailing slash")
        << QByteArray("/corvane/state/") << OSCRoute::none;
    QTest::newRow("feedback address is no command")
        << QByteArray("/corvane/running") << OSCRoute::none;
    QTest::newRow("trailing slash") << QByteArray("/start/") << OSCRoute::none;
    QTest::newRow("double slash") << QByteArray("//start") << OSCRoute::none;
    QTest::newRow("no slash") << QByteArray("start") << OSCRoute::none;
    QTest::newRow("trailing blank") << QByteArray("/start ") << OSCRoute::none;
    QTest::newRow("prefix only") << QByteArray("/mar") << OSCRoute::none;
    QTest::newRow("wildcard not expanded") << QByteArray("/*") << OSCRoute::none;
    QTest::newRow("pattern not expanded") << QByteArray("/st?rt") << OSCRoute::none;
    QTest::newRow("qlab other event")
        << QByteArray("/qlab/event/workspace/stop/number") << OSCRoute::none;
    // A default QByteArray has size 0 but its constData() is still a valid pointer, so routes
    // passes an empty view, not a null one.
    QTest::newRow("empty") << QByteArray() << OSCRoute::none;
}

void TestOscRules::routes()
{
    QFETCH(QByteArray, address);
    QFETCH(OSCRoute, route);
    QCOMPARE(route_for_address(std::string_view(address.constData(), address.size())), route);
}

// Rows that must not fire leave the list and cue columns empty, since eos_cues returns before it
// compares them.
void TestOscRules::eos_cues_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("fires");
    QTest::addColumn<QString>("cue_list");
    QTest::addColumn<QString>("cue_id");

    QTest::newRow("list and cue") << QByteArray("/eos/out/event/cue/2/17/fire") << true << "2"
                                  << "17";
    // Blanks and tabs are trimmed from each part on its own: " 2\t" becomes "2" and " 17.5 "
    // becomes "17.5". The cue stays text, so its decimal part survives.
    QTest::newRow("trimmed") << QByteArray("/eos/out/event/cue/ 2\t/ 17.5 /fire") << true << "2"
                             << "17.5";
    // A list made of blanks trims to an empty text and the cue still fires, whereas a blank cue,
    // two rows further down, gives no cue at all. The list is optional, the cue is not.
    QTest::newRow("blank list") << QByteArray("/eos/out/event/cue/  /3/fire") << true << ""
                                << "3";
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, "\xbcd" would be read as one escape and not as the byte bc and the letter d.
    QTest::newRow("UTF-8 parts") << QByteArray("/eos/out/event/cue/S\xc3\xbc"
                                               "d/1/fire")
                                 << true << QStringLiteral("S\u00fcd") << "1";
    QTest::newRow("blank cue") << QByteArray("/eos/out/event/cue/2/ /fire") << false << ""
                               << "";
    // Empty parts are dropped before the parts are counted. What remains is eos, out, event, cue,
    // 2 and fire: six, one short of the seven a cue needs.
    QTest::newRow("empty parts dropped, six left")
        << QByteArray("/eos/out/event/cue/2//fire") << false << ""
        << "";
    // The same dropping works the other way here: the doubled slashes and the trailing one vanish,
    // leaving exactly eos, out, event, cue, 2, 17 and fire.
    QTest::newRow("empty parts dropped, seven left")
        << QByteArray("//eos/out//event/cue/2/17/fire/") << true << "2"
        << "17";
    QTest::newRow("eight parts") << QByteArray("/eos/out/event/cue/1/2/3/fire") << false << ""
                                 << "";
    QTest::newRow("capital Cue") << QByteArray("/eos/out/event/Cue/1/2/fire") << false << ""
                                 << "";
    QTest::newRow("not fire") << QByteArray("/eos/out/event/cue/1/2/fired") << false << ""
                              << "";
}

void TestOscRules::eos_cues()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, fires);
    QFETCH(QString, cue_list);
    QFETCH(QString, cue_id);

    const std::optional<EosCue> cue =
        eos_cue_from_address(std::string_view(address.constData(), address.size()));
    QCOMPARE(cue.has_value(), fires);
    // The comparison above has already settled that no cue was expected, so this is the normal end
    // of a non-firing row. Going on would dereference an empty optional.
    if (!cue)
        return;
    QCOMPARE(cue->cue_list, cue_list);
    QCOMPARE(cue->cue_id, cue_id);
}

void TestOscRules::source_ip_data()
{
    QTest::addColumn<QByteArray>("host");
    // A separate flag is needed because constData() does not return null even for a null
    // QByteArray, so the host column alone cannot ask for a null pointer.
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("ip");

    QTest::newRow("IPv4") << QByteArray("10.0.0.5") << false << "10.0.0.5";
    // The ::ffff: prefix is taken off, so a sender seen through an IPv6 socket gets the same text
    // as in the plain IPv4 row.
    QTest::newRow("IPv4-mapped IPv6") << QByteArray("::ffff:10.0.0.5") << false << "10.0.0.5";
    QTest::newRow("plain IPv6 kept") << QByteArray("fe80::1") << false << "fe80::1";
    QTest::newRow("none") << QByteArray() << true << "";
}

void TestOscRules::source_ip()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, null);
    QFETCH(QString, ip);
    QCOMPARE(source_ip_text(null ? nullptr : host.constData()), ip);
}

void TestOscRules::eight_byte_values_off_their_alignment_data()
{
    QTest::addColumn<int>("offset");
    QTest::newRow("aligned") << 0;
    QTest::newRow("on a 4-byte boundary only") << 4;
}

void TestOscRules::eight_byte_values_off_their_alignment()
{
    // OSC data is 4-byte aligned; int64 and double values may sit between
    // 8-byte boundaries in the datagram buffer.
    QFETCH(int, offset);
    // Alignment to 8 makes the offsets mean what the rows say: offset 0 is on an 8-byte boundary
    // and offset 4 is surely off it. The value then fills bytes 4 to 11, inside the 16.
    alignas(8) char buffer[16] = {};
    const auto *argument = reinterpret_cast<const lo_arg *>(buffer + offset);

    // The lowest int64 has just its top bit set, so a read that kept the lower 32 bits would give
    // 0 and fail the comparison.
    const std::int64_t big = std::numeric_limits<std::int64_t>::min();
    // The bytes are copied in host order, which is the form liblo leaves arguments in once it has
    // deserialised a message. memcpy also avoids writing through a misaligned pointer.
    std::memcpy(buffer + offset, &big, sizeof big);
    QCOMPARE(osc_argument_value('h', argument), QVariant(qint64(big)));
    QCOMPARE(qlab_cue_number('h', argument), QString::number(big));

    // -2.5 is exact in binary, so both the value and its text can be compared without a tolerance.
    const double value = -2.5;
    std::memcpy(buffer + offset, &value, sizeof value);
    QCOMPARE(osc_argument_value('d', argument), QVariant(-2.5));
    QCOMPARE(qlab_cue_number('d', argument), QStringLiteral("-2.5"));
}

void TestOscRules::data_free_types_need_no_pointer()
{
    QCOMPARE(osc_argument_value('T', nullptr), QVariant(true));
    QCOMPARE(osc_argument_value('F', nullptr), QVariant(false));
    // The type is checked because a QVariant holding a null pointer is still a valid variant,
    // unlike the invalid one that the unknown tag '?' yields below.
    QCOMPARE(osc_argument_value('N', nullptr).typeId(), int(QMetaType::Nullptr));
    QVERIFY(std::isinf(osc_argument_value('I', nullptr).toDouble()));
    QVERIFY(!osc_argument_value('?', nullptr).isValid());
    QCOMPARE(qlab_cue_number('T', nullptr), QString());
}

// The .moc include below has to come after the class definition it refers to. The slots defined
// after it still take part, because the class already declares them.
CORVANE_TEST_MAIN_CORE(TestOscRules)
#include "test_osc_rules.moc"

void TestOscRules::subscription_seconds_data()
{
    // Each row holds a complete encoded message, so the type string and argument pointers given to
    // the rule come from liblo's own decoding.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("seconds");

    const auto message = [] { return OscMessage("/corvane/subscribe"); };
    QTest::newRow("no argument: 30") << message().bytes() << 30;
    QTest::newRow("int") << message().int32(10).bytes() << 10;
    QTest::newRow("int64") << message().int64(120).bytes() << 120;
    // Halves round up here, 2.5 to 3, where rounding to even would give 2. The next row, 59.4,
    // goes down to 59.
    QTest::newRow("float rounds") << message().float32(2.5F).bytes() << 3;
    QTest::newRow("double") << message().float64(59.4).bytes() << 59;
    QTest::newRow("the first argument counts") << message().int32(5).int32(600).bytes() << 5;
    // The result is held between 1 and 3600 seconds, so 0, -30 and the lowest int64 become 1, and
    // a day of 86400 becomes 3600.
    QTest::newRow("zero: the shortest") << message().int32(0).bytes() << 1;
    QTest::newRow("negative: the shortest") << message().int32(-30).bytes() << 1;
    QTest::newRow("half a second: the shortest") << message().float32(0.5F).bytes() << 1;
    QTest::newRow("a day: the longest") << message().int32(86400).bytes() << 3600;
    QTest::newRow("int64 limit")
        << message().int64(std::numeric_limits<std::int64_t>::min()).bytes() << 1;
    // Converting infinity to an integer is undefined in C++, so the upper bound has to be applied
    // while the value is still floating point.
    QTest::newRow("infinity: the longest")
        << message().float64(std::numeric_limits<double>::infinity()).bytes() << 3600;
    // NaN compares false with both bounds and would slip through a plain clamp, so it is treated
    // like a missing argument and gets the default.
    QTest::newRow("NaN: 30") << message().float32(std::nanf("")).bytes() << 30;
    QTest::newRow("text: 30") << message().string("10").bytes() << 30;
    QTest::newRow("true: 30") << message().boolean(true).bytes() << 30;
}

void TestOscRules::subscription_seconds()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, seconds);
    // The message as liblo hands it to the dispatch: its types and arguments.
    int result = 0;
    const lo_message message = lo_message_deserialise(datagram.data(), datagram.size(), &result);
    QVERIFY(message != nullptr);
    // The corvane:: prefix is required: inside this slot the bare name finds the slot itself,
    // which hides the free function.
    const int found = corvane::subscription_seconds(
        lo_message_get_types(message), lo_message_get_argv(message), lo_message_get_argc(message));
    // The types and arguments belong to the message, so it is freed after the call that reads
    // them. It is freed before QCOMPARE because a failing QCOMPARE returns at once and would leak
    // it.
    lo_message_free(message);
    QCOMPARE(found, seconds);
}

void TestOscRules::screen_message_argument_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // The column tells three outcomes apart: an invalid variant means no result, a valid but empty
    // text means clear the message, and other text is what to show.
    QTest::addColumn<QVariant>("text"); // invalid: ignored

    const auto message = [] { return OscMessage("/corvane/message"); };
    QTest::newRow("a text") << message().string("HOLD").bytes() << QVariant(QStringLiteral("HOLD"));
    QTest::newRow("UTF-8") << message()
                                  .string("Entr\xc3\xa9"
                                          "e")
                                  .bytes()
                           << QVariant(QStringLiteral("Entr\u00e9e"));
    // Leading blanks, the line break and the markup characters must come through unchanged at this
    // stage.
    QTest::newRow("as it came: cleaned by the window")
        << message().string("  Places\nAct 2 <b>").bytes()
        << QVariant(QStringLiteral("  Places\nAct 2 <b>"));
    QTest::newRow("the first argument counts")
        << message().string("A").string("B").bytes() << QVariant(QStringLiteral("A"));
    // QVariant(QString()) is valid although its text is empty, so a present, empty result is
    // expected. QVariant() in the last two rows is invalid and expects no result.
    QTest::newRow("no argument clears") << message().bytes() << QVariant(QString());
    QTest::newRow("an empty text clears") << message().string("").bytes() << QVariant(QString());
    QTest::newRow("a number is ignored") << message().int32(5).bytes() << QVariant();
    QTest::newRow("true is ignored") << message().boolean(true).bytes() << QVariant();
}

void TestOscRules::screen_message_argument()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVariant, text);
    int result = 0;
    const lo_message message = lo_message_deserialise(datagram.data(), datagram.size(), &result);
    QVERIFY(message != nullptr);
    // The text is compared after the message is freed, so the result must not point into the
    // message's memory.
    const std::optional<QString> found = corvane::screen_message_argument(
        lo_message_get_types(message), lo_message_get_argv(message), lo_message_get_argc(message));
    lo_message_free(message);
    QCOMPARE(found.has_value(), text.isValid());
    if (found)
        QCOMPARE(*found, text.toString());
}
