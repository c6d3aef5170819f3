/*
 * Checks the rules that turn typed text into addresses: splitting a recipient list, judging an
 * IPv4 address and judging an email address. Qt Test pairs each slot ending in _data with the slot
 * of the same name and runs that one once per row. The splitter cleans and removes repeats but
 * does not judge, so malformed pieces come through for the email check to refuse. The IPv4 check
 * tolerates whitespace around the address, while the email check does not. Two further tests go
 * beyond the tables, with odd or very long input and with a full comparison against a pattern.
 */
#include "base/address_rules.h"

#include "support/address_patterns.h"
#include "support/test_env.h"

#include <QRegularExpression>

#include <functional>

using namespace corvane;
using corvane::test::EMAIL_RE;

class TestAddressRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recipient_list_data();
    void recipient_list();
    void recipient_list_is_defined_for_any_text();

    void ipv4_data();
    void ipv4();

    void email_address_data();
    void email_address();
    void email_address_agrees_with_its_pattern();
};

// The rows fix these rules: newline, comma and semicolon separate; pieces are trimmed; empty
// pieces vanish; repeats are dropped without regard to case, and the first one keeps its place.
void TestAddressRules::recipient_list_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QStringList ab{QStringLiteral("a@x.io"), QStringLiteral("b@y.io")};

    QTest::newRow("null text") << QString() << QStringList();
    QTest::newRow("empty text") << QStringLiteral("") << QStringList();
    QTest::newRow("only separators and spaces")
        << QStringLiteral(" \n,; \t\n ;, ") << QStringList();
    QTest::newRow("one address") << QStringLiteral("a@x.io") << QStringList{"a@x.io"};
    QTest::newRow("newline") << QStringLiteral("a@x.io\nb@y.io") << ab;
    QTest::newRow("comma") << QStringLiteral("a@x.io,b@y.io") << ab;
    QTest::newRow("semicolon") << QStringLiteral("a@x.io;b@y.io") << ab;
    QTest::newRow("blank lines") << QStringLiteral("\n\na@x.io\n\n\n\nb@y.io\n\n") << ab;
    QTest::newRow("comma then semicolon") << QStringLiteral("a@x.io,;b@y.io") << ab;
    QTest::newRow("mixed run with spaces") << QStringLiteral("a@x.io , ;\n b@y.io") << ab;
    // The carriage return must not stay attached to the address in front of it.
    QTest::newRow("CRLF lines") << QStringLiteral("a@x.io\r\nb@y.io\r\n") << ab;
    // The second address has a no-break space (U+00A0) in front, so trimming has to cover Unicode
    // whitespace as well.
    QTest::newRow("surrounding whitespace trimmed")
        << QStringLiteral("  a@x.io\t\n\u00a0b@y.io  ") << ab;
    // The result is one piece with a space inside, which the email check then refuses; see its row
    // with two addresses.
    QTest::newRow("space does not split")
        << QStringLiteral("a@x.io b@y.io") << QStringList{"a@x.io b@y.io"};
    QTest::newRow("tab does not split")
        << QStringLiteral("a@x.io\tb@y.io") << QStringList{"a@x.io\tb@y.io"};
    // Pieces one, three and four are the same address in different case, so only the first is
    // kept, spelled as typed.
    QTest::newRow("case-insensitive duplicate keeps first spelling and place")
        << QStringLiteral("Stage@Show.org\nb@y.io\nstage@show.ORG\nSTAGE@SHOW.ORG")
        << QStringList{"Stage@Show.org", "b@y.io"};
    QTest::newRow("exact duplicate") << QStringLiteral("a@x.io;a@x.io") << QStringList{"a@x.io"};
    // The repeated "nope" is still merged, and "a@b" passes through although it has no dot.
    QTest::newRow("invalid pieces are kept for the check")
        << QStringLiteral("nope\nnope\na@b") << QStringList{"nope", "a@b"};
    // Folding only A to Z would leave two entries here, because the accented letters differ in
    // case too.
    QTest::newRow("non-ASCII letters compared case-insensitively")
        << QStringLiteral("\u00c9mile@th\u00e9\u00e2tre.fr\n\u00e9mile@TH\u00c9\u00c2TRE.fr")
        << QStringList{QStringLiteral("\u00c9mile@th\u00e9\u00e2tre.fr")};
}

