/*
 * Runs the email handoff against a small shell script that takes the place of osascript, so
 * neither a Mac nor Apple Mail is needed. A typical test makes an attachment and a platform
 * description naming the script, calls compose_email_with_attachment, and compares the returned
 * MailResult with what the script saved about its own run. The script's last commands set the exit
 * status, output and running time the service has to cope with. Helper objects own temporary
 * folders, so they must outlive the call and the reads after it.
 */
#include "support/test_env.h"

#include "mail/email_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace corvane;

namespace {

// Tests compare whole messages, so these three texts must match the service's wording character
// for character.
const QString NOT_AVAILABLE =
    QStringLiteral("Email attachment handoff is currently available on macOS only.");
const QString NO_RECIPIENTS = QStringLiteral("No email recipients are configured.");
const QString MAIL_REFUSED = QStringLiteral("Apple Mail could not create the message.");

// A short write counts as failure, not only a failed open. The local QFile closes on return, so
// the file is complete before a caller sets its permissions or runs it.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A stand-in for osascript in a folder of its own. It records its arguments
// (each followed by a NUL byte) in "args" and its standard input in "stdin",
// then runs the shell commands it was given.
class StandIn
{
public:
    // The extra commands run after both records are written, so they may end the script in any way
    // without losing the arguments or the input. They can use the shell variable out, which holds
    // this object's folder.
    explicit StandIn(const QByteArray &then = QByteArray())
    {
        const QByteArray out = _dir.path().toUtf8();
        const QByteArray script =
            "#!/bin/sh\n"
            "out='" +
            out +
            "'\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out/args\"\n"
            "cat > \"$out/stdin\"\n" +
            then + "\n";
        _ok = write_file(program(), script) &&
              QFile::setPermissions(program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
    }

    bool ok() const { return _ok && _dir.isValid(); }
    QString program() const { return _dir.filePath(QStringLiteral("osascript")); }
    QString path(const QString &name) const { return _dir.filePath(name); }
    // The shell creates args through the redirection even for an empty argument list, so the
    // file's presence shows that the script was started.
    bool ran() const { return QFileInfo::exists(path(QStringLiteral("args"))); }

    // A process argument cannot contain NUL, so the split is unambiguous and empty arguments
    // survive: "a" and "" are stored as a, NUL, NUL, split into three pieces and cut back to two.
    // A missing record splits into one empty piece, so the list comes out empty.
    QStringList arguments() const
    {
        QStringList list;
        const QByteArray bytes = read_all(path(QStringLiteral("args")));
        for (const QByteArray &piece : bytes.split('\0'))
            list.append(QString::fromUtf8(piece));
        list.removeLast(); // after the last NUL
        return list;
    }
    QByteArray standard_input() const { return read_all(path(QStringLiteral("stdin"))); }

    MailHandoffPlatform platform(int timeout_ms = 20000) const
    {
        MailHandoffPlatform platform;
        platform.is_macos = true;
        platform.program = program();
        platform.timeout_ms = timeout_ms;
        return platform;
    }

private:
    QTemporaryDir _dir;
    bool _ok = false;
};

// An attachment in a folder of its own.
class Attachment
{
public:
    Attachment() { _ok = write_file(path(), "Event,Clock Time,Timer Time,Source\r\n"); }
    bool ok() const { return _ok && _dir.isValid(); }
    // Temporary folders may lie behind a symbolic link, so expected paths use the canonical form.
    // canonicalFilePath() gives an empty string for something that does not exist, so the path of
    // a missing file is built from this folder instead.
    QString folder() const { return QFileInfo(_dir.path()).canonicalFilePath(); }
    QString path() const { return _dir.filePath(QStringLiteral("log.csv")); }
    QString canonical() const { return QFileInfo(path()).canonicalFilePath(); }

private:
    QTemporaryDir _dir;
    bool _ok = false;
};

// Alive means running: a killed process that nobody has reaped yet counts as gone.
bool process_alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name in parentheses may itself contain spaces or parentheses, so the search
    // starts from the end. In "812 (sleep) S 1" the last parenthesis is at index 10 and the state
    // letter at index 12.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Restores the working folder when a test changed it.
class WorkingFolder
{
public:
    // The old folder is saved before the body changes it. The working folder belongs to the whole
    // process, so leaving it changed would alter relative paths in later tests.
    explicit WorkingFolder(const QString &folder) : _saved(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(_saved); }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    QString _saved;
};

} // namespace

// Qt Test calls these slots in the order declared. A slot ending in _data fills a table, and the
// slot of the same name without that ending runs once per row with fresh local objects, so rows
// share no records.
class TestEmailService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void values_travel_as_arguments_data();
    void values_travel_as_arguments();
    void attachment_path_is_made_absolute_data();
    void attachment_path_is_made_absolute();
    void missing_attachment_names_absolute_path_data();
    void missing_attachment_names_absolute_path();
    void checks_run_in_order_data();
    void checks_run_in_order();
    void exit_status_decides_result_data();
    void exit_status_decides_result();
    void program_ending_without_reading_input_data();
    void program_ending_without_reading_input();
    void time_out_kills_process_and_its_children();
    void program_that_cannot_start_data();
    void program_that_cannot_start();
    void this_platform_reports_unavailable();
};

