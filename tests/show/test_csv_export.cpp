/*
 * Pins down the exported event log byte for byte, then its file handling: writing, naming, adding
 * the suffix and clearing out old copies. Expected files are put together from BOM, HEADER and
 * totals(), so a change of format has to be made there as well. Tests that write files do so in a
 * temporary folder of their own, which is removed when the test ends.
 */
#include "support/test_env.h"

#include "show/csv_export.h"
#include "show/export_cache.h"
#include "show/export_mail.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using namespace corvane;

namespace {

// Builds a record with only the four values that become columns. Without a source the last field
// is empty, but its comma is still expected.
EventRecord row(const QString &event, const QString &clock, const QString &timer,
                const QString &source = QString())
{
    EventRecord record;
    record.event = event;
    record.clock_time = clock;
    record.timer_time = timer;
    record.source = source;
    return record;
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives a marker text, so a missing file can't pass for an empty
    // one in a comparison.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Reports failure also when fewer bytes were taken than given, so a test does not go on with a
// file cut short.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool set_age_days(const QString &path, int days)
{
    QFile file(path);
    // The time can only be set on an open file, and ReadWrite opens it without emptying it.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(QDateTime::currentDateTime().addDays(-days),
                            QFileDevice::FileModificationTime);
}

// The UTF-8 byte order mark. Spreadsheet programs use it to recognise the encoding; without it
// accented names may be misread.
const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray HEADER = QByteArrayLiteral("Event,Clock Time,Timer Time,Source\r\n");

// Begins with an empty line that sets the totals apart from the rows. The two commas after each
// label put the time in the third column, under Timer Time, and the one after it keeps the count
// at four fields.
QByteArray totals(const char *running, const char *playing)
{
    return QByteArrayLiteral("\r\nTotal Running Time,,") + running +
           QByteArrayLiteral(",\r\nTotal Playing Time,,") + playing + QByteArrayLiteral(",\r\n");
}

} // namespace

class TestCsvExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void csv_file_is_byte_exact_data();
    void csv_file_is_byte_exact();
    void csv_field_quotes_only_when_needed_data();
    void csv_field_quotes_only_when_needed();
    void writing_creates_folders_and_replaces_file();
    void writing_reports_failures();
    void writing_keeps_read_only_file();
    void names_and_subject_follow_patterns();
    void csv_suffix_data();
    void csv_suffix();
    void pruning_deletes_only_old_exports();
    void pruning_missing_folder_is_harmless();
    void cache_folder_is_in_cache_location();
};

