// The state file when the disk fails under a running show: a full disk (a
// small size-limited filesystem over the state folder, where the system lets
// this process mount one) and a state folder that cannot be created (a
// regular file where it should be, which works for any user). Every save
// must say why it failed, the show must go on in memory, the previous file
// must stay as it was, and the first save after the fault writes the whole
// show.

#include "app/mainwindow.h"
#include "show/state_document.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include "support/osc_wire.h"

#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using namespace corvane;
using namespace corvane::test;

namespace {

// A tmpfs of 1 MiB mounted over `folder` for as long as it lives (room for
// the show history's database beside the state file; the test fills it up).
class SmallFilesystem
{
public:
    explicit SmallFilesystem(const QString &folder) : _folder(folder)
    {
        QDir().mkpath(_folder);
        if (::mount("tmpfs", QFile::encodeName(_folder).constData(), "tmpfs", 0, "size=1m") == 0)
            _mounted = true;
        else
            _refusal = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFilesystem()
    {
        if (_mounted)
            ::umount2(QFile::encodeName(_folder).constData(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    bool mounted() const { return _mounted; }
    QString refusal() const { return _refusal; }

private:
    QString _folder;
    bool _mounted = false;
    QString _refusal;
};

// Writes a file into `folder` until the filesystem has no room left.
bool fill_up(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    // Whatever part of a block still fits, so not a byte is left.
    for (int size = 2048; size > 0; size /= 2) {
        while (filler.write(block.left(size)) == size) {
        }
    }
    return true;
}

QStringList saved_event_names()
{
    const StateReadResult saved = read_state_document(read_state_text(), WindowGeometry{});
    QStringList names;
    if (!saved.state)
        return {QStringLiteral("<unreadable: %1>").arg(saved.error)};
    for (const EventRecord &row : saved.state->events)
        names << row.event;
    return names;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestStateDiskFaults : public QObject
{
    Q_OBJECT

    FakeClock clock;

private Q_SLOTS:
    void init()
    {
        clock = FakeClock();
        remove_state_files();
    }

    void show_goes_on_and_the_next_save_writes_it_whole_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << "full"
                                   << "No space left on device";
        QTest::newRow("folder cannot be created") << "blocked"
                                                  << "cannot create the folder";
    }
    void show_goes_on_and_the_next_save_writes_it_whole()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString folder = state_folder();
        const QString aside = folder + QStringLiteral(".aside");

        std::unique_ptr<SmallFilesystem> filesystem;
        if (fault == QLatin1String("full")) {
            filesystem = std::make_unique<SmallFilesystem>(folder);
            if (!filesystem->mounted())
                QSKIP(qPrintable(QStringLiteral("mounting a small filesystem was refused (%1); "
                                                "the other row covers the fault")
                                     .arg(filesystem->refusal())));
        }

        int port = 0;
        auto window = make_window(clock, &port);
        window->show();
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        clock.advance(30.0);
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        QCOMPARE(saved_event_names(), (QStringList{"Start", "Marker 1"}));
        const QByteArray previous = read_state_text();

        QString previous_path = state_path();
        if (fault == QLatin1String("full")) {
            QVERIFY(fill_up(folder));
        } else {
            QVERIFY(QDir().rename(folder, aside));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            previous_path = aside + QStringLiteral("/state.json");
        }

        // Three changes while the disk fails: each tries to save, and says
        // why it could not.
        StdoutCapture capture;
        clock.advance(30.0);
        QTest::mouseClick(window->mark_button, Qt::LeftButton);
        send_udp(static_cast<quint16>(port), OscMessage("/mark").string("Fire curtain").bytes());
        const bool arrived =
            QTest::qWaitFor([&] { return window->event_table->rowCount() == 4; }, 10000);
        clock.advance(30.0);
        QTest::mouseClick(window->stop_button, Qt::LeftButton);
        const QStringList lines = capture.finish().split(QLatin1Char('\n'), Qt::SkipEmptyParts);

        QVERIFY(arrived);
        QVERIFY2(lines.size() == 3, qPrintable(lines.join(QLatin1Char(0x7c))));
        for (const QString &line : lines) {
            QVERIFY2(line.startsWith(QStringLiteral("Could not save application state: ")),
                     qPrintable(line));
            QVERIFY2(line.contains(reason), qPrintable(line));
        }
        const QStringList whole_show{"Start", "Marker 1", "Marker 2", "Fire curtain", "Stop"};
        QCOMPARE(event_names(*window), whole_show);
        QCOMPARE(window->current_elapsed_seconds(), 90.0);
        // The previous file is as the last good save left it, with nothing
        // half-written beside it.
        QCOMPARE(file_bytes(previous_path), previous);
        // The show history's database and its companions live there too.
        QStringList beside =
            QDir(QFileInfo(previous_path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        beside.removeIf([](const QString &name) {
            return name == QLatin1String("history.sqlite") ||
                   name == QLatin1String("history.sqlite-wal") ||
                   name == QLatin1String("history.sqlite-shm");
        });
        const QStringList expected_beside = fault == QLatin1String("full")
                                                ? QStringList{"filler", "state.json"}
                                                : QStringList{"state.json"};
        QCOMPARE(beside, expected_beside);

        // The fault goes away; the next change saves the whole show.
        if (fault == QLatin1String("full")) {
            QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
        } else {
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(aside, folder));
        }
        StdoutCapture quiet;
        QTest::mouseClick(window->start_button, Qt::LeftButton);
        const QString after = quiet.finish();
        QCOMPARE(after, QString());
        QCOMPARE(saved_event_names(), whole_show + QStringList{"Resume"});
        const StateReadResult saved = read_state_document(read_state_text(), WindowGeometry{});
        QVERIFY(saved.state);
        QCOMPARE(saved.state->accumulated_seconds, 90.0);
        QVERIFY(saved.state->used_marker_ids.count(2));

        window->close();
        window.reset();
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestStateDiskFaults)
#include "test_state_disk_faults.moc"