void TestEmailService::values_travel_as_arguments_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QStringList>("expected_recipients");

    QTest::newRow("three recipients in order")
        << "Corvane Event Log - 2024-03-09 07:05"
        << "Corvane event log attached."
        << QStringList{"sm@example.org", "lx@example.org", "av@example.org"}
        << QStringList{"sm@example.org", "lx@example.org", "av@example.org"};
    QTest::newRow("quotes, backslashes and line breaks")
        << "Say \"go\" \\ it's 'done'"
        << "First line\nsecond line\r\nC:\\shows\\\"final\"\\" << QStringList{"a@example.org"}
        << QStringList{"a@example.org"};
    // These values would be AppleScript or shell code if they were pasted into a script or a
    // command line. They have to arrive as plain text, unchanged.
    QTest::newRow("script text in values")
        << "\" & (do shell script \"touch /tmp/corvane-pwned\") & \""
        << "end run\non run argv\n$(touch /tmp/corvane-pwned) `id`"
        << QStringList{"\"; activate; \"@example.org"}
        << QStringList{"\"; activate; \"@example.org"};
    // The body's literal is split after \x9F because a hex escape takes in all hex digits that
    // follow, and the next letter, e, is one.
    QTest::newRow("outside ascii")
        << QString::fromUtf8("Premi\xC3\xA8re \xE2\x80\x93 Akt 2 \xF0\x9F\x8E\xAD")
        << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                             "e aus der Regie")
        << QStringList{QString::fromUtf8("r\xC3\xA9gie@th\xC3\xA9\xC3\xA2tre.example")}
        << QStringList{QString::fromUtf8("r\xC3\xA9gie@th\xC3\xA9\xC3\xA2tre.example")};
    QTest::newRow("values that look like options")
        << "-e"
        << "--help" << QStringList{"-l", "-"} << QStringList{"-l", "-"};
    QTest::newRow("empty subject and body")
        << ""
        << "" << QStringList{"a@example.org"} << QStringList{"a@example.org"};
    QTest::newRow("recipients trimmed, blanks dropped, repeats kept")
        << "Evening show"
        << "See attached."
        << QStringList{"  a@example.org ", "", "   ", "\tb@example.org\n", "a@example.org"}
        << QStringList{"a@example.org", "b@example.org", "a@example.org"};
}

void TestEmailService::values_travel_as_arguments()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QStringList, recipients);
    QFETCH(QStringList, expected_recipients);

    const StandIn stand_in;
    const Attachment attachment;
    QVERIFY(stand_in.ok());
    QVERIFY(attachment.ok());

    const MailResult result = compose_email_with_attachment(attachment.path(), recipients, subject,
                                                            body, stand_in.platform());
    QVERIFY2(result.success, qPrintable(result.error.value_or(QStringLiteral("(no text)"))));
    QCOMPARE(result.error, std::nullopt);

    // The lone dash makes osascript read its script from standard input. Path, subject and body
    // follow at positions 1 to 3 and recipients from 4 on, so their number does not move the
    // others.
    QStringList expected{QStringLiteral("-"), attachment.canonical(), subject, body};
    expected.append(expected_recipients);
    QCOMPARE(stand_in.arguments(), expected);

    // The script is the same text whatever the values: they never enter it.
    const QByteArray script = stand_in.standard_input();
    QCOMPARE(script, apple_mail_script().toUtf8());
    for (const QString &value : QStringList{subject, body, attachment.canonical()} + recipients) {
        // Values of one or two characters, such as -e, could occur in the script by chance, and an
        // empty one is contained in any text, so they are left out.
        if (value.trimmed().size() > 2)
            QVERIFY2(!script.contains(value.trimmed().toUtf8()), qPrintable(value));
    }
}

