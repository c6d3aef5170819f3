// The feedback targets' "host:port" lines: what is taken, how, the options
// after it (groups and prefix), and which line is named as the first bad one.

#include "base/host_port.h"

#include "support/test_env.h"

#include <QRegularExpression>

using namespace corvane;

// Feeds single lines of text to the parsers and compares the parts they return, without opening
// any connection or file. The first table covers host and port alone, and the second covers whole
// target lines, whose first word must give the same result as the host parser on its own. The last
// case splits a block of text into lines and asks for the first one that does not parse. A refused
// line gives an empty optional, so both table slots return before they would look inside it.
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
        // White space around the whole line is dropped. The port is the lowest one allowed.
        QTest::newRow("trimmed") << " \t10.0.0.1:1 "
                                 << "10.0.0.1" << 1;
        QTest::newRow("highest port") << "10.0.0.1:65535"
                                      << "10.0.0.1" << 65535;
        QTest::newRow("name") << "deck-2.stage.local:53010"
                              << "deck-2.stage.local" << 53010;
        QTest::newRow("single label") << "localhost:9000"
                                      << "localhost" << 9000;
        // The closing dot of a fully qualified name is kept in the host and not stripped.
        QTest::newRow("trailing dot") << "deck.local.:9000"
                                      << "deck.local." << 9000;
        // A label may start with a digit, as long as the host as a whole is not just numbers.
        QTest::newRow("digits inside a name") << "3com.example:80"
                                              << "3com.example" << 80;
        // Zeros in front are accepted up to five digits, so 0080 is port 80. The row with 000080
        // has the same value but six digits, and is refused.
        QTest::newRow("leading zero port") << "10.0.0.1:0080"
                                           << "10.0.0.1" << 80;

        // From here on the host column is empty and the port is never compared, so its 0 is only a
        // filler.
        QTest::newRow("port 0") << "10.0.0.1:0"
                                << "" << 0;
        QTest::newRow("port 65536") << "10.0.0.1:65536"
                                    << "" << 0;
        QTest::newRow("six digit port") << "10.0.0.1:000080"
                                        << "" << 0;
        // Digits only: a sign is refused even where a number parser would accept it.
        QTest::newRow("signed port") << "10.0.0.1:+80"
                                     << "" << 0;
        QTest::newRow("no port") << "10.0.0.1"
                                 << "" << 0;
        QTest::newRow("empty port") << "10.0.0.1:"
                                    << "" << 0;
        QTest::newRow("no host") << ":9000"
                                 << "" << 0;
        // A failed IPv4 address is not given a second chance as a host name, although its
        // characters would suit one.
        QTest::newRow("octet too large") << "10.0.0.256:9000"
                                         << "" << 0;
        QTest::newRow("all digits") << "300:9000"
                                    << "" << 0;
        // Zeros in front are refused in an octet though allowed in the port, since some systems
        // read such an octet as octal.
        QTest::newRow("leading zero octet") << "10.0.0.01:9000"
                                            << "" << 0;
        // Trimming reaches only the ends of the line, so a space next to the colon is still an
        // error.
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
        // A DNS label holds at most 63 characters, so this is one too many.
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ":9000"
                                     << "" << 0;
        // Brackets do not help: IPv6 addresses are not taken in any form tried here.
        QTest::newRow("ipv6") << "[::1]:9000"
                              << "" << 0;
        QTest::newRow("url") << "udp://10.0.0.1:9000"
                             << "" << 0;
        // The two escaped bytes are one letter in UTF-8. A name outside ASCII is refused, not
        // converted.
        QTest::newRow("non-ascii name") << QString::fromUtf8("b\xc3\xbchne:9000") << "" << 0;
    }
    void parses_host_and_port()
    {
        QFETCH(QString, line);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = parse_host_port(line);
        // An empty host stands for a refusal, so nothing is left to compare after this check.
        if (host.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        // The text is built from the parsed parts, so a port typed as 0080 comes back as 80.
        QCOMPARE(parsed->text(), host + ':' + QString::number(port));
    }

    void longest_name_is_253_characters()
    {
        QString name;
        // Adds labels of at most 63 letters, each with a dot. Three rounds give 64, 128 and 192
        // characters; the fourth has room for 60 letters and a dot, which makes 253.
        while (name.size() < 253)
            name += QString(std::min<qsizetype>(63, 253 - name.size() - 1), 'a') + '.';
        // Swaps the closing dot for a letter, so the name is 253 characters long without relying
        // on a trailing dot. Its last label is now 61 letters.
        name.chop(1);
        while (name.size() < 253)
            name += 'a';
        QCOMPARE(name.size(), 253);
        QVERIFY(parse_host_port(name + ":1"));
        // One more letter makes 254. The last label is then 62 letters, still within its own
        // limit, so only the total length can be the reason for the refusal.
        QVERIFY(!parse_host_port(name + "a:1"));
    }

    void target_line_options_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<unsigned>("groups");
        QTest::addColumn<QString>("prefix");

        // The groups a target gets when its line has no groups option.
        const unsigned plain = FEEDBACK_TICKS | FEEDBACK_ROWS;
        QTest::newRow("as before: no options") << "10.0.0.5:9000" << true << plain << "";
        QTest::newRow("groups and prefix")
            << "10.0.0.5:9000 groups=rows,values prefix=/deck1" << true
            << unsigned(FEEDBACK_ROWS | FEEDBACK_VALUES) << "/deck1";
        // The options may come in either order, parted by tabs or any number of spaces.
        QTest::newRow("prefix first, tabs and runs of spaces")
            << " deck.local:1\tprefix=/a/b-2_x.y   groups=clock " << true
            << unsigned(FEEDBACK_CLOCK) << "/a/b-2_x.y";
        // Letter case is ignored in the option's key as well as in the group names.
        QTest::newRow("every group, any letter case")
            << "10.0.0.5:9000 Groups=TICKS,Rows,clock,values" << true
            << unsigned(FEEDBACK_ALL_GROUPS) << "";
        QTest::newRow("all") << "10.0.0.5:9000 groups=all" << true << unsigned(FEEDBACK_ALL_GROUPS)
                             << "";
        // Groups are bits in a mask, so naming one again changes nothing.
        QTest::newRow("a group named twice")
            << "10.0.0.5:9000 groups=values,values" << true << unsigned(FEEDBACK_VALUES) << "";
        // The prefix is kept as typed: %20 is not decoded into a space.
        QTest::newRow("prefix alone keeps the plain groups")
            << "10.0.0.5:9000 prefix=/Stage%20Left" << true << plain << "/Stage%20Left";
        // The slash counts towards the length, so the longest prefix is 1 + 63 = 64 characters;
        // the next row has 65.
        QTest::newRow("longest prefix") << "10.0.0.5:9000 prefix=/" + QString(63, 'p') << true
                                        << plain << "/" + QString(63, 'p');

        QTest::newRow("prefix too long")
            << "10.0.0.5:9000 prefix=/" + QString(64, 'p') << false << 0U << "";
        // One unknown name refuses the whole line; the known group beside it is not kept.
        QTest::newRow("unknown group") << "10.0.0.5:9000 groups=rows,cues" << false << 0U << "";
        QTest::newRow("empty groups") << "10.0.0.5:9000 groups=" << false << 0U << "";
        QTest::newRow("empty group name")
            << "10.0.0.5:9000 groups=rows,,values" << false << 0U << "";
        // White space parts the options, so the list ends at "rows," and "values" is left as a
        // word without an equals sign.
        QTest::newRow("space inside the list")
            << "10.0.0.5:9000 groups=rows, values" << false << 0U << "";
        // A repeated option is refused even though a repeated group inside one list is not.
        QTest::newRow("groups twice")
            << "10.0.0.5:9000 groups=rows groups=ticks" << false << 0U << "";
        QTest::newRow("prefix twice") << "10.0.0.5:9000 prefix=/a prefix=/b" << false << 0U << "";
        QTest::newRow("unknown option") << "10.0.0.5:9000 rate=10" << false << 0U << "";
        QTest::newRow("option without a value") << "10.0.0.5:9000 groups" << false << 0U << "";
        QTest::newRow("option without a key") << "10.0.0.5:9000 =rows" << false << 0U << "";
        QTest::newRow("spaces around the equals sign")
            << "10.0.0.5:9000 groups = rows" << false << 0U << "";
        QTest::newRow("prefix without its slash")
            << "10.0.0.5:9000 prefix=deck" << false << 0U << "";
        QTest::newRow("prefix of a slash alone") << "10.0.0.5:9000 prefix=/" << false << 0U << "";
        // Together with the rows around it: a prefix starts with a slash, does not end with one,
        // and has no empty part between two.
        QTest::newRow("prefix ending in a slash")
            << "10.0.0.5:9000 prefix=/deck/" << false << 0U << "";
        QTest::newRow("prefix with an empty part")
            << "10.0.0.5:9000 prefix=/a//b" << false << 0U << "";
        // An asterisk and braces are pattern characters in OSC addresses, so they cannot be part
        // of a literal prefix.
        QTest::newRow("prefix with a wildcard")
            << "10.0.0.5:9000 prefix=/deck*" << false << 0U << "";
        QTest::newRow("prefix with a brace") << "10.0.0.5:9000 prefix=/{a}" << false << 0U << "";
        QTest::newRow("prefix outside ASCII")
            << QString::fromUtf8("10.0.0.5:9000 prefix=/b\xc3\xbchne") << false << 0U << "";
        QTest::newRow("bad host with good options")
            << "10.0.0.256:9000 groups=rows" << false << 0U << "";
        // The address has to be the first word of the line.
        QTest::newRow("option before the host") << "groups=rows 10.0.0.5:9000" << false << 0U << "";
    }
    void target_line_options()
    {
        QFETCH(QString, line);
        QFETCH(bool, taken);
        QFETCH(unsigned, groups);
        QFETCH(QString, prefix);
        const auto target = parse_target_line(line);
        QCOMPARE(target.has_value(), taken);
        if (!taken)
            return;
        QCOMPARE(target->groups, groups);
        QCOMPARE(target->prefix, prefix);
        // Takes the first word by hand and parses it alone, to show that the options do not alter
        // the address. Without the trim, a line that starts with a space would give an empty first
        // word.
        QCOMPARE(target->where,
                 parse_host_port(line.trimmed().split(QRegularExpression("\\s"))[0]));
    }

    void lines_and_the_first_bad_one()
    {
        // The first line loses its spaces and carriage return, and the empty line and the one with
        // only a tab vanish, which leaves three.
        const QStringList lines = target_lines(" 10.0.0.1:1 \r\n\n\t\nbad\nalso bad\n");
        QCOMPARE(lines, (QStringList{"10.0.0.1:1", "bad", "also bad"}));
        QCOMPARE(first_bad_target(lines), std::optional<QString>("bad"));
        QCOMPARE(first_bad_target({"10.0.0.1:1", "deck:2 groups=values prefix=/x"}), std::nullopt);
        // The address is good, but the unknown group makes the line bad, and it is returned whole
        // with its options.
        QCOMPARE(first_bad_target({"10.0.0.1:1 groups=none", "deck:2"}),
                 std::optional<QString>("10.0.0.1:1 groups=none"));
        // An empty list has no bad line, so having no targets is not an error.
        QCOMPARE(first_bad_target({}), std::nullopt);
    }
};

CORVANE_TEST_MAIN_CORE(TestHostPort)
#include "test_host_port.moc"
