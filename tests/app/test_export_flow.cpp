// The CSV export driven through the real window: the action chooser, the save
// dialog, the written bytes, the mail handoff and the email export cache.

#include "app/mainwindow.h"
#include "mail/email_service.h"
#include "support/test_env.h"
#include "ui/style_sheets.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <ctime>
#include <deque>

using namespace corvane;
using namespace corvane::test;

namespace {

// What a test saw of one modal window of the export.
struct SeenModal
{
    // Everything is copied while the modal is open, because the widget may be gone when the test
    // compares. These two flags tell which group of fields was filled; for any other kind of
    // window only the title, the style sheet and the parent check are.
    bool is_message_box = false;
    bool is_file_dialog = false;
    bool parented_to_window = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList action_buttons; // texts of the action-role buttons, in order
    QMessageBox::StandardButtons standard_buttons;
    // Counts the buttons of every role, so one that is neither an action nor a standard button
    // still shows up.
    int button_count = 0;
    QString default_button;
    // Stays NoButton when the default is a custom button such as SAVE, since a message box has no
    // standard value for those; default_button then holds its text.
    QMessageBox::StandardButton default_standard = QMessageBox::NoButton;
    QString style_sheet;
    QStringList name_filters; // file dialog
    QString proposed_name;    // file dialog
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
};

using ModalAnswer = std::function<void(QWidget *)>;

// The returned function clicks the first button with exactly this text. It does nothing to other
// windows or when no button matches, and the modal then stays open, because watch_modals answers
// each window once.
ModalAnswer press(const QString &button_text)
{
    return [button_text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            if (button->text() == button_text) {
                button->click();
                return;
            }
        }
    };
}

ModalAnswer press_standard(QMessageBox::StandardButton which)
{
    // Finds the button by its standard value, so the label shown for it does not matter.
    return [which](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            if (QAbstractButton *button = box->button(which))
                button->click();
    };
}

ModalAnswer key(Qt::Key k)
{
    // The key goes to the modal itself and not to a button, so the box's own handling of Enter and
    // Escape is what gets tested.
    return [k](QWidget *modal) { QTest::keyClick(modal, k); };
}

ModalAnswer close_window()
{
    return [](QWidget *modal) { modal->close(); };
}

// The stopwatch ran from 19:00:00 (UTC) with a manual marker at 19:01:05 and
// a stop at 19:15:00.
QByteArray small_show_bytes()
{
    // The byte order mark is a literal of its own because a hex escape takes every hex digit that
    // follows: written together, \xBF would swallow the E of "Event". Both totals are 15 minutes,
    // as the stopwatch ran from the first row to the last without a break.
    return QByteArrayLiteral("\xEF\xBB\xBF"
                             "Event,Clock Time,Timer Time,Source\r\n"
                             "Start,19:00:00,00:00:00,\r\n"
                             "Marker 1,19:01:05,00:01:05,MANUAL\r\n"
                             "Stop,19:15:00,00:15:00,\r\n"
                             "\r\n"
                             "Total Running Time,,00:15:00,\r\n"
                             "Total Playing Time,,00:15:00,\r\n");
}

// A file that cannot be opened gives the same empty result as an empty file; tests that must tell
// them apart also look at entries_of.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void write_file(const QString &path, const QByteArray &bytes, int age_days = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    QVERIFY(file.flush()); // a later flush would stamp the time again
    // The age counts back from the machine's real time, not from the FakeClock. Zero leaves the
    // file with the time it was just written.
    if (age_days > 0)
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-age_days),
                                 QFileDevice::FileModificationTime));
}

// Hidden and system entries are included so that a leftover temporary file would show. Sorting by
// name makes the lists comparable, and a folder that does not exist gives an empty list.
QStringList entries_of(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString cache_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/Email Exports");
}

// One OSC 1.0 string: bytes, a NUL, NULs up to a multiple of four.
QByteArray osc_padded(const QByteArray &text)
{
    // The NUL is added before the padding, so a text whose length is already a multiple of four
    // still gets one: "/mark" grows from 5 to 8 bytes, ",s" from 2 to 4, and a four-letter name to
    // 8.
    QByteArray out = text;
    out.append('\0');
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

// "/mark" with one string argument, sent from a fresh socket to the window.
bool send_osc_mark(int port, const QString &name)
{
    // Address, type tags and argument are padded one by one, so each starts on a four-byte
    // boundary. A true result only says that the datagram was sent; callers still have to wait for
    // the row to appear.
    const QByteArray datagram = osc_padded("/mark") + osc_padded(",s") + osc_padded(name.toUtf8());
    QUdpSocket socket;
    return socket.writeDatagram(datagram, QHostAddress::LocalHost, static_cast<quint16>(port)) ==
           datagram.size();
}

// The local times an export taking place between before and after may name.
QStringList local_texts_between(const QDateTime &before, const QDateTime &after,
                                const QString &format)
{
    QStringList texts;
    // The extra second covers fractions. From 19:15:00.9 to 19:15:01.1 the steps are 00.9 and
    // 01.9; without it the second one would lie past the end and the text for 19:15:01 would be
    // missing. Formats without seconds give the same text many times, hence the check for repeats.
    for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1)) {
        const QString text = t.toString(format);
        if (!texts.contains(text))
            texts << text;
    }
    return texts;
}