void TestEmailService::attachment_path_is_made_absolute_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("home folder") << "home";
    QTest::newRow("relative to working folder") << "relative";
    QTest::newRow("symbolic link to the file") << "file link";
    QTest::newRow("through a linked folder") << "folder link";
    QTest::newRow("dots in an absolute path") << "dots";
}

void TestEmailService::attachment_path_is_made_absolute()
{
    QFETCH(QString, how);
    const StandIn stand_in;
    QVERIFY(stand_in.ok());

    const QString home = QDir::homePath();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/exports")));
    // The home folder may itself be reached through a link, so the expected path starts from its
    // resolved form.
    const QString real = QFileInfo(home).canonicalFilePath() + QStringLiteral("/exports/log.csv");
    QVERIFY(write_file(real, "x"));

    QTemporaryDir links;
    QVERIFY(links.isValid());
    QString given;
    // Declared outside the branches so that the changed working folder lasts until the handoff has
    // resolved the relative path. It stays empty in the other cases.
    std::optional<WorkingFolder> working;
    if (how == QLatin1String("home")) {
        given = QStringLiteral("~/exports/log.csv");
    } else if (how == QLatin1String("relative")) {
        working.emplace(home);
        given = QStringLiteral("exports/../exports/log.csv");
    } else if (how == QLatin1String("file link")) {
        given = links.filePath(QStringLiteral("latest.csv"));
        QVERIFY(QFile::link(real, given));
    } else if (how == QLatin1String("folder link")) {
        QVERIFY(QFile::link(home + QStringLiteral("/exports"),
                            links.filePath(QStringLiteral("linked"))));
        given = links.filePath(QStringLiteral("linked/log.csv"));
    } else {
        given = home + QStringLiteral("/./exports/../exports//log.csv");
    }

    const MailResult result =
        compose_email_with_attachment(given, {QStringLiteral("a@example.org")}, QStringLiteral("s"),
                                      QStringLiteral("b"), stand_in.platform());
    QVERIFY2(result.success, qPrintable(result.error.value_or(QString())));
    // value() gives an empty string when the list is too short, so a missing record fails the
    // comparison instead of stopping the program.
    QCOMPARE(stand_in.arguments().value(1), real);
}

void TestEmailService::missing_attachment_names_absolute_path_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected_path");

    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    QTest::newRow("in the home folder") << "~/missing.csv" << home + "/missing.csv";
    QTest::newRow("home folder itself") << "~" << home;
    // Relative to the home folder, which the test makes the working folder. Nothing here creates
    // sub, so sub/.. has to cancel out in the text of the path.
    QTest::newRow("relative") << "sub/../missing.csv" << home + "/missing.csv";
    // Existing is not enough: a folder is refused with the same text as a missing file, as in the
    // row with the bare tilde.
    QTest::newRow("a folder") << home << home;
}

void TestEmailService::missing_attachment_names_absolute_path()
{
    QFETCH(QString, given);
    QFETCH(QString, expected_path);
    const StandIn stand_in;
    QVERIFY(stand_in.ok());
    const WorkingFolder working(QDir::homePath());

    const MailResult result =
        compose_email_with_attachment(given, {QStringLiteral("a@example.org")}, QStringLiteral("s"),
                                      QStringLiteral("b"), stand_in.platform());
    QVERIFY(!result.success);
    QCOMPARE(result.error, QStringLiteral("Attachment not found: ") + expected_path);
    QVERIFY(!stand_in.ran());
}

void TestEmailService::checks_run_in_order_data()
{
    QTest::addColumn<bool>("file_exists");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<bool>("is_macos");
    QTest::addColumn<QString>("expected");

    // The file is checked first, then the recipients, then the platform. This row fails all three
    // and must name the file; the third row fails the last two and must name the recipients, so
    // swapped checks show up as the wrong text.
    QTest::newRow("missing file before no recipients")
        << false << QStringList{} << false << "Attachment not found: ";
    QTest::newRow("missing file on macos")
        << false << QStringList{"a@example.org"} << true << "Attachment not found: ";
    QTest::newRow("no recipients before platform")
        << true << QStringList{} << false << NO_RECIPIENTS;
    QTest::newRow("blank recipients only")
        << true << QStringList{"", "  ", "\t\n"} << true << NO_RECIPIENTS;
    QTest::newRow("platform last")
        << true << QStringList{"a@example.org"} << false << NOT_AVAILABLE;
}