void TestAddressRules::recipient_list()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(parse_email_addresses(text), expected);
}

void TestAddressRules::recipient_list_is_defined_for_any_text()
{
    // Unpaired surrogates and NULs are just characters to the parser.
    QString text;
    text.append(QChar(0xd800));
    text.append(QStringLiteral("\n"));
    text.append(QChar(u'\0'));
    text.append(QStringLiteral("a@x.io;"));
    text.append(QChar(0xdc00));
    const QStringList parts = parse_email_addresses(text);
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts.at(0), QString(QChar(0xd800)));
    QCOMPARE(parts.at(2), QString(QChar(0xdc00)));
    QVERIFY(!valid_ipv4(text));

    // A long list with many distinct addresses stays in order.
    QStringList many;
    // All 5000 are distinct, so the result must equal the input: nothing lost and nothing
    // reordered by the search for repeats.
    for (int i = 0; i < 5000; ++i)
        many.append(QStringLiteral("user%1@show.org").arg(i));
    QCOMPARE(parse_email_addresses(many.join(QLatin1Char(';'))), many);
}

// Valid means exactly four decimal parts from 0 to 255, in ASCII digits without leading zeros.
// Whitespace is allowed around the address but not inside it.
void TestAddressRules::ipv4_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("all zeros") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("broadcast") << QStringLiteral("255.255.255.255") << true;
    QTest::newRow("private") << QStringLiteral("192.168.10.20") << true;
    QTest::newRow("surrounding spaces") << QStringLiteral("  10.0.0.5 \t") << true;
    QTest::newRow("surrounding newline") << QStringLiteral("\n10.0.0.5\n") << true;

    QTest::newRow("null") << QString() << false;
    QTest::newRow("empty") << QStringLiteral("") << false;
    QTest::newRow("spaces only") << QStringLiteral("   ") << false;
    QTest::newRow("three parts") << QStringLiteral("10.0.0") << false;
    QTest::newRow("five parts") << QStringLiteral("10.0.0.1.2") << false;
    QTest::newRow("part above 255") << QStringLiteral("256.1.1.1") << false;
    QTest::newRow("last part above 255") << QStringLiteral("1.1.1.300") << false;
    // The value would be 1, so it is the spelling that is refused, not the size.
    QTest::newRow("four digits") << QStringLiteral("1.1.1.0001") << false;
    // Some parsers read 010 as octal 8 and others as 10; refusing it avoids two meanings for one
    // text.
    QTest::newRow("leading zero") << QStringLiteral("10.0.0.010") << false;
    QTest::newRow("double zero") << QStringLiteral("10.00.0.1") << false;
    QTest::newRow("host name") << QStringLiteral("qlab.local") << false;
    QTest::newRow("localhost") << QStringLiteral("localhost") << false;
    QTest::newRow("with port") << QStringLiteral("10.0.0.5:53000") << false;
    QTest::newRow("with prefix length") << QStringLiteral("10.0.0.0/24") << false;
    QTest::newRow("empty part") << QStringLiteral("10..0.1") << false;
    QTest::newRow("trailing dot") << QStringLiteral("10.0.0.1.") << false;
    QTest::newRow("leading dot") << QStringLiteral(".10.0.0.1") << false;
    QTest::newRow("space inside") << QStringLiteral("10.0. 0.1") << false;
    // Qt's own number parsing accepts a plus sign, so converting a part and checking its range
    // would not be enough.
    QTest::newRow("sign") << QStringLiteral("10.0.0.+1") << false;
    QTest::newRow("hex") << QStringLiteral("0x7f.0.0.1") << false;
    QTest::newRow("single number") << QStringLiteral("2130706433") << false;
    QTest::newRow("IPv6") << QStringLiteral("::1") << false;
    QTest::newRow("mapped IPv6") << QStringLiteral("::ffff:127.0.0.1") << false;
    // These are digits 1 to 4 in another script. A Unicode digit test would let them through, so
    // only 0 to 9 may count.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661.\u0662.\u0663.\u0664") << false;
    QTest::newRow("fullwidth digits") << QStringLiteral("\uff11.2.3.4") << false;
}