struct HandoffCall
{
    QString path;
    QStringList recipients;
    QString subject;
    QString body;
    // Read inside the handoff, so it shows that the file was complete when the mail side received
    // it, whatever happens to it later.
    QByteArray file_at_handoff;
};

} // namespace

// chooser_answers keeps these functions in its data table, so the type needs a meta type, declared
// outside the unnamed namespace.
Q_DECLARE_METATYPE(ModalAnswer)

class TestExportFlow : public QObject
{
    Q_OBJECT

    FakeClock clock;
    // Filled in by make_window; the OSC test sends its datagrams to this port.
    int port = 0;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> out;
    // The modal windows run their own event loops inside the click that starts the export, so test
    // code cannot reach them directly. This timer keeps firing in those loops and calls
    // watch_modals, which looks at and answers whatever is open.
    QTimer modal_watch;
    // Filled by run_export and emptied from the front by watch_modals, one answer for each newly
    // seen modal.
    std::deque<ModalAnswer> answers;
    QList<SeenModal> seen;
    int dialog_calls = 0;
    QList<HandoffCall> handoffs;
    // What the window's hooks answer with; unset, the real dialog or
    // handoff runs.
    std::function<QString(const QString &)> save_dialog_answer;
    std::function<MailResult(const QString &, const QStringList &, const QString &,
                             const QString &)>
        mail_handoff;

    const QStringList recipients{QStringLiteral("sm@example.org"),
                                 QStringLiteral("asm@example.org"),
                                 QStringLiteral("director@example.org")};

    QString out_path(const QString &name) const { return out->filePath(name); }

    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Answers the save dialog with a fixed path and counts the calls.
    void answer_save_dialog(const QString &path)
    {
        // The path is captured by value because the function is called long after this one has
        // returned. An empty path means that the user cancelled the dialog.
        save_dialog_answer = [this, path](const QString &) {
            ++dialog_calls;
            return path;
        };
    }

    // Stands in for the mail handoff, recording what it was given.
    void record_handoffs(const MailResult &result = MailResult{true, std::nullopt})
    {
        // The file is read before the result goes back, so its content is recorded even when the
        // test refuses the handoff.
        mail_handoff = [this, result](const QString &path, const QStringList &to,
                                      const QString &subject, const QString &body) {
            handoffs.append(HandoffCall{path, to, subject, body, read_file(path)});
            return result;
        };
    }

    // Presses EXPORT CSV; the given answers go to the modal windows that open,
    // one each, in order. Message boxes beyond them get OK.
    void run_export(std::initializer_list<ModalAnswer> script)
    {
        // The script has to be in place before the click, since the click returns only after the
        // export and its modal windows are done. What follows therefore sees the final state.
        answers.assign(script.begin(), script.end());
        click(window->export_button);
        // Catches a window that did not open. One window too many goes unnoticed here because it
        // is answered with OK, so tests compare the size of seen as well.
        QVERIFY2(answers.empty(), "a scripted modal window never opened");
        QVERIFY(!QApplication::activeModalWidget());
    }

