// The web view's QR code as a camera sees it: a square of whole-pixel
// modules, pure dark on light, a light quiet zone and the three finder
// patterns where a reader looks for them.

#include "ui/qr_code.h"

#include "support/test_env.h"

#include <QApplication>

using namespace corvane;

namespace {

struct Grid
{
    int scale = 0;
    int modules = 0; // with the quiet zone
};

bool dark(const QImage &image, const Grid &grid, int x, int y)
{
    return image.pixel(x * grid.scale, y * grid.scale) == qRgb(0, 0, 0);
}

// The finder at module (x, y): a dark 7x7 ring, a light ring, a dark 3x3.
bool finder_at(const QImage &image, const Grid &grid, int x, int y)
{
    for (int dy = 0; dy < 7; ++dy) {
        for (int dx = 0; dx < 7; ++dx) {
            const int ring = std::min({dx, dy, 6 - dx, 6 - dy});
            if (dark(image, grid, x + dx, y + dy) != (ring != 1))
                return false;
        }
    }
    return true;
}

} // namespace

class TestQrCode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readable_square_data();
    void readable_square();
    void too_long_a_text_gives_no_code();
};

void TestQrCode::readable_square_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max_side");
    QTest::newRow("this machine") << "http://127.0.0.1:53080/" << 164;
    QTest::newRow("LAN address, highest port") << "http://192.168.100.200:65535/" << 164;
    QTest::newRow("long") << QStringLiteral("http://") + QString(200, QLatin1Char('a')) + "/"
                          << 164;
    QTest::newRow("smaller than a pixel a module") << "http://127.0.0.1:53080/" << 10;
}

void TestQrCode::readable_square()
{
    QFETCH(QString, text);
    QFETCH(int, max_side);
    const QImage image = qr_code_image(text, max_side);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());

    // Only pure dark and pure light pixels.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255));
        }
    }
    // The first dark pixel on the diagonal is the top-left finder's corner,
    // four modules in.
    int corner = 0;
    while (corner < image.width() && image.pixel(corner, corner) != qRgb(0, 0, 0))
        ++corner;
    QVERIFY(corner > 0 && corner % 4 == 0);
    Grid grid{corner / 4, 0};
    QCOMPARE(image.width() % grid.scale, 0);
    grid.modules = image.width() / grid.scale;
    const int size = grid.modules - 8;
    QVERIFY2(size >= 21 && (size - 21) % 4 == 0, qPrintable(QString::number(size)));
    if (max_side >= grid.modules)
        QVERIFY(image.width() <= max_side);
    else
        QCOMPARE(grid.scale, 1);

    // Every module is a solid square of whole pixels.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QCOMPARE(image.pixel(x, y),
                     image.pixel(x / grid.scale * grid.scale, y / grid.scale * grid.scale));
        }
    }
    // The quiet zone is light all round.
    for (int i = 0; i < grid.modules; ++i) {
        for (int band = 0; band < 4; ++band) {
            QVERIFY(!dark(image, grid, i, band));
            QVERIFY(!dark(image, grid, band, i));
            QVERIFY(!dark(image, grid, i, grid.modules - 1 - band));
            QVERIFY(!dark(image, grid, grid.modules - 1 - band, i));
        }
    }
    QVERIFY(finder_at(image, grid, 4, 4));
    QVERIFY(finder_at(image, grid, 4 + size - 7, 4));
    QVERIFY(finder_at(image, grid, 4, 4 + size - 7));
    QVERIFY(!finder_at(image, grid, 4 + size - 7, 4 + size - 7));
}

void TestQrCode::too_long_a_text_gives_no_code()
{
    QVERIFY(qr_code_image(QString(5000, QLatin1Char('a')), 164).isNull());
    QVERIFY(!qr_code_image(QString(2000, QLatin1Char('a')), 164).isNull());
}

CORVANE_TEST_MAIN_WIDGETS(TestQrCode)
#include "test_qr_code.moc"
