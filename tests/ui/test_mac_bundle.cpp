// The files of the macOS bundle that the build makes on every platform: the
// configured Info.plist and the .icns drawn from resources/icon.png.

#include "base/app_info.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QVariant>
#include <QXmlStreamReader>

#include <optional>

namespace {

// With the variable unset the path starts at "/macos/", so the file does not open and the caller's
// QVERIFY2 prints that path.
QString macos_output(const QString &name)
{
    return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/macos/") + name;
}

// The top-level dictionary of a property list holding strings and booleans
// only (what Corvane's holds); an error text when it is anything else.
struct PlistRead
{
    // On an error this still holds the entries read up to that point, so callers look at the error
    // first.
    QMap<QString, QVariant> values;
    // Empty when the whole document was read without a complaint.
    QString error;
};

// Walks the dictionary as a flat run of pairs: a <key> is held in `key` until the next element
// supplies its value. XML errors end the loop quietly, since readNextStartElement() then returns
// false, and are picked up by the hasError() check at the end.
PlistRead read_plist(QIODevice &device)
{
    PlistRead result;
    QXmlStreamReader xml(&device);
    const auto fail = [&](const QString &text) {
        // The first error is kept, so a later one cannot hide the cause. The lambda returns the
        // result so that each failing check can report and leave in one statement.
        if (result.error.isEmpty())
            result.error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(text);
        return result;
    };
    // The read has to come first in the condition: it moves the reader onto the element whose name
    // is then tested.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return fail(QStringLiteral("no <plist> root"));
    if (xml.attributes().value(QLatin1String("version")) != QLatin1String("1.0"))
        return fail(QStringLiteral("plist version is not 1.0"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return fail(QStringLiteral("no <dict> in <plist>"));
    std::optional<QString> key;
    while (xml.readNextStartElement()) {
        const QString element = xml.name().toString();
        if (element == QLatin1String("key")) {
            // Two keys in a row mean that the earlier one has no value.
            if (key)
                return fail(QStringLiteral("key %1 without a value").arg(*key));
            // Reads through the closing tag, which leaves the reader between siblings, where the
            // next turn of the loop expects it.
            key = xml.readElementText();
            if (result.values.contains(*key))
                return fail(QStringLiteral("key %1 twice").arg(*key));
            continue;
        }
        if (!key)
            return fail(QStringLiteral("<%1> without a key").arg(element));
        if (element == QLatin1String("string")) {
            result.values.insert(*key, xml.readElementText());
        } else if (element == QLatin1String("true") || element == QLatin1String("false")) {
            result.values.insert(*key, element == QLatin1String("true"));
            // Moves past the closing tag of <true/> or <false/>. Without it the next
            // readNextStartElement() would meet that end tag, return false and end the loop after
            // the first boolean.
            xml.skipCurrentElement();
        } else {
            return fail(QStringLiteral("unexpected <%1>").arg(element));
        }
        // The value is stored, so the next element has to be a key again.
        key.reset();
    }
    // Catches a key that is last in the dictionary, which the check inside the loop cannot see.
    if (key)
        return fail(QStringLiteral("key %1 without a value").arg(*key));
    // The rest of the document: the closing tags and nothing else.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return fail(xml.errorString());
    return result;
}

// Reads four bytes, most significant first: 00 00 01 08 gives 264. The caller makes sure that at +
// 4 is within the array. The cast to quint8 keeps a byte of 0x80 or more from being sign-extended
// and flooding the higher bits.
quint32 big_endian(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

} // namespace

// These tests read files that the build has already written under CORVANE_TEST_BINARY_DIR; they
// create nothing themselves.
class TestMacBundle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void info_plist_names_the_app_data();
    void info_plist_names_the_app();
    void info_plist_rejects_broken_documents_data();
    void info_plist_rejects_broken_documents();
    void icns_holds_every_size();
};

void TestMacBundle::info_plist_names_the_app_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    const QString version = QStringLiteral(CORVANE_PROJECT_VERSION);
    QTest::newRow("bundle id") << QStringLiteral("CFBundleIdentifier")
                               << QVariant("com.hollinfold.Corvane");
    QTest::newRow("name") << QStringLiteral("CFBundleName") << QVariant(corvane::APP_NAME);
    QTest::newRow("display name") << QStringLiteral("CFBundleDisplayName")
                                  << QVariant(corvane::APP_NAME);
    QTest::newRow("executable") << QStringLiteral("CFBundleExecutable") << QVariant("corvane");
    QTest::newRow("icon file") << QStringLiteral("CFBundleIconFile") << QVariant("Corvane.icns");
    QTest::newRow("package type") << QStringLiteral("CFBundlePackageType") << QVariant("APPL");
    QTest::newRow("version") << QStringLiteral("CFBundleShortVersionString") << QVariant(version);
    QTest::newRow("build version") << QStringLiteral("CFBundleVersion") << QVariant(version);
    // The same key as the row above, compared with the constant compiled into the program, so the
    // build's version and the program's cannot drift apart unnoticed.
    QTest::newRow("the app's own version")
        << QStringLiteral("CFBundleVersion") << QVariant(corvane::APP_VERSION);
    QTest::newRow("high resolution") << QStringLiteral("NSHighResolutionCapable") << QVariant(true);
}

void TestMacBundle::info_plist_names_the_app()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFile file(macos_output(QStringLiteral("Info.plist")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const PlistRead plist = read_plist(file);
    QVERIFY2(plist.error.isEmpty(), qPrintable(plist.error));
    QVERIFY2(plist.values.contains(key), qPrintable(key));
    QCOMPARE(plist.values.value(key).toString(), value.toString());
    // The text alone is not enough: <string>true</string> and <true/> both read as "true", but
    // only the second is a boolean.
    QCOMPARE(plist.values.value(key).typeId(), value.typeId());

    // The permission prompt's line says what the Apple Events are for.
    const QString usage =
        plist.values.value(QStringLiteral("NSAppleEventsUsageDescription")).toString();
    QVERIFY(usage.contains(QLatin1String("Mail")));
    // Every placeholder of the template was filled in.
    for (const QVariant &entry : plist.values)
        QVERIFY2(!entry.toString().contains(QLatin1Char('@')), qPrintable(entry.toString()));
}

// The reader above finds what the bundle's file is checked for.
void TestMacBundle::info_plist_rejects_broken_documents_data()
{
    // Each document breaks one rule, and each has to come back from read_plist() with an error
    // text.
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("not closed") << QByteArray("<plist version=\"1.0\"><dict><key>A</key>"
                                              "<string>x</string>");
    QTest::newRow("key without value")
        << QByteArray("<plist version=\"1.0\"><dict><key>A</key></dict></plist>");
    QTest::newRow("key twice") << QByteArray("<plist version=\"1.0\"><dict><key>A</key><string>"
                                             "x</string><key>A</key><string>y</string></dict>"
                                             "</plist>");
    QTest::newRow("wrong root") << QByteArray("<dict></dict>");
    // The entity is not declared, so the XML reader itself raises the error and the loop's own
    // checks never see it.
    QTest::newRow("bad entity") << QByteArray("<plist version=\"1.0\"><dict><key>A</key>"
                                              "<string>&bad;</string></dict></plist>");
}

void TestMacBundle::info_plist_rejects_broken_documents()
{
    QFETCH(QByteArray, document);
    QBuffer buffer(&document);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The wording of the error is left open; what counts is that there is one.
    QVERIFY(!read_plist(buffer).error.isEmpty());
}

void TestMacBundle::icns_holds_every_size()
{
    QFile file(macos_output(QStringLiteral("Corvane.icns")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.size() > 8);
    QCOMPARE(bytes.left(4), QByteArray("icns"));
    // The length in the file header counts the header's own 8 bytes, so it equals the size of the
    // file.
    QCOMPARE(qsizetype(big_endian(bytes, 4)), bytes.size());

    // Each element: a four-letter type and its length, header included.
    QMap<QByteArray, QByteArray> elements;
    for (qsizetype at = 8; at < bytes.size();) {
        // A full 8-byte header has to be left before the type and length are read from it.
        QVERIFY(at + 8 <= bytes.size());
        const QByteArray type = bytes.mid(at, 4);
        const qsizetype length = big_endian(bytes, at + 4);
        // The lower bound also keeps the walk moving: a length of 0 would leave `at` where it is
        // and loop for ever.
        QVERIFY2(length >= 8 && at + length <= bytes.size(), type.constData());
        // QMap::insert() would silently replace an earlier element of the same type.
        QVERIFY2(!elements.contains(type), type.constData());
        elements.insert(type, bytes.mid(at + 8, length - 8));
        // A 16-pixel mask, for example, has a length of 8 + 256 = 264, and the next header starts
        // that many bytes on.
        at += length;
    }

    // 16, 32, 48 and 128 pixels as colour plus an 8-bit mask of side x side
    // bytes; 256 pixels compressed (JPEG 2000 or PNG).
    const QList<std::pair<QByteArray, int>> masks{
        {"s8mk", 16}, {"l8mk", 32}, {"h8mk", 48}, {"t8mk", 128}};
    for (const auto &[type, side] : masks) {
        QVERIFY2(elements.contains(type), type.constData());
        // The size has to match exactly: 16 gives 256 bytes and 128 gives 16384.
        QCOMPARE(elements.value(type).size(), qsizetype(side) * side);
    }
    for (const char *type : {"is32", "il32", "ih32", "it32"})
        QVERIFY2(!elements.value(type).isEmpty(), type);
    const QByteArray large = elements.value("ic08");
    // The length is passed because the signature starts with NUL bytes; a plain C string would end
    // at the first one and match anything.
    const bool jpeg2000 = large.startsWith(QByteArray("\x00\x00\x00\x0cjP  ", 8));
    const bool png = large.startsWith("\x89PNG");
    QVERIFY2(jpeg2000 || png, large.left(8).toHex().constData());
}

CORVANE_TEST_MAIN_CORE(TestMacBundle)
#include "test_mac_bundle.moc"
