// The receiver's address and argument rules, called directly.

#include "osc/osc_rules.h"
#include "support/test_env.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace corvane;

Q_DECLARE_METATYPE(corvane::OSCRoute)

class TestOscRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routes_data();
    void routes();
    void eos_cues_data();
    void eos_cues();
    void source_ip_data();
    void source_ip();
    void eight_byte_values_off_their_alignment_data();
    void eight_byte_values_off_their_alignment();
    void data_free_types_need_no_pointer();
};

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
    QTest::newRow("eos empty parts reach the handler")
        << QByteArray("/eos/out/event/cue///fire") << OSCRoute::eos_cue_fire;
    QTest::newRow("eos eighth part")
        << QByteArray("/eos/out/event/cue/1/2/3/fire") << OSCRoute::none;
    QTest::newRow("eos wildcard crossing parts is literal")
        << QByteArray("/eos/out/event/cue/1/2") << OSCRoute::none;
    QTest::newRow("capital letters") << QByteArray("/Start") << OSCRoute::none;
    QTest::newRow("state request") << QByteArray("/corvane/state") << OSCRoute::state;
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
    QTest::newRow("empty") << QByteArray() << OSCRoute::none;
}

void TestOscRules::routes()
{
    QFETCH(QByteArray, address);
    QFETCH(OSCRoute, route);
    QCOMPARE(route_for_address(std::string_view(address.constData(), address.size())), route);
}

void TestOscRules::eos_cues_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("fires");
    QTest::addColumn<QString>("cue_list");
    QTest::addColumn<QString>("cue_id");

    QTest::newRow("list and cue") << QByteArray("/eos/out/event/cue/2/17/fire") << true << "2"
                                  << "17";
    QTest::newRow("trimmed") << QByteArray("/eos/out/event/cue/ 2\t/ 17.5 /fire") << true << "2"
                             << "17.5";
    QTest::newRow("blank list") << QByteArray("/eos/out/event/cue/  /3/fire") << true << ""
                                << "3";
    QTest::newRow("UTF-8 parts") << QByteArray("/eos/out/event/cue/S\xc3\xbc"
                                               "d/1/fire")
                                 << true << QStringLiteral("S\u00fcd") << "1";
    QTest::newRow("blank cue") << QByteArray("/eos/out/event/cue/2/ /fire") << false << ""
                               << "";
    QTest::newRow("empty parts dropped, six left")
        << QByteArray("/eos/out/event/cue/2//fire") << false << ""
        << "";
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
    if (!cue)
        return;
    QCOMPARE(cue->cue_list, cue_list);
    QCOMPARE(cue->cue_id, cue_id);
}

void TestOscRules::source_ip_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("ip");

    QTest::newRow("IPv4") << QByteArray("10.0.0.5") << false << "10.0.0.5";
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
    alignas(8) char buffer[16] = {};
    const auto *argument = reinterpret_cast<const lo_arg *>(buffer + offset);

    const std::int64_t big = std::numeric_limits<std::int64_t>::min();
    std::memcpy(buffer + offset, &big, sizeof big);
    QCOMPARE(osc_argument_value('h', argument), QVariant(qint64(big)));
    QCOMPARE(qlab_cue_number('h', argument), QString::number(big));

    const double value = -2.5;
    std::memcpy(buffer + offset, &value, sizeof value);
    QCOMPARE(osc_argument_value('d', argument), QVariant(-2.5));
    QCOMPARE(qlab_cue_number('d', argument), QStringLiteral("-2.5"));
}

void TestOscRules::data_free_types_need_no_pointer()
{
    QCOMPARE(osc_argument_value('T', nullptr), QVariant(true));
    QCOMPARE(osc_argument_value('F', nullptr), QVariant(false));
    QCOMPARE(osc_argument_value('N', nullptr).typeId(), int(QMetaType::Nullptr));
    QVERIFY(std::isinf(osc_argument_value('I', nullptr).toDouble()));
    QVERIFY(!osc_argument_value('?', nullptr).isValid());
    QCOMPARE(qlab_cue_number('T', nullptr), QString());
}

CORVANE_TEST_MAIN_CORE(TestOscRules)
#include "test_osc_rules.moc"