void TestCsvExport::csv_file_is_byte_exact_data()
{
    QTest::addColumn<EventRecords>("rows");
    QTest::addColumn<qint64>("running");
    QTest::addColumn<qint64>("playing");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("start, marker, stop")
        << EventRecords{row("Start", "19:30:00", "00:00:00"),
                        row("Marker 1", "19:31:05", "00:01:05", "MANUAL"),
                        row("Stop", "19:45:00", "00:15:00")}
        << qint64(900) << qint64(900)
        << BOM + HEADER +
               "Start,19:30:00,00:00:00,\r\n"
               "Marker 1,19:31:05,00:01:05,MANUAL\r\n"
               "Stop,19:45:00,00:15:00,\r\n" +
               totals("00:15:00", "00:15:00");

    // A log without rows still gets its header and both totals.
    QTest::newRow("empty log") << EventRecords{} << qint64(0) << qint64(0)
                               << BOM + HEADER + totals("00:00:00", "00:00:00");

    // The two totals differ, 5 seconds against 3723 (01:02:03), so swapping them would be noticed.
    QTest::newRow("comma in name")
        << EventRecords{row("Act 1, scene 2", "20:00:00", "00:30:00", "OSC")} << qint64(5)
        << qint64(3723)
        << BOM + HEADER + "\"Act 1, scene 2\",20:00:00,00:30:00,OSC\r\n" +
               totals("00:00:05", "01:02:03");

    QTest::newRow("double quote in name")
        << EventRecords{row("Cue \"GO\" late", "20:00:00", "00:30:00", "QLAB")} << qint64(0)
        << qint64(0)
        << BOM + HEADER + "\"Cue \"\"GO\"\" late\",20:00:00,00:30:00,QLAB\r\n" +
               totals("00:00:00", "00:00:00");

    // Breaks inside a field are quoted and kept as they are; they are not turned into the CRLF
    // that ends each row.
    QTest::newRow("line breaks in name")
        << EventRecords{row("Line one\nline two", "20:00:00", "00:30:00"),
                        row("Carriage\rreturn", "20:00:01", "00:30:01")}
        << qint64(0) << qint64(0)
        << BOM + HEADER +
               "\"Line one\nline two\",20:00:00,00:30:00,\r\n"
               "\"Carriage\rreturn\",20:00:01,00:30:01,\r\n" +
               totals("00:00:00", "00:00:00");

    // U+00E9, U+2013 and U+1F3AD (a surrogate pair in UTF-16).
    QTest::newRow("outside ascii")
        << EventRecords{row(QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAD"),
                            "20:00:00", "00:30:00", "EOS")}
        << qint64(0) << qint64(0)
        << BOM + HEADER + "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAD,20:00:00,00:30:00,EOS\r\n" +
               totals("00:00:00", "00:00:00");

    QTest::newRow("surrounding spaces stay unquoted")
        << EventRecords{row("  Marker 2 ", "20:00:00", "00:30:00", "MANUAL")} << qint64(0)
        << qint64(0)
        << BOM + HEADER + "  Marker 2 ,20:00:00,00:30:00,MANUAL\r\n" +
               totals("00:00:00", "00:00:00");

    // The record does hold an event text, but the cleared flag must keep it out of the file: the
    // line begins with an empty field.
    EventRecord no_event_cell = row("hidden text", "", "00:01:00", "OSC");
    no_event_cell.has_event_cell = false;
    QTest::newRow("missing cells are empty fields")
        << EventRecords{no_event_cell, row("Marker 3", "", "")} << qint64(0) << qint64(0)
        << BOM + HEADER + ",,00:01:00,OSC\r\nMarker 3,,,\r\n" + totals("00:00:00", "00:00:00");

    // 360000 seconds are 100 hours, so the hours field grows to three digits. A negative total is
    // written as zero.
    QTest::newRow("totals of 100 hours and more, negative as zero")
        << EventRecords{} << qint64(360000) << qint64(-5)
        << BOM + HEADER + totals("100:00:00", "00:00:00");
}

void TestCsvExport::csv_file_is_byte_exact()
{
    QFETCH(EventRecords, rows);
    QFETCH(qint64, running);
    QFETCH(qint64, playing);
    QFETCH(QByteArray, expected);

    // The bytes are checked first in memory and then again after a trip through a file, so a
    // failure shows whether formatting or writing changed them.
    const QByteArray bytes = event_log_csv(rows, running, playing);
    QCOMPARE(bytes, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    // An empty optional means success; otherwise it holds the error text.
    QCOMPARE(write_event_log_csv_file(path, bytes), std::nullopt);
    QCOMPARE(read_all(path), expected);
}

void TestCsvExport::csv_field_quotes_only_when_needed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "Marker 1"
                           << "Marker 1";
    QTest::newRow("empty") << ""
                           << "";
    // Just the comma, the double quote and the two line break characters call for quotes, so other
    // common separators pass unchanged.
    QTest::newRow("semicolon and tab") << "a;b\tc"
                                       << "a;b\tc";
    QTest::newRow("single quote") << "it's"
                                  << "it's";
    QTest::newRow("comma alone") << ","
                                 << "\",\"";
    // The quote is doubled and then enclosed in a pair of quotes, which makes four.
    QTest::newRow("quote alone") << "\""
                                 << "\"\"\"\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    // Quotes already around the text are content, not enclosure: each is doubled and a new pair is
    // added, giving three at either end.
    QTest::newRow("quotes around") << "\"quoted\""
                                   << "\"\"\"quoted\"\"\"";
}

void TestCsvExport::csv_field_quotes_only_when_needed()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(csv_field(text), expected);
}