void TestAddressRules::ipv4()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(valid_ipv4(value), valid);
}

// Valid means one at sign with text before it, a dot after it with at least one character on each
// side, and no whitespace anywhere. It is a check of shape, not of whether the domain could exist.
void TestAddressRules::email_address_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << QStringLiteral("sm@theatre.org") << true;
    QTest::newRow("subdomain and plus") << QStringLiteral("a.b+c@mail.show.co.uk") << true;
    QTest::newRow("shortest") << QStringLiteral("a@b.c") << true;
    // Passes because one dot has "b" before it and the other has "c" after it; empty labels are
    // not looked for.
    QTest::newRow("two dots after the at") << QStringLiteral("a@b..c") << true;
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e9@th\u00e9\u00e2tre.fr") << true;

    QTest::newRow("empty") << QStringLiteral("") << false;
    QTest::newRow("no at") << QStringLiteral("theatre.org") << false;
    QTest::newRow("nothing before the at") << QStringLiteral("@theatre.org") << false;
    QTest::newRow("no dot after the at") << QStringLiteral("sm@theatre") << false;
    // The only dot directly follows the at sign, so nothing stands before it.
    QTest::newRow("dot only after the at") << QStringLiteral("sm@.org") << false;
    QTest::newRow("dot only at the end") << QStringLiteral("sm@theatre.") << false;
    QTest::newRow("dot only before the at") << QStringLiteral("s.m@theatre") << false;
    QTest::newRow("two at") << QStringLiteral("sm@x@theatre.org") << false;
    QTest::newRow("space inside") << QStringLiteral("s m@theatre.org") << false;
    QTest::newRow("two addresses with a space") << QStringLiteral("a@x.io b@y.io") << false;
    // Nothing is trimmed here: text that did not come through parse_email_addresses has to be
    // trimmed by the caller.
    QTest::newRow("leading space") << QStringLiteral(" sm@theatre.org") << false;
    QTest::newRow("trailing newline") << QStringLiteral("sm@theatre.org\n") << false;
    QTest::newRow("tab inside") << QStringLiteral("sm@the\tatre.org") << false;
    QTest::newRow("no-break space inside") << QStringLiteral("sm@the\u00a0atre.org") << false;
}

void TestAddressRules::email_address()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(valid_email_address(address), valid);
}

void TestAddressRules::email_address_agrees_with_its_pattern()
{
    // Every text up to six characters over an alphabet of the characters that
    // matter is judged as the pattern, matched against the whole text, judges it.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QString::fromLatin1(EMAIL_RE).mid(1).chopped(1)), // "^...$" -> whole text
        QRegularExpression::UseUnicodePropertiesOption);
    // An invalid expression matches nothing, so this has to hold before its verdicts mean
    // anything.
    QVERIFY(pattern.isValid());
    // One ordinary letter stands for the rest; the other four are the characters that the rule
    // treats specially.
    const QString alphabet = QStringLiteral("a@. \n");
    QString text;
    QString mismatch;
    int checked = 0;
    // Walks the texts depth first. The lambda calls itself through the std::function, and all
    // levels share one text whose length equals the depth.
    const std::function<void(int)> visit = [&](int depth) {
        if (valid_email_address(text) != pattern.match(text).hasMatch() && mismatch.isNull())
            mismatch = text;
        // Counted before the depth check, so texts of the full six characters are included.
        ++checked;
        if (depth == 6)
            return;
        // Each letter is taken off again after its visit, so the next one starts from the same
        // prefix.
        for (const QChar c : alphabet) {
            text.append(c);
            visit(depth + 1);
            text.chop(1);
        }
    };
    visit(0);
    QVERIFY2(mismatch.isNull(), qPrintable(QStringLiteral("judged apart: \"%1\"").arg(mismatch)));
    // One term for each length from 0 to 6, each a power of five: 19531 texts. A walk cut short
    // would fail here even with no mismatch.
    QCOMPARE(checked, 1 + 5 + 25 + 125 + 625 + 3125 + 15625);
}

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included below,
// after the class.
CORVANE_TEST_MAIN_CORE(TestAddressRules)
#include "test_address_rules.moc"
