// Draws Corvane's window icon and header logo with QPainter paths (no fonts)
// and writes them as PNG files:
//
//   make_artwork <folder>   writes <folder>/icon.png and <folder>/logo.png
//
// The drawing is deterministic, so running it again gives the same files.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtMath>

#include <cstdio>
#include <initializer_list>

namespace {

const QColor LCD_GREEN(0x65, 0xff, 0x92);
const QColor GLOW_GREEN(0x3d, 0xff, 0x7e);
const QColor DIM_GREEN(0x49, 0x84, 0x5e);
const QColor BEZEL(0x05, 0x0b, 0x07);
const QColor BEZEL_EDGE(0x1a, 0x3f, 0x27);
const QColor PANEL_TOP(0x1d, 0x22, 0x23);
const QColor PANEL_BOTTOM(0x10, 0x13, 0x14);
const QColor PANEL_EDGE(0x29, 0x2f, 0x30);

QImage transparent_canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Strokes `path` in LCD green over a soft halo of wider, fainter strokes.
void glowing_stroke(QPainter &painter, const QPainterPath &path, qreal width)
{
    for (const qreal spread : {4.0, 2.6, 1.7}) {
        QColor halo = GLOW_GREEN;
        halo.setAlpha(spread > 3.0 ? 22 : spread > 2.0 ? 34 : 60);
        painter.strokePath(path,
                           QPen(halo, width * spread, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.strokePath(path, QPen(LCD_GREEN, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void glowing_fill(QPainter &painter, const QPainterPath &path, qreal halo_width)
{
    for (const qreal spread : {2.0, 1.0}) {
        QColor halo = GLOW_GREEN;
        halo.setAlpha(spread > 1.5 ? 26 : 48);
        painter.strokePath(
            path, QPen(halo, halo_width * spread, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.fillPath(path, LCD_GREEN);
}

// The mark: a stopwatch ring with its crown, four hour ticks and one hand
// sweeping towards a quarter past. `centre` and `radius` are the ring's.
void draw_stopwatch(QPainter &painter, QPointF centre, qreal radius)
{
    const qreal stroke = radius * 0.17;

    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    glowing_stroke(painter, ring, stroke);

    // Crown and its stem above the ring, a side button at one o'clock.
    QPainterPath crown;
    const qreal crown_w = radius * 0.46;
    const qreal crown_h = radius * 0.2;
    const qreal crown_y = centre.y() - radius - stroke * 0.5 - radius * 0.18 - crown_h;
    crown.addRoundedRect(QRectF(centre.x() - crown_w / 2, crown_y, crown_w, crown_h),
                         crown_h * 0.35, crown_h * 0.35);
    crown.addRect(
        QRectF(centre.x() - radius * 0.07, crown_y + crown_h, radius * 0.14, radius * 0.2));
    glowing_fill(painter, crown, stroke * 0.5);

    QPainterPath button;
    const qreal angle = qDegreesToRadians(-50.0);
    const QPointF at(centre.x() + qCos(angle) * (radius + stroke * 0.9),
                     centre.y() + qSin(angle) * (radius + stroke * 0.9));
    button.addEllipse(at, stroke * 0.42, stroke * 0.42);
    glowing_fill(painter, button, stroke * 0.4);

    QPainterPath ticks;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const qreal a = qDegreesToRadians(90.0 * quarter);
        const QPointF direction(qCos(a), qSin(a));
        ticks.moveTo(centre + direction * radius * 0.72);
        ticks.lineTo(centre + direction * radius * 0.56);
    }
    glowing_stroke(painter, ticks, stroke * 0.42);

    QPainterPath hand;
    const qreal hand_angle = qDegreesToRadians(-38.0);
    hand.moveTo(centre);
    hand.lineTo(centre + QPointF(qCos(hand_angle), qSin(hand_angle)) * radius * 0.62);
    glowing_stroke(painter, hand, stroke * 0.55);

    QPainterPath hub;
    hub.addEllipse(centre, stroke * 0.55, stroke * 0.55);
    painter.fillPath(hub, LCD_GREEN);
}

QImage draw_icon()
{
    constexpr int SIZE = 256;
    QImage image = transparent_canvas(SIZE, SIZE);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Near-black panel with a thin edge, then the LCD bezel.
    const QRectF panel(8.5, 8.5, SIZE - 17, SIZE - 17);
    QLinearGradient shade(panel.topLeft(), panel.bottomLeft());
    shade.setColorAt(0.0, PANEL_TOP);
    shade.setColorAt(1.0, PANEL_BOTTOM);
    painter.setPen(QPen(PANEL_EDGE, 3));
    painter.setBrush(shade);
    painter.drawRoundedRect(panel, 46, 46);

    const QRectF bezel(30.5, 30.5, SIZE - 61, SIZE - 61);
    painter.setPen(QPen(BEZEL_EDGE, 3));
    painter.setBrush(BEZEL);
    painter.drawRoundedRect(bezel, 30, 30);

    draw_stopwatch(painter, QPointF(SIZE / 2.0, SIZE / 2.0 + 12), 62);
    painter.end();
    return image;
}

// The header logo: the stopwatch beside a show timeline, a track with its
// elapsed part lit, cue flags standing on it and minute ticks below. The
// canvas keeps a transparent margin all round the artwork.
QImage draw_logo()
{
    constexpr int WIDTH = 1100;
    constexpr int HEIGHT = 300;
    QImage image = transparent_canvas(WIDTH, HEIGHT);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    draw_stopwatch(painter, QPointF(170, 160), 68);

    // The track.
    const qreal left = 290;
    const qreal right = 1010;
    const qreal track_y = 178;
    const QRectF track(left, track_y - 11, right - left, 22);
    painter.setPen(QPen(BEZEL_EDGE, 3));
    painter.setBrush(BEZEL);
    painter.drawRoundedRect(track, 11, 11);

    const qreal playhead = left + (right - left) * 0.62;
    QPainterPath elapsed;
    elapsed.addRoundedRect(QRectF(left + 5, track_y - 6, playhead - left - 5, 12), 6, 6);
    painter.fillPath(elapsed, DIM_GREEN);

    // Minute ticks under the track, every fifth one longer.
    QPainterPath ticks;
    constexpr int TICKS = 24;
    for (int i = 0; i <= TICKS; ++i) {
        const qreal x = left + 11 + (right - left - 22) * i / TICKS;
        ticks.moveTo(x, track_y + 22);
        ticks.lineTo(x, track_y + (i % 6 == 0 ? 44 : 32));
    }
    painter.strokePath(ticks, QPen(DIM_GREEN, 4, Qt::SolidLine, Qt::RoundCap));

    // Cue flags on the part already played, the latest one at the playhead.
    QPainterPath flags;
    for (const qreal at : {0.12, 0.27, 0.45}) {
        const qreal x = left + (right - left) * at;
        flags.moveTo(x, track_y - 14);
        flags.lineTo(x, track_y - 78);
        flags.lineTo(x + 40, track_y - 64);
        flags.lineTo(x, track_y - 50);
    }
    glowing_stroke(painter, flags, 6);

    QPainterPath head;
    head.moveTo(playhead, track_y + 20);
    head.lineTo(playhead, track_y - 96);
    glowing_stroke(painter, head, 7);
    QPainterPath head_cap;
    head_cap.moveTo(playhead - 17, track_y - 112);
    head_cap.lineTo(playhead + 17, track_y - 112);
    head_cap.lineTo(playhead, track_y - 92);
    head_cap.closeSubpath();
    glowing_fill(painter, head_cap, 6);

    painter.end();
    return image;
}

bool write(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make_artwork: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_artwork: could not create %s\n", argv[1]);
        return 1;
    }
    const bool ok = write(draw_icon().convertToFormat(QImage::Format_ARGB32),
                          folder.filePath(QStringLiteral("icon.png"))) &&
                    write(draw_logo().convertToFormat(QImage::Format_ARGB32),
                          folder.filePath(QStringLiteral("logo.png")));
    return ok ? 0 : 1;
}
