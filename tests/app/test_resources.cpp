// The resource directory and the logo's trimming.

#include "app/resource_paths.h"
#include "support/test_env.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace corvane;

// Tests how the program finds its resources and prepares its logo, with images and folder trees
// made at run time in temporary directories. The trimming tests write an image through save() and
// load it back, the lookup test fills an overridden resource directory step by step, and the
// folder tests compare the directory chosen for a program folder with the expected one. The
// override outlives the test that sets it, so cleanup() clears it after each one. The last test
// needs CORVANE_TEST_BINARY_DIR in the environment.
class TestResources : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Names may repeat: each trimming row overwrites the previous row's logo.png in the shared
    // directory.
    QString save(const QString &name, const QImage &image)
    {
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }

private Q_SLOTS:
    void cleanup() { set_resource_directory_override(QString()); }

    // Each row gives an image, its size after trimming, and its size once fitted into 260 by 58
    // with the aspect ratio kept.
    void trimming_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QSize>("trimmed");
        QTest::addColumn<QSize>("scaled");

        QImage transparent(40, 20, QImage::Format_ARGB32);
        // A new QImage has undefined contents, so it must be filled before its transparency means
        // anything. Fitting 40 by 20 is limited by the height: 58 / 20 = 2.9, and 40 * 2.9 = 116.
        transparent.fill(Qt::transparent);
        QTest::newRow("fully transparent is kept whole")
            << transparent << QSize(40, 20) << QSize(116, 58);

        // RGB32 carries no alpha, so there is nothing to trim by. Here 58 / 10 = 5.8, and 30 * 5.8
        // = 174.
        QImage opaque(30, 10, QImage::Format_RGB32);
        opaque.fill(Qt::red);
        QTest::newRow("no alpha channel is not cropped")
            << opaque << QSize(30, 10) << QSize(174, 58);

        QImage one = transparent;
        // An alpha of 1 out of 255 already counts as visible, so the trimming keeps exactly this
        // pixel.
        one.setPixelColor(7, 3, QColor(0, 255, 0, 1));
        QTest::newRow("single visible pixel") << one << QSize(1, 1) << QSize(58, 58);

        QImage margin(100, 60, QImage::Format_ARGB32);
        margin.fill(Qt::transparent);
        QPainter painter(&margin);
        // The one row limited by the width: 260 / 52 = 5, so the 4 pixel height becomes 20.
        painter.fillRect(QRect(10, 20, 52, 4), Qt::white);
        // Painting has to be finished before the image is copied into the test row.
        painter.end();
        QTest::newRow("margins cut away") << margin << QSize(52, 4) << QSize(260, 20);
    }
    void trimming()
    {
        QFETCH(QImage, image);
        QFETCH(QSize, trimmed);
        QFETCH(QSize, scaled);
        const QPixmap pixmap = load_trimmed_pixmap(save(QStringLiteral("logo.png"), image));
        QCOMPARE(pixmap.size(), trimmed);
        QCOMPARE(pixmap.scaled(260, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation).size(),
                 scaled);
    }

    // Covers both ways to fail: a file that exists but holds no image, and a path with no file at
    // all.
    void unreadable_image_gives_null_pixmap()
    {
        const QString path = dir.filePath(QStringLiteral("broken.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        // Closing flushes the bytes to disk, so the loader sees the bad content and not an empty
        // file.
        file.close();
        QVERIFY(load_trimmed_pixmap(path).isNull());
        QVERIFY(load_trimmed_pixmap(dir.filePath(QStringLiteral("missing.png"))).isNull());
    }

    void logo_lookup_prefers_png()
    {
        // A directory of its own, because the first checks need one without any logo or icon.
        QTemporaryDir resources;
        set_resource_directory_override(resources.path());
        QVERIFY(!find_logo_path());
        QVERIFY(!find_icon_path());
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // The lookup also accepts the name logo.pgn, but only while there is no logo.png. The
        // format is passed explicitly because Qt cannot derive it from this suffix.
        image.save(resources.filePath(QStringLiteral("logo.pgn")), "PNG");
        QCOMPARE(*find_logo_path(), resources.filePath(QStringLiteral("logo.pgn")));
        image.save(resources.filePath(QStringLiteral("logo.png")), "PNG");
        QCOMPARE(*find_logo_path(), resources.filePath(QStringLiteral("logo.png")));
        image.save(resources.filePath(QStringLiteral("icon.png")), "PNG");
        QCOMPARE(*find_icon_path(), resources.filePath(QStringLiteral("icon.png")));
    }

    // Folders made under a temporary root (each with an icon.png), the
    // executable's folder, and the resource directory expected for it.
    void resource_directory_for_program_folder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");

        QTest::newRow("macOS bundle")
            << QStringList{"Corvane.app/Contents/MacOS", "Corvane.app/Contents/Resources"}
            << QStringLiteral("Corvane.app/Contents/MacOS")
            << QStringLiteral("Corvane.app/Contents/Resources");
        QTest::newRow("bundle beats an installed share folder beside it")
            << QStringList{"Corvane.app/Contents/MacOS", "Corvane.app/Contents/Resources",
                           "Corvane.app/Contents/share/corvane"}
            << QStringLiteral("Corvane.app/Contents/MacOS")
            << QStringLiteral("Corvane.app/Contents/Resources");
        // With no Resources folder to point to, the answer falls back to the program's own folder.
        QTest::newRow("bundle without Resources folder")
            << QStringList{"Corvane.app/Contents/MacOS"}
            << QStringLiteral("Corvane.app/Contents/MacOS")
            << QStringLiteral("Corvane.app/Contents/MacOS");
        // The neighbouring Resources folder alone is not enough: without the enclosing
        // .app/Contents it is ignored.
        QTest::newRow("MacOS folder outside a bundle")
            << QStringList{"tools/MacOS", "tools/Resources"} << QStringLiteral("tools/MacOS")
            << QStringLiteral("tools/MacOS");
        QTest::newRow("installed prefix")
            << QStringList{"prefix/bin", "prefix/share/corvane"} << QStringLiteral("prefix/bin")
            << QStringLiteral("prefix/share/corvane");
        QTest::newRow("build folder")
            << QStringList{"build"} << QStringLiteral("build") << QStringLiteral("build");
    }
    void resource_directory_for_program_folder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, program);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QDir base(root.path());
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // Every folder gets an icon, including those that must not be chosen, so finding an icon
        // cannot decide the test; the path comparison does.
        for (const QString &folder : folders) {
            QVERIFY(base.mkpath(folder));
            QVERIFY(image.save(base.filePath(folder + QStringLiteral("/icon.png")), "PNG"));
        }
        const QString found = resource_directory_for(base.filePath(program));
        QCOMPARE(found, base.filePath(expected));
        QVERIFY(QFileInfo::exists(QDir(found).filePath(QStringLiteral("icon.png"))));
    }

    void build_folder_holds_the_resources()
    {
        // The build copies resources/ beside the executable.
        const QString build = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR");
        // With the variable unset, the paths below would point to the root of the file system, so
        // this fails first with a clear cause.
        QVERIFY(!build.isEmpty());
        QVERIFY(QFileInfo::exists(build + QStringLiteral("/icon.png")));
        QVERIFY(QFileInfo::exists(build + QStringLiteral("/logo.png")));
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestResources)
#include "test_resources.moc"
