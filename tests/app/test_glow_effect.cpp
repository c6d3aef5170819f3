// The clock digits' glow: drawn from kept half-size buffers, it must look
// like the stock drop shadow with the same settings, follow those settings,
// and follow the digits when they change.

#include "app/glow_effect.h"
#include "support/test_env.h"

#include <QGraphicsDropShadowEffect>
#include <QLCDNumber>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace corvane;

namespace {

// Draws the same LCD digits offscreen under different graphics effects and judges the images by
// their channel differences. render_digits builds a fresh widget for each call, configured gives
// either effect class the same three settings, and compare reduces two images to a largest and a
// mean difference. The comparison over the data rows scales its tolerance by how much the stock
// shadow changes the plain picture. The last test keeps one widget and one effect through several
// renders, since only then could a kept buffer show old digits.
struct Difference
{
    int largest = 0;   // the largest difference of one channel, 0..255
    double mean = 0.0; // mean difference over all channels
};

// Both images must have the same size and 32 bits per pixel: the bounds come from a alone, and b
// is read at the same places through raw QRgb pointers. Alpha is not compared. An empty image
// would make the mean divide by zero.
Difference compare(const QImage &a, const QImage &b)
{
    Difference result;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d[] = {std::abs(qRed(la[x]) - qRed(lb[x])),
                             std::abs(qGreen(la[x]) - qGreen(lb[x])),
                             std::abs(qBlue(la[x]) - qBlue(lb[x]))};
            for (const int v : d) {
                result.largest = std::max(result.largest, v);
                sum += v;
            }
        }
    }
    // Three channels count per pixel, so at 360 x 150 the divisor is 162000.
    result.mean = static_cast<double>(sum) / (3.0 * a.width() * a.height());
    return result;
}

// Digits as the clock panel draws them, on a dark ground, with `effect`
// (none when null), rendered to an image.
QImage render_digits(QGraphicsEffect *effect, const QString &text = QStringLiteral("12:34:56"))
{
    QWidget host;
    host.resize(360, 150);
    host.setAutoFillBackground(true);
    QPalette ground = host.palette();
    ground.setColor(QPalette::Window, QColor(0x10, 0x12, 0x13));
    host.setPalette(ground);
    auto *digits = new QLCDNumber(8, &host);
    digits->setSegmentStyle(QLCDNumber::Flat);
    // Leaves 40 pixels free at the sides and 30 above and below, so that the glow has ground to
    // fall on.
    digits->setGeometry(40, 30, 280, 90);
    QPalette palette = digits->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#65ff92")));
    palette.setColor(QPalette::Light, QColor(QStringLiteral("#65ff92")));
    palette.setColor(QPalette::Dark, QColor(QStringLiteral("#163a24")));
    digits->setPalette(palette);
    digits->display(text);
    // The widget takes ownership of the effect, and both die with host on return. Each call
    // therefore needs a new effect.
    if (effect)
        digits->setGraphicsEffect(effect);
    QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    host.render(&image);
    return image;
}

// Works for any effect class with these three setters. The caller holds the only pointer until a
// widget takes the effect over.
template <typename Effect>
Effect *configured(double radius, const QColor &colour, const QPointF &offset)
{
    auto *effect = new Effect;
    effect->setBlurRadius(radius);
    effect->setColor(colour);
    effect->setOffset(offset);
    return effect;
}

} // namespace

class TestGlowEffect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void looks_like_the_stock_drop_shadow_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QPointF>("offset");
        QTest::newRow("the clock's glow") << 18.0 << QColor(61, 255, 126, 100) << QPointF(0, 0);
        QTest::newRow("small opaque red") << 6.0 << QColor(255, 0, 0) << QPointF(0, 0);
        QTest::newRow("wide blue") << 30.0 << QColor(40, 80, 255, 200) << QPointF(0, 0);
        QTest::newRow("offset shadow") << 12.0 << QColor(255, 255, 255, 160) << QPointF(8, 6);
    }
    void looks_like_the_stock_drop_shadow()
    {
        QFETCH(double, radius);
        QFETCH(QColor, colour);
        QFETCH(QPointF, offset);
        const QImage plain = render_digits(nullptr);
        const QImage stock =
            render_digits(configured<QGraphicsDropShadowEffect>(radius, colour, offset));
        const QImage ours = render_digits(configured<GlowEffect>(radius, colour, offset));

        // The shadow shows at all, or this comparison would prove nothing.
        const Difference shown = compare(plain, stock);
        QVERIFY2(shown.largest > 20, qPrintable(QString::number(shown.largest)));

        const Difference apart = compare(stock, ours);
        const QString figures = QStringLiteral("largest %1, mean %2 (the shadow itself: mean %3)")
                                    .arg(apart.largest)
                                    .arg(apart.mean)
                                    .arg(shown.mean);
        // Relative to the shadow's own strength: if the shadow changes the picture by a mean of 5,
        // ours may differ from it by less than 0.6.
        QVERIFY2(apart.mean < shown.mean * 0.12, qPrintable(figures));
        // Catches a fault in a few pixels, which the mean over the whole image would hide.
        QVERIFY2(apart.largest <= 12, qPrintable(figures));
    }

    void no_radius_and_no_offset_draws_the_digits_alone()
    {
        const QImage ours =
            render_digits(configured<GlowEffect>(0.0, QColor(255, 0, 0), QPointF(0, 0)));
        const QImage stock = render_digits(
            configured<QGraphicsDropShadowEffect>(0.0, QColor(255, 0, 0), QPointF(0, 0)));
        QCOMPARE(compare(stock, ours).largest, 0);
    }

    // The buffers are kept between redraws; a new text must still give the
    // glow of that text, not of the one before.
    void follows_the_digits_when_they_change()
    {
        QWidget host;
        host.resize(360, 150);
        auto *digits = new QLCDNumber(8, &host);
        digits->setGeometry(40, 30, 280, 90);
        auto *glow = configured<GlowEffect>(18.0, QColor(61, 255, 126, 100), QPointF(0, 0));
        digits->setGraphicsEffect(glow);
        const auto render = [&](const QString &text) {
            digits->display(text);
            QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            host.render(&image);
            return image;
        };
        const QImage first = render(QStringLiteral("11:11:11"));
        // The image is dropped; this render only puts the glow of other digits between the two
        // that are compared.
        render(QStringLiteral("88:88:88"));
        const QImage again = render(QStringLiteral("11:11:11"));
        QCOMPARE(compare(first, again).largest, 0);
        // Shows that the two texts do differ visibly, so the equality above cannot come from a
        // picture that never changes.
        QVERIFY(compare(first, render(QStringLiteral("88:88:88"))).largest > 20);
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestGlowEffect)
#include "test_glow_effect.moc"
