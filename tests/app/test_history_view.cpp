// The show history through the real window (offscreen), with the real
// history database: three performances kept by CLEAR (the button after its
// question, and /clear over OSC), the history window opened by Ctrl+H, its
// rows newest first with the long act marked, REOPEN into an empty log,
// DELETE with its question answered no and yes, the settings edited there
// and kept in the settings file, the show report as a PDF and the history as
// CSV handed out as the export hands out its CSV, and /history.json.

#include "app/history_part.h"
#include "app/mainwindow.h"
#include "app/parts.h"
#include "app/web_part.h"
#include "base/network_settings.h"
#include "history/history_keeper.h"
#include "history_ui/history_chart.h"
#include "history_ui/history_window.h"
#include "report/history_csv.h"
#include "support/test_env.h"
#include "support/web_client.h"
#include "web/web_view_server.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;

namespace {

struct Handoff
{
    QString path;
    QStringList recipients;
    QString subject;
    QString body;
};

} // namespace

class TestHistoryView : public QObject
{
    Q_OBJECT

private:
    FakeClock _clock;
    std::unique_ptr<MainWindow> _window;
    int _osc_port = 0;
    int _evenings = 0;
    QString _save_answer;
    std::vector<Handoff> _handoffs;
    QTemporaryDir _out;

    WindowHooks hooks()
    {
        WindowHooks hooks;
        hooks.save_dialog_answer = [this](const QString &) -> std::optional<QString> {
            return _save_answer;
        };
        hooks.mail_handoff = [this](const QString &path, const QStringList &recipients,
                                    const QString &subject,
                                    const QString &body) -> std::optional<MailResult> {
            _handoffs.push_back({path, recipients, subject, body});
            return MailResult{true, std::nullopt};
        };
        return hooks;
    }

    // One evening: Act 1, an interval, Act 2 of the given lengths, a marker
    // in each act, from 19:30 of the next day (the first: Tue 2026-12-01).
    void play(std::int64_t act_one, std::int64_t interval, std::int64_t act_two)
    {
        _clock.wall_ms =
            QDateTime(QDate(2026, 12, 1).addDays(_evenings++), QTime(19, 30)).toMSecsSinceEpoch();
        _clock.monotonic += 24 * 3600;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        _clock.advance(static_cast<double>(act_one) / 2);
        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        _clock.advance(static_cast<double>(act_one) / 2);
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        _clock.advance(static_cast<double>(interval));
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        _clock.advance(static_cast<double>(act_two) / 2);
        QTest::mouseClick(_window->mark_button, Qt::LeftButton);
        _clock.advance(static_cast<double>(act_two) / 2);
        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        _clock.advance(120);
    }

    void clear_by_button()
    {
        answer_next_box(QMessageBox::Yes);
        QTest::mouseClick(_window->clear_button, Qt::LeftButton);
        QCOMPARE(_window->event_table->rowCount(), 0);
    }

    void clear_by_osc()
    {
        QVERIFY(send_udp(_osc_port, OscMessage("/clear").bytes()));
        QTRY_COMPARE(_window->event_table->rowCount(), 0);
    }

    // Waits until the history holds `count` and the open window shows them.
    void settle(int count)
    {
        history_part(*_window)->history->wait_idle();
        QTRY_COMPARE(static_cast<int>(history_part(*_window)->history->summaries().size()), count);
        if (history_part(*_window)->history_window)
            QTRY_COMPARE(history_part(*_window)->history_window->table->rowCount(), count);
    }

    HistoryWindow &open_by_shortcut()
    {
        QApplication::setActiveWindow(_window.get());
        [&] { QVERIFY(QTest::qWaitForWindowActive(_window.get())); }();
        QTest::keyClick(_window->event_table, Qt::Key_H, Qt::ControlModifier);
        [&] {
            QTRY_VERIFY(history_part(*_window)->history_window &&
                        history_part(*_window)->history_window->isVisible());
        }();
        return *history_part(*_window)->history_window;
    }

    QString cell_text(const HistoryWindow &history, int row, int column)
    {
        const QTableWidgetItem *item = history.table->item(row, column);
        return item ? item->text() : QString();
    }

private Q_SLOTS:
    void init()
    {
        _clock = FakeClock{};
        _evenings = 0;
        _save_answer.clear();
        _handoffs.clear();
        _window = make_window(_clock, &_osc_port, {}, hooks());
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Three evenings: the second's Act 2 runs 2:10 long (marked), the
        // third's is kept by /clear over OSC.
        play(3600, 1200, 2400);
        clear_by_button();
        play(3600, 1200, 2530);
        clear_by_button();
        play(3660, 1140, 2400);
        clear_by_osc();
        settle(3);
    }