void TestCsvExport::writing_creates_folders_and_replaces_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // None of the three folders exists yet, so the writer has to create the whole chain.
    const QString path = dir.filePath(QStringLiteral("one/two/three/log.csv"));

    // The first content is longer than the second, 23 bytes against 7, so writing over it without
    // cutting the file would leave a visible tail.
    QCOMPARE(write_event_log_csv_file(path, QByteArrayLiteral("first, longer content\r\n")),
             std::nullopt);
    QCOMPARE(read_all(path), QByteArrayLiteral("first, longer content\r\n"));

    // An existing file is replaced as a whole, not overwritten in part.
    QCOMPARE(write_event_log_csv_file(path, QByteArrayLiteral("short\r\n")), std::nullopt);
    QCOMPARE(read_all(path), QByteArrayLiteral("short\r\n"));
    // Hidden files are listed too, so a temporary file left behind by the replacement would fail
    // the test.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("log.csv")});
}

void TestCsvExport::writing_reports_failures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QVERIFY(write_file(blocker, "x"));

    // The parent "folder" is a regular file: it cannot be created.
    const std::optional<QString> folder_error =
        write_event_log_csv_file(blocker + QStringLiteral("/sub/log.csv"), "bytes");
    QVERIFY(folder_error.has_value());
    // The message must name the path, so that a user can see which place could not be written.
    QVERIFY2(folder_error->contains(blocker), qPrintable(*folder_error));
    QCOMPARE(read_all(blocker), QByteArrayLiteral("x"));

    // The path names a folder.
    const QString folder = dir.filePath(QStringLiteral("a-folder.csv"));
    // Here the parent folder is fine but the target itself is a folder, which must be reported and
    // left in place.
    QVERIFY(QDir().mkpath(folder));
    const std::optional<QString> open_error = write_event_log_csv_file(folder, "bytes");
    QVERIFY(open_error.has_value());
    QVERIFY(!open_error->isEmpty());
    QVERIFY(QFileInfo(folder).isDir());

    // An empty path is an error as well, not a silent success.
    QVERIFY(write_event_log_csv_file(QString(), "bytes").has_value());
}

void TestCsvExport::writing_keeps_read_only_file()
{
    // The superuser can write in spite of the permission bits, so the refusal checked below would
    // not happen.
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("locked.csv"));
    QVERIFY(write_file(path, "keep me"));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));

    // The folder is still writable, so replacing the file by a rename would succeed whatever the
    // file's own permissions say. The writer must respect those and return an error.
    QVERIFY(write_event_log_csv_file(path, "new").has_value());
    QCOMPARE(read_all(path), QByteArrayLiteral("keep me"));
}

void TestCsvExport::names_and_subject_follow_patterns()
{
    // Month, day, hour, minute and second all have one digit, so a missing leading zero would
    // show.
    const QDateTime when(QDate(2024, 3, 9), QTime(7, 5, 3));
    // The time is written with hyphens, as colons are not allowed in file names on some systems.
    // The mail subject below keeps the colon and leaves out the seconds.
    QCOMPARE(export_file_name(when), QStringLiteral("Corvane_EventLog_2024-03-09_07-05-03.csv"));
    QCOMPARE(export_mail_subject(when), QStringLiteral("Corvane Event Log - 2024-03-09 07:05"));
    QCOMPARE(EXPORT_MAIL_BODY, QStringLiteral("Corvane event log attached."));

    // The file name matches what pruning looks for.
    QVERIFY(QDir::match(QStringLiteral("Corvane_EventLog_*.csv"), export_file_name(when)));
}

void TestCsvExport::csv_suffix_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << "/shows/tonight"
                                  << "/shows/tonight.csv";
    // The suffix is added after another extension and does not replace it.
    QTest::newRow("other extension") << "/shows/tonight.txt"
                                     << "/shows/tonight.txt.csv";
    QTest::newRow("lower case") << "/shows/tonight.csv"
                                << "/shows/tonight.csv";
    // A suffix in any letter case counts as present, and the chosen spelling is kept.
    QTest::newRow("capitals") << "/shows/tonight.CSV"
                              << "/shows/tonight.CSV";
    QTest::newRow("mixed case") << "/shows/tonight.Csv"
                                << "/shows/tonight.Csv";
    // Only the end of the path counts, so a match in a folder name does not stop the suffix from
    // being added.
    QTest::newRow("csv in a folder name") << "/shows.csv/tonight"
                                          << "/shows.csv/tonight.csv";
    QTest::newRow("csv without dot") << "/shows/tonightcsv"
                                     << "/shows/tonightcsv.csv";
}

