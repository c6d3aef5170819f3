// The feedback targets' "host:port" lines: what is taken, how, and which
// line is named as the first bad one.

#include "base/host_port.h"

#include "support/test_env.h"

using namespace corvane;

class TestHostPort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_host_and_port_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");

        QTest::newRow("ipv4") << "192.168.1.20:9000"
                              << "192.168.1.20" << 9000;
        QTest::newRow("trimmed") << " \t10.0.0.1:1 "
                                 << "10.0.0.1" << 1;
        QTest::newRow("highest port") << "10.0.0.1:65535"
                                      << "10.0.0.1" << 65535;
        QTest::newRow("name") << "deck-2.stage.local:53010"
                              << "deck-2.stage.local" << 53010;
        QTest::newRow("single label") << "localhost:9000"
                                      << "localhost" << 9000;
        QTest::newRow("trailing dot") << "deck.local.:9000"
                                      << "deck.local." << 9000;
        QTest::newRow("digits inside a name") << "3com.example:80"
                                              << "3com.example" << 80;
        QTest::newRow("leading zero port") << "10.0.0.1:0080"
                                           << "10.0.0.1" << 80;

        QTest::newRow("port 0") << "10.0.0.1:0"
                                << "" << 0;
        QTest::newRow("port 65536") << "10.0.0.1:65536"
                                    << "" << 0;
        QTest::newRow("six digit port") << "10.0.0.1:000080"
                                        << "" << 0;
        QTest::newRow("signed port") << "10.0.0.1:+80"
                                     << "" << 0;
        QTest::newRow("no port") << "10.0.0.1"
                                 << "" << 0;
        QTest::newRow("empty port") << "10.0.0.1:"
                                    << "" << 0;
        QTest::newRow("no host") << ":9000"
                                 << "" << 0;
        QTest::newRow("octet too large") << "10.0.0.256:9000"
                                         << "" << 0;
        QTest::newRow("all digits") << "300:9000"
                                    << "" << 0;
        QTest::newRow("leading zero octet") << "10.0.0.01:9000"
                                            << "" << 0;
        QTest::newRow("space before colon") << "10.0.0.1 :9000"
                                            << "" << 0;
        QTest::newRow("space in name") << "my deck:9000"
                                       << "" << 0;
        QTest::newRow("underscore") << "my_deck:9000"
                                    << "" << 0;
        QTest::newRow("hyphen first") << "-deck:9000"
                                      << "" << 0;
        QTest::newRow("hyphen last") << "deck-:9000"
                                     << "" << 0;
        QTest::newRow("empty label") << "deck..local:9000"
                                     << "" << 0;
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ":9000"
                                     << "" << 0;
        QTest::newRow("ipv6") << "[::1]:9000"
                              << "" << 0;
        QTest::newRow("url") << "udp://10.0.0.1:9000"
                             << "" << 0;
        QTest::newRow("non-ascii name") << QString::fromUtf8("b\xc3\xbchne:9000") << "" << 0;
    }
    void parses_host_and_port()
    {
        QFETCH(QString, line);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = parse_host_port(line);
        if (host.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        QCOMPARE(parsed->text(), host + ':' + QString::number(port));
    }

    void longest_name_is_253_characters()
    {
        QString name;
        while (name.size() < 253)
            name += QString(std::min<qsizetype>(63, 253 - name.size() - 1), 'a') + '.';
        name.chop(1);
        while (name.size() < 253)
            name += 'a';
        QCOMPARE(name.size(), 253);
        QVERIFY(parse_host_port(name + ":1"));
        QVERIFY(!parse_host_port(name + "a:1"));
    }

    void lines_and_the_first_bad_one()
    {
        const QStringList lines = target_lines(" 10.0.0.1:1 \r\n\n\t\nbad\nalso bad\n");
        QCOMPARE(lines, (QStringList{"10.0.0.1:1", "bad", "also bad"}));
        QCOMPARE(first_bad_target(lines), std::optional<QString>("bad"));
        QCOMPARE(first_bad_target({"10.0.0.1:1", "deck:2"}), std::nullopt);
        QCOMPARE(first_bad_target({}), std::nullopt);
    }
};

CORVANE_TEST_MAIN_CORE(TestHostPort)
#include "test_host_port.moc"