    void cleanup()
    {
        if (_window && history_part(*_window)->history_window)
            history_part(*_window)->history_window->close();
        _window.reset();
        remove_state_files();
        QDir(state_folder()).removeRecursively();
        QFile::remove(network_settings_path());
    }

    void opened_by_shortcut_newest_first()
    {
        HistoryWindow &history = open_by_shortcut();
        settle(3);
        QCOMPARE(cell_text(history, 0, HISTORY_DATE), QStringLiteral("Thu 2026-12-03"));
        QCOMPARE(cell_text(history, 1, HISTORY_DATE), QStringLiteral("Wed 2026-12-02"));
        QCOMPARE(cell_text(history, 2, HISTORY_DATE), QStringLiteral("Tue 2026-12-01"));
        QCOMPARE(cell_text(history, 0, HISTORY_CURTAIN_UP), QStringLiteral("19:30:00"));
        QCOMPARE(cell_text(history, 0, HISTORY_ACTS), QStringLiteral("01:01:00   00:40:00"));
        QCOMPARE(cell_text(history, 0, HISTORY_INTERVALS), QStringLiteral("00:19:00"));
        QCOMPARE(cell_text(history, 0, HISTORY_RUNNING), QStringLiteral("02:00:00"));
        QCOMPARE(cell_text(history, 0, HISTORY_PLAYING), QStringLiteral("01:41:00"));
        // The second's long Act 2, marked in the table and on the chart.
        QVERIFY(history.table->item(1, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());
        QCOMPARE(cell_text(history, 1, HISTORY_ACTS), QStringLiteral("01:00:00   ▲ 00:42:10"));
        QVERIFY(!history.table->item(0, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());
        QCOMPARE(history.chart->marked_points()->count(), 1);
        // The main window's own layout is as it was: the hint opens it too.
        QCOMPARE(history_part(*_window)->history_hint->text(), QStringLiteral("SHOW HISTORY"));
        history.close();
        QTRY_VERIFY(!history_part(*_window)->history_window);
        QTest::mouseClick(history_part(*_window)->history_hint, Qt::LeftButton);
        QTRY_VERIFY(history_part(*_window)->history_window &&
                    history_part(*_window)->history_window->isVisible());
    }

    void reopen_into_an_empty_log()
    {
        HistoryWindow &history = open_by_shortcut();
        settle(3);
        history.select_id(history.table->item(1, HISTORY_DATE)->data(HISTORY_ID_ROLE).toLongLong());
        QTest::mouseClick(history.reopen_button, Qt::LeftButton);
        QTRY_COMPARE(_window->event_table->rowCount(), 6);
        QCOMPARE(event_names(*_window),
                 (QStringList{"Start", "Marker 1", "Stop", "Resume", "Marker 2", "Stop"}));
        QCOMPARE(cell(*_window, 5, 1), QStringLiteral("21:32:10"));
        QCOMPARE(cell(*_window, 5, 2), QStringLiteral("01:42:10"));

        // Now the log holds rows: another reopen is refused, in words, and
        // the log stays as it is.
        history.select_id(history.table->item(0, HISTORY_DATE)->data(HISTORY_ID_ROLE).toLongLong());
        QString title;
        answer_next_box(QMessageBox::Ok, &title);
        QTest::mouseClick(history.reopen_button, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Reopen Performance"));
        QCOMPARE(_window->event_table->rowCount(), 6);
        QCOMPARE(cell(*_window, 5, 1), QStringLiteral("21:32:10"));
    }

    void delete_asks_first()
    {
        HistoryWindow &history = open_by_shortcut();
        settle(3);
        const std::int64_t oldest =
            history.table->item(2, HISTORY_DATE)->data(HISTORY_ID_ROLE).toLongLong();
        history.select_id(oldest);
        QString text;
        answer_next_box(QMessageBox::Cancel, nullptr, &text);
        QTest::mouseClick(history.delete_button, Qt::LeftButton);
        QVERIFY2(text.startsWith(QStringLiteral("Delete the performance of Tue 2026-12-01")),
                 qPrintable(text));
        history_part(*_window)->history->wait_idle();
        QTest::qWait(50);
        QCOMPARE(static_cast<int>(history_part(*_window)->history->summaries().size()), 3);
        QCOMPARE(history.table->rowCount(), 3);

        answer_next_box(QMessageBox::Yes);
        QTest::mouseClick(history.delete_button, Qt::LeftButton);
        settle(2);
        for (const PerformanceSummary &summary : history_part(*_window)->history->summaries())
            QVERIFY(summary.id != oldest);
        QCOMPARE(cell_text(history, 1, HISTORY_DATE), QStringLiteral("Wed 2026-12-02"));
    }

    // Settings edited in the window go to the settings file and change the
    // figures at once.
    void settings_in_the_window()
    {
        HistoryWindow &history = open_by_shortcut();
        settle(3);
        history.curtain_checkbox->click();
        history.deviation_spinbox->setValue(30);
        Q_EMIT history.deviation_spinbox->editingFinished();
        const HistorySettings stored = read_history_settings(network_settings_path());
        QCOMPARE(stored.deviation_threshold_s, 30);
        QVERIFY(stored.curtain_time);
        QCOMPARE(history_part(*_window)->history_settings, stored);
        // A minute off is now more than the threshold: the third's Act 1.
        QTRY_VERIFY(history.table->item(0, HISTORY_ACTS)->data(HISTORY_MARKED_ROLE).toBool());
        // The curtain field's time, 19:30, ticked on: a performance keeps
        // the schedule it was played to (none), so its lateness stays unknown.
        QCOMPARE(*stored.curtain_time, QTime(19, 30));
        QCOMPARE(cell_text(history, 0, HISTORY_LATE), QStringLiteral("\u2014"));
    }

    void report_pdf_and_history_csv()
    {
        HistoryWindow &history = open_by_shortcut();
        settle(3);
        _window->email_distribution = {QStringLiteral("sm@example.org")};

        // The newest evening's report, saved and mailed.
        _save_answer = _out.filePath(QStringLiteral("thursday"));
        on_next_modal([](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QCOMPARE(box->windowTitle(), QStringLiteral("Show Report"));
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QLatin1String("BOTH"))
                    button->click();
        });
        QTest::mouseClick(history.report_button, Qt::LeftButton);
        const QString pdf = _out.filePath(QStringLiteral("thursday.pdf"));
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");
        QCOMPARE(_handoffs.size(), std::size_t(1));
        QCOMPARE(_handoffs[0].path, pdf);
        QCOMPARE(_handoffs[0].subject, QStringLiteral("Corvane Show Report - Thu 2026-12-03"));
        QCOMPARE(_handoffs[0].body, QStringLiteral("Corvane show report attached."));
        QCOMPARE(_handoffs[0].recipients, QStringList{QStringLiteral("sm@example.org")});
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(pdftotext.waitForFinished(30000));
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
        QVERIFY2(text.contains(QStringLiteral("Total running time 02:00:00")), qPrintable(text));

        // The whole history, saved only: the exact bytes of its CSV.
        _save_answer = _out.filePath(QStringLiteral("run.csv"));
        on_next_modal([](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QLatin1String("SAVE"))
                    button->click();
        });
        QTest::mouseClick(history.csv_button, Qt::LeftButton);
        QFile csv(_save_answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), history_csv(*history_part(*_window)->history_overview()));
        QCOMPARE(_handoffs.size(), std::size_t(1));
    }

    // With the web view on, /history.json follows every keep.
    void web_history_follows()
    {
        NetworkSettings settings;
        settings.web_view = WebViewSettings{true, free_tcp_port(), false};
        web_part(*_window)->settings = settings.web_view;
        web_part(*_window)->apply_web_view_settings();
        QTRY_VERIFY(web_part(*_window)->web_view &&
                    web_part(*_window)->web_view->status().state == WebViewStatus::State::Running);
        const QString url = QStringLiteral("http://127.0.0.1:%1/history.json")
                                .arg(web_part(*_window)->web_view->status().port);
        const auto performances = [&] {
            return QJsonDocument::fromJson(http_get(url).body)
                .object()
                .value("performances")
                .toArray();
        };
        QTRY_COMPARE(performances().size(), 3);
        play(3600, 1200, 2400);
        clear_by_button();
        settle(4);
        QTRY_COMPARE(performances().size(), 4);
        QCOMPARE(performances()[0].toObject().value("date").toString(),
                 QStringLiteral("Fri 2026-12-04"));
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestHistoryView)

#include "test_history_view.moc"