    void watch_modals()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // The timer fires every 5 ms while a window stays open, also from inside an answer that
        // waits for something. The property makes sure each window is recorded and answered once,
        // so it is set before anything else happens.
        if (!modal || modal->property("exportTestSeen").toBool())
            return;
        modal->setProperty("exportTestSeen", true);
        SeenModal record;
        record.parented_to_window = modal->parentWidget() == window.get();
        record.title = modal->windowTitle();
        record.style_sheet = modal->styleSheet();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            record.is_message_box = true;
            record.icon = box->icon();
            record.text = box->text();
            record.standard_buttons = box->standardButtons();
            const auto buttons = box->buttons();
            record.button_count = static_cast<int>(buttons.size());
            for (QAbstractButton *button : buttons)
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    record.action_buttons << button->text();
            // A box without a default button leaves both fields at their initial values.
            if (QPushButton *def = box->defaultButton()) {
                record.default_button = def->text();
                record.default_standard = box->standardButton(def);
            }
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            record.is_file_dialog = true;
            record.name_filters = dialog->nameFilters();
            // value(0) gives an empty text when nothing is selected, where first() would not allow
            // an empty list. Only the name is kept; the folder depends on the machine.
            record.proposed_name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            record.accept_mode = dialog->acceptMode();
        }
        // Stored before the answer runs, because the answer may close the window and let the
        // export open the next one; seen thus keeps the order of opening.
        seen.append(record);

        ModalAnswer answer;
        if (!answers.empty()) {
            // Copied and removed from the queue before it is called: the answer may run an event
            // loop in which another modal window needs the next entry.
            answer = answers.front();
            answers.pop_front();
        } else {
            // OK keeps an unexpected message from blocking the run. It has no effect on a window
            // that is not a message box.
            answer = press_standard(QMessageBox::Ok);
        }
        answer(modal);
    }

    void verify_chooser(const SeenModal &box)
    {
        QVERIFY(box.is_message_box);
        QVERIFY(box.parented_to_window);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("Export Event Log"));
        QCOMPARE(box.text, QStringLiteral("Save, email, or both?"));
        QCOMPARE(box.action_buttons, (QStringList{QStringLiteral("SAVE"), QStringLiteral("EMAIL"),
                                                  QStringLiteral("BOTH")}));
        QCOMPARE(box.standard_buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
        // The three action buttons and Cancel.
        QCOMPARE(box.button_count, 4);
        QCOMPARE(box.default_button, QStringLiteral("SAVE"));
        QCOMPARE(box.style_sheet, action_chooser_style_sheet());
    }

    // A message of the export: a styled box on the window with one OK button.
    void verify_message(const SeenModal &box, QMessageBox::Icon icon, const QString &title,
                        const QString &text)
    {
        QVERIFY(box.is_message_box);
        QVERIFY(box.parented_to_window);
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.standard_buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.button_count, 1);
        QCOMPARE(box.default_standard, QMessageBox::Ok);
        QCOMPARE(box.style_sheet, message_box_style_sheet());
    }

    // Start, a marker 65 s in, a stop at 15 minutes.
    void play_small_show()
    {
        // 65 s and 835 s add up to 900 s, the 15 minutes in small_show_bytes. The bytes match only
        // from an empty log and a clock at 19:00:00, as init leaves them.
        click(window->start_button);
        clock.advance(65);
        click(window->mark_button);
        clock.advance(835);
        click(window->stop_button);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Clock texts in the expected files are written for UTC.
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ. The check below then fails at once if local
        // times are still off, instead of every expected file failing later.
        tzset();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(FakeClock().wall_ms)
                     .toLocalTime()
                     .toString(QStringLiteral("HH:mm:ss")),
                 QStringLiteral("19:00:00"));
        modal_watch.setInterval(5);
        connect(&modal_watch, &QTimer::timeout, this, &TestExportFlow::watch_modals);
        // Started once and left running for all tests; between exports it finds no modal window
        // and returns.
        modal_watch.start();
    }

    void init()
    {
        // The clock is reset in place while no window exists; the window made below reads this
        // same object, which is how the tests move its time.
        clock = FakeClock();
        answers.clear();
        seen.clear();
        dialog_calls = 0;
        handoffs.clear();
        remove_state_files();
        // Several tests check that the cache folder does not exist at all, so whatever an earlier
        // test left there has to go.
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
        out = std::make_unique<QTemporaryDir>();
        QVERIFY(out->isValid());
        save_dialog_answer = nullptr;
        mail_handoff = nullptr;
        WindowHooks hooks;
        // The hook looks at the member when it is called, so a test can set its answer after the
        // window has been made. No value lets the real dialog open, while an empty text counts as
        // a cancelled one.
        hooks.save_dialog_answer = [this](const QString &name) -> std::optional<QString> {
            if (!save_dialog_answer)
                return std::nullopt;
            return save_dialog_answer(name);
        };
        hooks.mail_handoff = [this](const QString &path, const QStringList &to,
                                    const QString &subject,
                                    const QString &body) -> std::optional<MailResult> {
            if (!mail_handoff)
                return std::nullopt;
            return mail_handoff(path, to, subject, body);
        };
        window = make_window(clock, &port, {}, std::move(hooks));
        window->show();
        // The tests send key presses and rely on the active modal window, so the window has to be
        // active before a test begins.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->event_table->setFocus();
        // Every test starts with recipients; recipients_needed clears them again.
        window->email_distribution = recipients;
    }

    void cleanup()
    {
        // The window goes first, while the output folder still exists.
        window.reset();
        out.reset();
    }

    // The chooser's answer decides what happens; success shows no message.
    void chooser_answers_data()
    {
        QTest::addColumn<ModalAnswer>("answer");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("mails");
        QTest::addColumn<bool>("caches");

        QTest::newRow("SAVE") << press(QStringLiteral("SAVE")) << true << false << false;
        QTest::newRow("Enter takes SAVE") << key(Qt::Key_Return) << true << false << false;
        // EMAIL alone uses the cache. BOTH mails the file that was saved, so it leaves the cache
        // empty.
        QTest::newRow("EMAIL") << press(QStringLiteral("EMAIL")) << false << true << true;
        QTest::newRow("BOTH") << press(QStringLiteral("BOTH")) << true << true << false;
        QTest::newRow("Cancel") << press_standard(QMessageBox::Cancel) << false << false << false;
        QTest::newRow("Escape") << key(Qt::Key_Escape) << false << false << false;
        QTest::newRow("closed") << close_window() << false << false << false;
    }

    void chooser_answers()
    {
        QFETCH(ModalAnswer, answer);
        QFETCH(bool, saves);
        QFETCH(bool, mails);
        QFETCH(bool, caches);

        play_small_show();
        // The path has no extension, so the "show.csv" expected below also shows that the suffix
        // was added.
        answer_save_dialog(out_path(QStringLiteral("show")));
        record_handoffs();
        run_export({answer});

        QCOMPARE(seen.size(), 1);
        verify_chooser(seen.first());
        QCOMPARE(dialog_calls, saves ? 1 : 0);
        QCOMPARE(entries_of(out->path()),
                 saves ? QStringList{QStringLiteral("show.csv")} : QStringList{});
        if (saves)
            QCOMPARE(read_file(out_path(QStringLiteral("show.csv"))), small_show_bytes());
        const QStringList cached = entries_of(cache_folder());
        QCOMPARE(cached.size(), caches ? 1 : 0);
        QCOMPARE(handoffs.size(), mails ? 1 : 0);
        if (mails) {
            // cached.first() is reached only when nothing was saved, which here means EMAIL, and
            // the size check above has then made sure that there is one entry.
            const QString mailed = saves ? out_path(QStringLiteral("show.csv"))
                                         : cache_folder() + QLatin1Char('/') + cached.first();
            QCOMPARE(handoffs.first().path, mailed);
            QCOMPARE(handoffs.first().file_at_handoff, small_show_bytes());
        }
    }

    // The chosen name gets ".csv" unless it already ends in it, in any case.
    void chosen_names_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");

        QTest::newRow("no extension") << "show"
                                      << "show.csv";
        // An extension other than ".csv" is kept and the suffix goes behind it, not in its place.
        QTest::newRow(".txt") << "show.txt"
                              << "show.txt.csv";
        QTest::newRow(".csv") << "show.csv"
                              << "show.csv";
        QTest::newRow(".CSV") << "SHOW.CSV"
                              << "SHOW.CSV";
        QTest::newRow(".CsV") << "show.CsV"
                              << "show.CsV";
    }

    void chosen_names()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);

        play_small_show();
        answer_save_dialog(out_path(chosen));
        run_export({press(QStringLiteral("SAVE"))});

        // Comparing the whole folder also shows that no second file, such as one under the name
        // without the suffix, was left behind.
        QCOMPARE(entries_of(out->path()), QStringList{written});
        QCOMPARE(read_file(out_path(written)), small_show_bytes());
        QCOMPARE(seen.size(), 1);
    }

    // The save dialog asked about "show", not "show.csv": replacing an
    // existing show.csv needs its own answer.
    void replacing_the_file_with_the_added_suffix_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }
    void replacing_the_file_with_the_added_suffix()
    {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        write_file(out_path(QStringLiteral("show.csv")), "earlier export");
        play_small_show();
        answer_save_dialog(out_path(QStringLiteral("show")));
        record_handoffs();
        run_export(
            {press(QStringLiteral("BOTH")), press_standard(QMessageBox::StandardButton(answer))});
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[1].title, QStringLiteral("Export Event Log"));
        QCOMPARE(seen[1].text,
                 QStringLiteral("show.csv already exists.\nDo you want to replace it?"));
        // With Cancel as the default, pressing Enter without reading does not replace the earlier
        // file.
        QCOMPARE(seen[1].default_standard, QMessageBox::Cancel);
        QCOMPARE(read_file(out_path(QStringLiteral("show.csv"))),
                 replaced ? small_show_bytes() : QByteArray("earlier export"));
        // Refusing to replace the file ends the whole export, so BOTH sends no mail either.
        QCOMPARE(handoffs.size(), replaced ? 1 : 0);
    }

    // The saved bytes for a few shows; the export changes neither the log, the
    // stopwatch nor the state file.
    void file_bytes_data()
    {
        // The number selects the case in file_bytes that plays this show.
        QTest::addColumn<int>("show");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("start, marker, stop") << 0 << small_show_bytes();
        QTest::newRow("empty log") << 1
                                   << QByteArrayLiteral("\xEF\xBB\xBF"
                                                        "Event,Clock Time,Timer Time,Source\r\n"
                                                        "\r\n"
                                                        "Total Running Time,,00:00:00,\r\n"
                                                        "Total Playing Time,,00:00:00,\r\n");
        // Commas, quotes and line breaks put a name in quotes, and inner quotes are doubled. The
        // last row comes 62.7 s after the first, giving a running time of 00:01:02. Playing time
        // leaves out the 5 s between reset and second start: 45 + 12.7 = 57.7 s, shown as 00:00:57
        // because fractions are cut off, not rounded.
        QTest::newRow("quoted names, reset, second start")
            << 2
            << (QByteArrayLiteral("\xEF\xBB\xBF"
                                  "Event,Clock Time,Timer Time,Source\r\n"
                                  "Start,19:00:00,00:00:00,\r\n") +
                QStringLiteral("\"Fanfare, \"\"loud\"\" \u2013 \u00DCberture\",19:00:30,00:00:30,"
                               "OSC\r\n")
                    .toUtf8() +
                QByteArrayLiteral("\"Two\r\nlines\",19:00:40,00:00:40,MANUAL\r\n"
                                  "Reset,19:00:45,00:00:00,\r\n"
                                  "Start,19:00:50,00:00:00,\r\n"
                                  "Stop,19:01:02,00:00:12,\r\n"
                                  "\r\n"
                                  "Total Running Time,,00:01:02,\r\n"
                                  "Total Playing Time,,00:00:57,\r\n"));
        // The stopwatch still runs 20 s after the last row: not counted.
        QTest::newRow("stopwatch running")
            << 3
            << QByteArrayLiteral("\xEF\xBB\xBF"
                                 "Event,Clock Time,Timer Time,Source\r\n"
                                 "Start,19:00:00,00:00:00,\r\n"
                                 "Marker 1,19:00:10,00:00:10,MANUAL\r\n"
                                 "\r\n"
                                 "Total Running Time,,00:00:10,\r\n"
                                 "Total Playing Time,,00:00:10,\r\n");
    }

    void file_bytes()
    {
        QFETCH(int, show);
        QFETCH(QByteArray, expected);

        switch (show) {
        case 0:
            play_small_show();
            break;
        case 1:
            break;
        case 2:
            click(window->start_button);
            clock.advance(30);
            // Called directly, without the network, so the row is in the log as soon as the call
            // returns.
            window->handle_osc_mark(QStringLiteral("10.0.0.7"),
                                    {QStringLiteral("Fanfare, \"loud\" \u2013 \u00DCberture")});
            clock.advance(10);
            click(window->mark_button);
            // Row 2 is the manual marker, after Start and the OSC marker. Setting the text of its
            // Event cell renames it the way an edit in the table would.
            window->event_table->item(2, 0)->setText(QStringLiteral("Two\r\nlines"));
            clock.advance(5);
            click(window->reset_button);
            clock.advance(5);
            click(window->start_button);
            // The fraction tells cutting off from rounding: the Stop row must read 00:00:12, not
            // 00:00:13.
            clock.advance(12.7);
            click(window->stop_button);
            break;
        case 3:
            click(window->start_button);
            clock.advance(10);
            click(window->mark_button);
            clock.advance(20);
            break;
        }
        // Taken after the show has been played and before the export, so a difference below can
        // only come from the export.
        const QByteArray state_before = read_state_text();
        const QStringList rows_before = event_names(*window);
        const bool running_before = window->timer_running;
        const double elapsed_before = window->current_elapsed_seconds();

        answer_save_dialog(out_path(QStringLiteral("show")));
        run_export({press(QStringLiteral("SAVE"))});

        QCOMPARE(read_file(out_path(QStringLiteral("show.csv"))), expected);
        QCOMPARE(read_state_text(), state_before);
        QCOMPARE(event_names(*window), rows_before);
        QCOMPARE(window->timer_running, running_before);
        // The comparison works even with the stopwatch running, because the fake clock stands
        // still during the export.
        QCOMPARE(window->current_elapsed_seconds(), elapsed_before);
    }

    // "email" or "both" without recipients: a warning, no dialog, no file, no
    // mail. "save" needs none.
    void recipients_needed_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("warns");

        QTest::newRow("EMAIL") << "EMAIL" << true;
        QTest::newRow("BOTH") << "BOTH" << true;
        QTest::newRow("SAVE") << "SAVE" << false;
    }

    void recipients_needed()
    {
        QFETCH(QString, action);
        QFETCH(bool, warns);

        window->email_distribution.clear();
        play_small_show();
        answer_save_dialog(out_path(QStringLiteral("show")));
        record_handoffs();
        run_export({press(action)});

        QCOMPARE(seen.size(), warns ? 2 : 1);
        QCOMPARE(handoffs.size(), 0);
        // The folder must not even have been created, in the SAVE case too.
        QVERIFY(!QFileInfo::exists(cache_folder()));
        if (warns) {
            verify_message(seen.at(1), QMessageBox::Warning, QStringLiteral("No Email Recipients"),
                           QStringLiteral("Add email addresses in Preferences first."));
            // The missing recipients are noticed before the save dialog, so BOTH does not ask for
            // a name first and then give up.
            QCOMPARE(dialog_calls, 0);
            QCOMPARE(entries_of(out->path()), QStringList{});
        } else {
            QCOMPARE(entries_of(out->path()), QStringList{QStringLiteral("show.csv")});
        }
    }

    void both_with_save_dialog_cancelled_does_nothing()
    {
        play_small_show();
        answer_save_dialog(QString());
        record_handoffs();
        run_export({press(QStringLiteral("BOTH"))});

        QCOMPARE(dialog_calls, 1);
        QCOMPARE(handoffs.size(), 0);
        // Only the chooser was seen: cancelling ends the export without a message.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(entries_of(out->path()), QStringList{});
        QVERIFY(!QFileInfo::exists(cache_folder()));
    }

    // "both" mails the saved file, addressed to every recipient, with the
    // subject and body of an export; a refused handoff is reported and the
    // saved file stays.
    void both_hands_saved_file_to_mail_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    void both_hands_saved_file_to_mail()
    {
        QFETCH(bool, accepted);

        play_small_show();
        // The chosen name lacks the suffix, so the handoff must receive the name that was written,
        // "show.txt.csv", and not the one from the dialog.
        answer_save_dialog(out_path(QStringLiteral("show.txt")));
        record_handoffs(accepted ? MailResult{true, std::nullopt}
                                 : MailResult{false, QStringLiteral("Mail is not set up.")});
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);
        run_export({press(QStringLiteral("BOTH"))});
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);

        QCOMPARE(handoffs.size(), 1);
        const HandoffCall &call = handoffs.first();
        QCOMPARE(call.path, out_path(QStringLiteral("show.txt.csv")));
        QCOMPARE(call.file_at_handoff, small_show_bytes());
        QCOMPARE(call.recipients, recipients);
        // The fixed start of the subject is 20 characters long and "yyyy-MM-dd HH:mm" is 16, which
        // gives the 36 checked below. The time may be any minute between the two readings, since
        // the exact moment is not known here.
        QVERIFY2(local_texts_between(before, after, QStringLiteral("yyyy-MM-dd HH:mm"))
                     .contains(call.subject.mid(20)),
                 qPrintable(call.subject));
        QVERIFY(call.subject.startsWith(QStringLiteral("Corvane Event Log - ")));
        QCOMPARE(call.subject.size(), 36);
        QCOMPARE(call.body, QStringLiteral("Corvane event log attached."));

        // This holds in the refused case as well: a failed handoff does not remove what was saved.
        QCOMPARE(entries_of(out->path()), QStringList{QStringLiteral("show.txt.csv")});
        QCOMPARE(read_file(call.path), small_show_bytes());
        QVERIFY(!QFileInfo::exists(cache_folder()));
        if (accepted) {
            QCOMPARE(seen.size(), 1);
        } else {
            QCOMPARE(seen.size(), 2);
            verify_message(
                seen.at(1), QMessageBox::Critical, QStringLiteral("Email Failed"),
                QStringLiteral("The email could not be prepared.\n\nMail is not set up."));
        }
    }

    // With the platform's own handoff, which is not available here, the file
    // is written into the cache, stays there, and the failure is shown.
    void email_only_writes_into_cache_and_reports_platform()
    {
        play_small_show();
        // No handoff is recorded here, so the hook gives no value and the platform's own runs. The
        // dialog answer is set only so that a dialog opened by mistake would be counted and not
        // block the test.
        answer_save_dialog(out_path(QStringLiteral("never")));
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);
        run_export({press(QStringLiteral("EMAIL"))});
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);

        QCOMPARE(dialog_calls, 0);
        QCOMPARE(entries_of(out->path()), QStringList{});
        // Checks the helper itself against a path spelled out from the environment, as the other
        // tests use the helper for their expectations.
        QCOMPARE(cache_folder(), qEnvironmentVariable("XDG_CACHE_HOME") +
                                     QStringLiteral("/Hollinfold/Corvane/Email Exports"));
        const QStringList cached = entries_of(cache_folder());
        QCOMPARE(cached.size(), 1);
        const QStringList names =
            local_texts_between(before, after, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        // The name is a prefix of 17 characters, a time of 19 and ".csv", 40 in all; mid(17, 19)
        // cuts out the time.
        QVERIFY2(names.contains(cached.first().mid(17, 19)) &&
                     cached.first().startsWith(QStringLiteral("Corvane_EventLog_")) &&
                     cached.first().endsWith(QStringLiteral(".csv")) && cached.first().size() == 40,
                 qPrintable(cached.first()));
        QCOMPARE(read_file(cache_folder() + QLatin1Char('/') + cached.first()), small_show_bytes());

        QCOMPARE(seen.size(), 2);
        verify_message(seen.at(1), QMessageBox::Critical, QStringLiteral("Email Failed"),
                       QStringLiteral("The email could not be prepared.\n\n"
                                      "Email attachment handoff is currently available on macOS "
                                      "only."));
    }

    // Only an email-only export prunes the cache, and only old exports.
    void cache_pruning_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prunes");

        QTest::newRow("EMAIL") << "EMAIL" << true;
        QTest::newRow("SAVE") << "SAVE" << false;
        QTest::newRow("BOTH") << "BOTH" << false;
    }

    void cache_pruning()
    {
        QFETCH(QString, action);
        QFETCH(bool, prunes);

        // init has removed the folder, so it is made here for the files that must be there before
        // the export.
        QVERIFY(QDir().mkpath(cache_folder()));
        const auto in_cache = [](const char *name) {
            return cache_folder() + QLatin1Char('/') + QLatin1String(name);
        };
        // Fifteen days is pruned and thirteen is kept, so the age limit lies between them. The
        // three files after these are older still, but each lacks either the export's prefix at
        // the start of its name or the ".csv" ending, and must stay.
        write_file(in_cache("Corvane_EventLog_2020-01-01_19-00-00.csv"), "old", 15);
        write_file(in_cache("Corvane_EventLog_recent.csv"), "recent", 13);
        write_file(in_cache("Corvane_EventLog_notes.txt"), "other extension", 30);
        write_file(in_cache("Old_Corvane_EventLog_x.csv"), "other prefix", 30);
        write_file(in_cache("setlist.csv"), "other name", 30);
        // Read back from the folder, so the list has the same sorting as the one taken after the
        // export.
        QStringList expected = entries_of(cache_folder());
        if (prunes)
            expected.removeOne(QStringLiteral("Corvane_EventLog_2020-01-01_19-00-00.csv"));

        play_small_show();
        answer_save_dialog(out_path(QStringLiteral("show")));
        record_handoffs();
        run_export({press(action)});

        QStringList after = entries_of(cache_folder());
        if (action == QLatin1String("EMAIL")) {
            QCOMPARE(handoffs.size(), 1);
            const QString fresh = QFileInfo(handoffs.first().path).fileName();
            // removeOne returns false when the name is missing, so this also checks that the new
            // export is in the cache and was not pruned along with the old one.
            QVERIFY(after.removeOne(fresh));
        }
        QCOMPARE(after, expected);
        QCOMPARE(read_file(in_cache("Corvane_EventLog_recent.csv")), QByteArray("recent"));
    }

    // A file that cannot be created ends the export with the reason; nothing
    // is mailed.
    void export_failures_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("chosen");  // relative to the output folder
        QTest::addColumn<QString>("blocker"); // a regular file placed here first
        QTest::addColumn<QString>("named");   // the description names this path

        // No account can create a file below a regular file, so the failure does not depend on
        // permissions and also occurs when the tests run with full rights.
        QTest::newRow("save below a regular file") << "SAVE"
                                                   << "blocker/show"
                                                   << "blocker"
                                                   << "blocker";
        QTest::newRow("both below a regular file") << "BOTH"
                                                   << "blocker/deeper/show.csv"
                                                   << "blocker"
                                                   << "blocker";
        // The name already ends in ".csv", so it is used unchanged and meets the folder of that
        // name.
        QTest::newRow("save onto a folder") << "SAVE"
                                            << "folder.csv"
                                            << ""
                                            << "folder.csv";
        QTest::newRow("email with the cache folder a regular file") << "EMAIL"
                                                                    << ""
                                                                    << "<cache>"
                                                                    << "<cache>";
    }

    void export_failures()
    {
        QFETCH(QString, action);
        QFETCH(QString, chosen);
        QFETCH(QString, blocker);
        QFETCH(QString, named);

        // The data function runs before init makes the output folder, so its rows hold relative
        // names, and "<cache>" for the cache folder, which become full paths only here.
        const auto resolve = [this](const QString &name) {
            return name == QLatin1String("<cache>") ? cache_folder() : out_path(name);
        };
        if (!blocker.isEmpty()) {
            // For "<cache>" the parent folder is missing too, since init removed it, and the
            // blocking file could not be written without it.
            QVERIFY(QDir().mkpath(QFileInfo(resolve(blocker)).absolutePath()));
            write_file(resolve(blocker), "in the way");
        }
        if (chosen == QLatin1String("folder.csv"))
            QVERIFY(QDir().mkpath(out_path(chosen)));

        play_small_show();
        answer_save_dialog(out_path(chosen));
        record_handoffs();
        run_export({press(action)});

        QCOMPARE(handoffs.size(), 0);
        QCOMPARE(seen.size(), 2);
        const QString prefix = QStringLiteral("The event log could not be created.\n\n");
        const QString text = seen.at(1).text;
        // The reason after the prefix is left open, but it must not be empty, and the next check
        // wants the blocked path in it.
        QVERIFY2(text.startsWith(prefix) && text.size() > prefix.size(), qPrintable(text));
        QVERIFY2(text.contains(QDir::toNativeSeparators(resolve(named))), qPrintable(text));
        // The text has been checked above and is passed back in, so this call covers the icon,
        // title, buttons and style.
        verify_message(seen.at(1), QMessageBox::Critical, QStringLiteral("Export Failed"), text);
        if (!blocker.isEmpty())
            QCOMPARE(read_file(resolve(blocker)), QByteArray("in the way"));
        if (chosen == QLatin1String("folder.csv"))
            QCOMPARE(entries_of(out_path(chosen)), QStringList{});
    }

    // The event loop runs while the chooser and the save dialog are open:
    // markers that arrive over OSC meanwhile are in the file.
    void osc_rows_while_dialogs_are_open()
    {
        click(window->start_button);
        clock.advance(10);
        bool first_arrived = false;
        bool second_arrived = false;
        // Capturing locals by reference works because run_export returns only when the export is
        // over, while they still exist.
        const ModalAnswer mark_then_save = [&](QWidget *modal) {
            QVERIFY(send_osc_mark(port, QStringLiteral("Chooser open")));
            // The wait runs the event loop that delivers the datagram; two rows are Start and the
            // new marker. The result is kept in a flag and checked once the export has ended.
            first_arrived =
                QTest::qWaitFor([&] { return window->event_table->rowCount() == 2; }, 5000);
            // The clock moves only after the marker has arrived, so that row is stamped 10 s and
            // the one sent from the save dialog 20 s.
            clock.advance(10);
            press(QStringLiteral("SAVE"))(modal);
        };
        save_dialog_answer = [&](const QString &) {
            ++dialog_calls;
            // This function returns a text, so QVERIFY with its bare return cannot be used; a
            // failed send leaves second_arrived false for the check below.
            if (send_osc_mark(port, QStringLiteral("Dialog open")))
                second_arrived =
                    QTest::qWaitFor([&] { return window->event_table->rowCount() == 3; }, 5000);
            return out_path(QStringLiteral("show"));
        };
        run_export({mark_then_save});

        QVERIFY(first_arrived);
        QVERIFY(second_arrived);
        QCOMPARE(read_file(out_path(QStringLiteral("show.csv"))),
                 QByteArrayLiteral("\xEF\xBB\xBF"
                                   "Event,Clock Time,Timer Time,Source\r\n"
                                   "Start,19:00:00,00:00:00,\r\n"
                                   "Chooser open,19:00:10,00:00:10,OSC\r\n"
                                   "Dialog open,19:00:20,00:00:20,OSC\r\n"
                                   "\r\n"
                                   "Total Running Time,,00:00:20,\r\n"
                                   "Total Playing Time,,00:00:20,\r\n"));
    }

    // Without the test answer the real save dialog opens on the window with
    // the export's caption, filter and proposed name.
    void real_save_dialog_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("name typed") << true;
        QTest::newRow("cancelled") << false;
    }

    void real_save_dialog()
    {
        QFETCH(bool, chosen);

        // save_dialog_answer stays unset here, so the hook gives no value and the window opens its
        // real dialog.
        play_small_show();
        record_handoffs();
        const QString folder = out->path();
        const ModalAnswer dialog_answer = [chosen, folder](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return;
            if (!chosen) {
                dialog->reject();
                return;
            }
            // The folder is set first because the name selected next is relative to it. That name
            // has no suffix, so "from dialog.csv" is expected below.
            dialog->setDirectory(folder);
            dialog->selectFile(QStringLiteral("from dialog"));
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base class is allowed, and being virtual it still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept(); // the dialog's own checks run
        };
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);
        run_export({press(QStringLiteral("BOTH")), dialog_answer});
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(clock.wall_ms);

        QCOMPARE(seen.size(), 2);
        const SeenModal &dialog = seen.at(1);
        QVERIFY(dialog.is_file_dialog);
        QVERIFY(dialog.parented_to_window);
        QCOMPARE(dialog.accept_mode, QFileDialog::AcceptSave);
        QCOMPARE(dialog.title, QStringLiteral("Export Event Log"));
        QCOMPARE(dialog.name_filters, QStringList{QStringLiteral("CSV Files (*.csv)")});
        // The proposed name holds the time at which the export made it, so any second between the
        // two readings is accepted.
        QStringList proposed;
        for (const QString &time :
             local_texts_between(before, after, QStringLiteral("yyyy-MM-dd_HH-mm-ss")))
            proposed << QStringLiteral("Corvane_EventLog_") + time + QStringLiteral(".csv");
        QVERIFY2(proposed.contains(dialog.proposed_name), qPrintable(dialog.proposed_name));

        if (chosen) {
            QCOMPARE(entries_of(folder), QStringList{QStringLiteral("from dialog.csv")});
            QCOMPARE(handoffs.size(), 1);
            QCOMPARE(handoffs.first().path, out_path(QStringLiteral("from dialog.csv")));
        } else {
            QCOMPARE(entries_of(folder), QStringList{});
            QCOMPARE(handoffs.size(), 0);
        }
        // BOTH mails the saved file and a cancelled dialog ends the export, so neither case
        // touches the cache.
        QVERIFY(!QFileInfo::exists(cache_folder()));
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestExportFlow)
#include "test_export_flow.moc"