void TestCsvExport::csv_suffix()
{
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    QCOMPARE(with_csv_suffix(chosen), expected);
}

void TestCsvExport::pruning_deletes_only_old_exports()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One file with its age and whether it should outlive a run with the default maximum age.
    struct Entry
    {
        const char *name;
        int age_days;
        bool kept;
    };
    // The ages of 13 and 15 days lie on either side of the default limit. Age comes from the
    // modification time, not from the date in the name: the file named for January 2024 with an
    // age of 13 days stays. The name must match from start to end and in letter case, so the .bak
    // copy and the lower-case name stay despite their 30 days.
    const Entry entries[] = {
        {"Corvane_EventLog_2024-01-01_20-00-00.csv", 15, false},
        {"Corvane_EventLog_.csv", 40, false},
        {"Corvane_EventLog_2024-01-03_20-00-00.csv", 13, true},
        {"Corvane_EventLog_today.csv", 0, true},
        {"notes.txt", 30, true},
        {"Corvane_EventLog_2024-01-01_20-00-00.csv.bak", 30, true},
        {"Other_EventLog_2024-01-01.csv", 30, true},
        {"corvane_eventlog_lower.csv", 30, true},
    };
    for (const Entry &entry : entries) {
        const QString path = dir.filePath(QString::fromLatin1(entry.name));
        QVERIFY(write_file(path, "x"));
        // The age is set after the content is written, since writing would bring the modification
        // time back to now.
        QVERIFY(set_age_days(path, entry.age_days));
    }
    // A folder with a matching name is no export.
    const QString folder = dir.filePath(QStringLiteral("Corvane_EventLog_folder.csv"));
    QVERIFY(QDir().mkpath(folder));
    // Exports in a subfolder are not pruned.
    const QString nested = dir.filePath(QStringLiteral("sub/Corvane_EventLog_old.csv"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    QVERIFY(write_file(nested, "x"));
    // Old enough to be deleted and with a matching name, so only its place in a subfolder keeps
    // it.
    QVERIFY(set_age_days(nested, 30));

    prune_email_export_cache(dir.path());

    for (const Entry &entry : entries)
        QVERIFY2(QFile::exists(dir.filePath(QString::fromLatin1(entry.name))) == entry.kept,
                 entry.name);
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QFile::exists(nested));

    // A shorter maximum age reaches the younger export too.
    prune_email_export_cache(dir.path(), 7);
    // At 13 days this export outlived the default limit but is past the 7 days given now.
    QVERIFY(
        !QFile::exists(dir.filePath(QStringLiteral("Corvane_EventLog_2024-01-03_20-00-00.csv"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Corvane_EventLog_today.csv"))));
}

void TestCsvExport::pruning_missing_folder_is_harmless()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("no such folder"));
    prune_email_export_cache(missing);
    // Pruning must not create the folder it was asked to clean.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestCsvExport::cache_folder_is_in_cache_location()
{
    // Built from the environment variable, so the test needs XDG_CACHE_HOME to be set before it
    // runs.
    const QString expected = qEnvironmentVariable("XDG_CACHE_HOME") +
                             QStringLiteral("/Hollinfold/Corvane/Email Exports");
    // The state folder passed in must not appear in the result as long as the cache location is
    // available.
    QCOMPARE(email_export_cache_folder(QStringLiteral("/state/folder")), expected);
    // Asking for the folder only works out its path; creating it is left to whoever writes an
    // export.
    QVERIFY(!QFileInfo::exists(expected));
}

CORVANE_TEST_MAIN_CORE(TestCsvExport)
#include "test_csv_export.moc"