void TestEmailService::checks_run_in_order()
{
    QFETCH(bool, file_exists);
    QFETCH(QStringList, recipients);
    QFETCH(bool, is_macos);
    QFETCH(QString, expected);

    const StandIn stand_in;
    const Attachment attachment;
    QVERIFY(stand_in.ok());
    QVERIFY(attachment.ok());
    const QString path =
        file_exists ? attachment.path() : attachment.folder() + QStringLiteral("/gone.csv");
    MailHandoffPlatform platform = stand_in.platform();
    platform.is_macos = is_macos;

    const MailResult result = compose_email_with_attachment(path, recipients, QStringLiteral("s"),
                                                            QStringLiteral("b"), platform);
    QVERIFY(!result.success);
    if (file_exists)
        QCOMPARE(result.error, expected);
    else
        QCOMPARE(result.error, expected + attachment.folder() + QStringLiteral("/gone.csv"));
    QVERIFY(!stand_in.ran());
}

void TestEmailService::exit_status_decides_result_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error");

    QTest::newRow("success") << QByteArray("exit 0") << true << QString();
    QTest::newRow("success with output")
        << QByteArray("echo noise; echo warning >&2; exit 0") << true << QString();
    // 300000 bytes on each stream are more than a pipe usually holds. If the service waited for
    // the end without reading both, the script would block on writing until the time-out.
    QTest::newRow("a lot of output")
        << QByteArray("head -c 300000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2") << true
        << QString();
    QTest::newRow("standard output only")
        << QByteArray("printf '  \\n message from stdout \\n\\n'; exit 1") << false
        << "message from stdout";
    QTest::newRow("standard error only")
        << QByteArray("printf '\\t0:42: execution error: Mail got an error. (-1743)\\n' >&2; "
                      "exit 1")
        << false << "0:42: execution error: Mail got an error. (-1743)";
    // Standard error wins when both streams hold text. Standard output counts only if standard
    // error is blank after trimming, and the fixed refusal text only if both are blank.
    QTest::newRow("standard error before output")
        << QByteArray("echo out; echo err >&2; exit 2") << false << "err";
    QTest::newRow("lines inside are kept")
        << QByteArray("printf 'first\\nsecond\\n' >&2; exit 1") << false << "first\nsecond";
    QTest::newRow("outside ascii")
        << QByteArray("printf 'Fehler: ung\\303\\274ltig\\n' >&2; exit 1") << false
        << QString::fromUtf8("Fehler: ung\xC3\xBCltig");
    QTest::newRow("neither") << QByteArray("exit 1") << false << MAIL_REFUSED;
    QTest::newRow("blank error output falls through")
        << QByteArray("echo '   ' >&2; echo 'from stdout'; exit 1") << false << "from stdout";
    QTest::newRow("blank both") << QByteArray("echo ' ' >&2; echo; exit 1") << false
                                << MAIL_REFUSED;
    // $$ is the script's own process id. Ending by a signal must count as failure even though the
    // script never chose an exit status.
    QTest::newRow("killed by a signal") << QByteArray("kill -9 $$") << false << MAIL_REFUSED;
}

void TestEmailService::exit_status_decides_result()
{
    QFETCH(QByteArray, commands);
    QFETCH(bool, success);
    QFETCH(QString, error);

    const StandIn stand_in(commands);
    const Attachment attachment;
    QVERIFY(stand_in.ok());
    QVERIFY(attachment.ok());

    const MailResult result = compose_email_with_attachment(
        attachment.path(), {QStringLiteral("a@example.org")}, QStringLiteral("s"),
        QStringLiteral("b"), stand_in.platform());
    QVERIFY(stand_in.ran());
    QCOMPARE(result.success, success);
    if (success)
        QCOMPARE(result.error, std::nullopt);
    else
        QCOMPARE(result.error, error);
}

void TestEmailService::program_ending_without_reading_input_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("success");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("false") << "false" << false;
}

// The script may meet a closed pipe; that must not take the program down.
void TestEmailService::program_ending_without_reading_input()
{
    QFETCH(QString, program);
    QFETCH(bool, success);
    const Attachment attachment;
    QVERIFY(attachment.ok());
    MailHandoffPlatform platform;
    platform.is_macos = true;
    platform.program = program;

    // Whether the program ends before or after the script is written to it depends on scheduling,
    // so repeated runs make it likelier that the closed pipe is met.
    for (int run = 0; run < 20; ++run) {
        const MailResult result =
            compose_email_with_attachment(attachment.path(), {QStringLiteral("a@example.org")},
                                          QStringLiteral("s"), QStringLiteral("b"), platform);
        QCOMPARE(result.success, success);
        if (!success)
            QCOMPARE(result.error, MAIL_REFUSED);
    }
}

