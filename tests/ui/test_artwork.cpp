// The icon and logo files kept in resources/: they load, carry an alpha
// channel, and the logo has the transparent margin that the header trims.

#include "support/test_env.h"

#include <QImage>
#include <QRect>

class TestArtwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void icon_is_a_square_with_alpha();
    void logo_is_wide_artwork_inside_a_transparent_margin();

private:
    static QImage load(const QString &name);
};

QImage TestArtwork::load(const QString &name)
{
    const QString root = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    if (root.isEmpty())
        return {};
    return QImage(root + QStringLiteral("/resources/") + name)
        .convertToFormat(QImage::Format_ARGB32);
}

// The smallest rectangle holding every pixel with any opacity.
static QRect visible_rect(const QImage &image)
{
    QRect rect;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                rect |= QRect(x, y, 1, 1);
        }
    }
    return rect;
}

void TestArtwork::icon_is_a_square_with_alpha()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_SOURCE_DIR"))
        QSKIP("CORVANE_SOURCE_DIR is not set (run through ctest)");
    const QImage icon = load(QStringLiteral("icon.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.width(), icon.height());
    QVERIFY(icon.width() >= 128);
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0); // rounded corners
    QCOMPARE(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
}

void TestArtwork::logo_is_wide_artwork_inside_a_transparent_margin()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_SOURCE_DIR"))
        QSKIP("CORVANE_SOURCE_DIR is not set (run through ctest)");
    const QImage logo = load(QStringLiteral("logo.png"));
    QVERIFY(!logo.isNull());
    const QRect visible = visible_rect(logo);
    QVERIFY(!visible.isEmpty());
    // Trimming cuts something away on every side.
    QVERIFY(visible.left() > 0 && visible.top() > 0);
    QVERIFY(visible.right() < logo.width() - 1 && visible.bottom() < logo.height() - 1);
    // Wide enough to fill the 260 x 58 px header cell rather than sit in it
    // as a small square.
    QVERIFY2(visible.width() > 3 * visible.height(),
             qPrintable(QStringLiteral("%1x%2").arg(visible.width()).arg(visible.height())));
}

CORVANE_TEST_MAIN_WIDGETS(TestArtwork)
#include "test_artwork.moc"
