// The one atomic file writer: the target is replaced whole or not at all, a
// missing folder is created, every failure says where it stopped, and no
// temporary file is ever left beside the target.

#include "base/save_file.h"

#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace corvane;
using corvane::test::entries;
using corvane::test::FileSizeLimit;
using corvane::test::read_all;
using corvane::test::write_plain;

// Runs save_file on targets in a fresh temporary folder and judges each call three ways: by the
// returned optional, which is empty on success, by the bytes then on disk, and by the names left
// in the folder. The failure cases come from a table: its text column picks how the target is
// blocked, and its Step column holds the stage the failure must report. The declaration here lets
// that enum serve as a column type.
Q_DECLARE_METATYPE(corvane::SaveFileFailure::Step)

class TestSaveFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaces_the_file_whole_and_creates_the_folder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one/two/file.txt"));

        // The longest content goes first: 200000 bytes, then 5, then none. A save that wrote over
        // the old bytes without cutting the file would leave a tail of x behind.
        const QByteArray long_text(200000, 'x');
        QCOMPARE(save_file(path, long_text).has_value(), false);
        QCOMPARE(read_all(path), long_text);

        QCOMPARE(save_file(path, QByteArray("short")).has_value(), false);
        QCOMPARE(read_all(path), QByteArray("short"));
        QCOMPARE(save_file(path, QByteArray()).has_value(), false);
        QCOMPARE(QFileInfo(path).size(), 0);
        // QFileInfo gives size 0 for a missing file too, so this listing is what proves the empty
        // file exists.
        QCOMPARE(entries(QFileInfo(path).absolutePath()), QStringList{"file.txt"});
    }

    void failure_keeps_the_previous_file_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<SaveFileFailure::Step>("step");
        QTest::newRow("parent is a file") << "parent file" << SaveFileFailure::Step::folder;
        QTest::newRow("path is a folder") << "folder" << SaveFileFailure::Step::open;
        // No branch compares with this text; it lands in the final else, as would a new row with
        // an unknown text.
        QTest::newRow("disk refuses the bytes") << "size limit" << SaveFileFailure::Step::write;
    }
    void failure_keeps_the_previous_file()
    {
        QFETCH(QString, how);
        QFETCH(SaveFileFailure::Step, step);
        QTemporaryDir dir;
        const QByteArray old_text("previous");
        // 1 MiB, 16 times the 64 KiB limit set below, so the write breaks off partway instead of
        // failing at the open.
        const QByteArray new_text(1 << 20, ' ');
        QString path = dir.filePath(QStringLiteral("file.txt"));
        std::optional<SaveFileFailure> failure;
        QString expected_reason;
        if (how == QLatin1String("parent file")) {
            const QString parent = dir.filePath(QStringLiteral("parent"));
            QVERIFY(write_plain(parent, old_text));
            path = parent + QStringLiteral("/file.txt");
            failure = save_file(path, new_text);
            QCOMPARE(read_all(parent), old_text);
            // Here the reason must be exactly the path that blocked the folder; the other cases
            // only require some text.
            expected_reason = parent;
        } else if (how == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            failure = save_file(path, new_text);
            QVERIFY(QFileInfo(path).isDir());
        } else {
            QVERIFY(write_plain(path, old_text));
            {
                const FileSizeLimit limit(64 * 1024);
                failure = save_file(path, new_text);
            }
            QCOMPARE(read_all(path), old_text);
        }
        // QVERIFY leaves the function when it fails, so the lines below never dereference an empty
        // optional.
        QVERIFY(failure.has_value());
        QCOMPARE(failure->step, step);
        QVERIFY(!failure->reason.isEmpty());
        if (!expected_reason.isEmpty())
            QCOMPARE(failure->reason, expected_reason);
        QCOMPARE(entries(dir.path()).size(), 1);
    }

    void read_only_folder_is_written_in_place_only_when_asked()
    {
        if (::geteuid() == 0)
            QSKIP("folder permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/file.txt");
        QVERIFY(write_plain(path, "previous"));
        // Without write permission on the folder no new name can be made in it, while the existing
        // file itself can still be written.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        const auto refused = save_file(path, "atomic");
        QVERIFY(refused.has_value());
        QCOMPARE(refused->step, SaveFileFailure::Step::open);
        QCOMPARE(read_all(path), QByteArray("previous"));

        QCOMPARE(save_file(path, "in place", {.write_in_place_when_folder_is_read_only = true})
                     .has_value(),
                 false);
        QCOMPARE(read_all(path), QByteArray("in place"));
        // QTemporaryDir deletes its content at the end of the test, which needs a writable folder.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
    }
};

CORVANE_TEST_MAIN_CORE(TestSaveFile)
#include "test_save_file.moc"