void TestEmailService::time_out_kills_process_and_its_children()
{
    // The stand-in leaves a grandchild behind that would hold on after the
    // stand-in itself is killed.
    const StandIn stand_in("sleep 120 &\n"
                           "echo $! > \"$out/grandchild\"\n"
                           "echo $$ > \"$out/child\"\n"
                           "sleep 120\n");
    const Attachment attachment;
    QVERIFY(stand_in.ok());
    QVERIFY(attachment.ok());

    QElapsedTimer elapsed;
    elapsed.start();
    const MailResult result = compose_email_with_attachment(
        attachment.path(), {QStringLiteral("a@example.org")}, QStringLiteral("s"),
        QStringLiteral("b"), stand_in.platform(500));
    // Far below the stand-in's own sleep: it was stopped, not waited for.
    QVERIFY(elapsed.elapsed() < 60000);

    QVERIFY(!result.success);
    QVERIFY(result.error.has_value());
    QVERIFY2(result.error->contains(QStringLiteral("did not finish within 0.5 seconds")),
             qPrintable(*result.error));

    bool ok = false;
    const qint64 child = read_all(stand_in.path(QStringLiteral("child"))).trimmed().toLongLong(&ok);
    QVERIFY(ok);
    const qint64 grandchild =
        read_all(stand_in.path(QStringLiteral("grandchild"))).trimmed().toLongLong(&ok);
    QVERIFY(ok);
    // Processes may take a moment to disappear after the call returns. Even 60 seconds for the
    // call and 10 for each wait add up to 80, less than the 120 second sleeps, so neither process
    // can have ended by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!process_alive(child), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!process_alive(grandchild), 10000);
}

void TestEmailService::program_that_cannot_start_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("missing program") << "missing";
    QTest::newRow("not executable") << "not executable";
    QTest::newRow("a folder") << "folder";
}

void TestEmailService::program_that_cannot_start()
{
    QFETCH(QString, how);
    const Attachment attachment;
    QVERIFY(attachment.ok());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    MailHandoffPlatform platform;
    platform.is_macos = true;
    platform.program = dir.filePath(QStringLiteral("osascript"));
    // The missing case creates nothing. In the other two something exists at the path, but the
    // plain file has no execute permission and a folder cannot be run.
    if (how == QLatin1String("not executable"))
        QVERIFY(write_file(platform.program, "#!/bin/sh\nexit 0\n"));
    else if (how == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(platform.program));

    const MailResult result =
        compose_email_with_attachment(attachment.path(), {QStringLiteral("a@example.org")},
                                      QStringLiteral("s"), QStringLiteral("b"), platform);
    QVERIFY(!result.success);
    QVERIFY(result.error.has_value());
    QVERIFY2(result.error->startsWith(QStringLiteral("Could not start ") + platform.program +
                                      QStringLiteral(": ")),
             qPrintable(*result.error));
    QVERIFY(result.error->size() > platform.program.size() + 17);
}

void TestEmailService::this_platform_reports_unavailable()
{
#ifdef Q_OS_MACOS
    QSKIP("the handoff is available here");
#else
    const MailHandoffPlatform platform = MailHandoffPlatform::current();
    QVERIFY(!platform.is_macos);
    QCOMPARE(platform.program, QStringLiteral("osascript"));
    QCOMPARE(platform.timeout_ms, 20000);

    const Attachment attachment;
    QVERIFY(attachment.ok());
    // The platform argument is left out, so its default is tested. File and recipient are valid,
    // which leaves the platform as the reason to refuse.
    const MailResult result =
        compose_email_with_attachment(attachment.path(), {QStringLiteral("sm@example.org")},
                                      QStringLiteral("s"), QStringLiteral("b"));
    QVERIFY(!result.success);
    QCOMPARE(result.error, NOT_AVAILABLE);
#endif
}

// The .moc file included next holds the meta-object code for the Q_OBJECT class above, which is
// needed here because the class is defined in a source file.
CORVANE_TEST_MAIN_CORE(TestEmailService)
#include "test_email_service.moc"
