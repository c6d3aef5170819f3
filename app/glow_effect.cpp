#include "app/glow_effect.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// A first-order recursive blur along one line of `count` values: forward,
// then backward, so the spread is symmetric.
void blur_line(float *line, int count, float weight)
{
    float running = 0.0f;
    for (int i = 0; i < count; ++i) {
        running += weight * (line[i] - running);
        line[i] = running;
    }
    running = 0.0f;
    for (int i = count - 1; i >= 0; --i) {
        running += weight * (line[i] - running);
        line[i] = running;
    }
}

// One step of the same blur down (or up) the columns: `running` holds each
// column's value so far and takes in the next line.
void follow_line(float *running, float *line, int width, float weight)
{
    for (int x = 0; x < width; ++x) {
        running[x] += weight * (line[x] - running[x]);
        line[x] = running[x];
    }
}

} // namespace

GlowEffect::GlowEffect(QObject *parent) : QGraphicsDropShadowEffect(parent)
{
}

const QImage &GlowEffect::half_size_glow(const QPixmap &source)
{
    const QSize size((source.width() + 1) / 2, (source.height() + 1) / 2);
    if (_half.size() != size) {
        _half = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _glow = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    _half.fill(Qt::transparent);
    {
        QPainter painter(&_half);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Exactly half the pixels (an odd last line half covered), whatever
        // the pixmap's device pixel ratio.
        painter.drawPixmap(QRectF(0, 0, source.width() / 2.0, source.height() / 2.0), source,
                           QRectF(0, 0, source.width(), source.height()));
    }

    const int width = size.width();
    const int height = size.height();
    _coverage.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto line_at = [&](int y) {
        return _coverage.data() + static_cast<std::ptrdiff_t>(y) * width;
    };
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(_half.constScanLine(y));
        float *out = line_at(y);
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<float>(qAlpha(line[x]));
    }

    // At half size the radius halves too. The weight lets a fully covered
    // pixel fade to 2/255 at the radius' distance.
    const double radius = std::max(blurRadius() / 2.0, 1e-5);
    const auto weight = static_cast<float>(1.0 - std::pow(2.0 / 255.0, 1.0 / radius));
    for (int y = 0; y < height; ++y)
        blur_line(line_at(y), width, weight);
    // Down and up the columns a whole line at a time, which keeps to the
    // memory's order and lets the compiler do many columns at once.
    _running.assign(static_cast<std::size_t>(width), 0.0f);
    for (int y = 0; y < height; ++y)
        follow_line(_running.data(), line_at(y), width, weight);
    std::fill(_running.begin(), _running.end(), 0.0f);
    for (int y = height - 1; y >= 0; --y)
        follow_line(_running.data(), line_at(y), width, weight);

    // Colour it: the premultiplied colour at each coverage, from a table.
    const QColor colour = color();
    if (colour != _table_colour) {
        _table_colour = colour;
        const auto channel = [](int value, int cover, int alpha) {
            // value * alpha/255 * cover/255, rounded
            return (value * alpha * cover + 255 * 255 / 2) / (255 * 255);
        };
        for (int cover = 0; cover < 256; ++cover)
            _colour_table[static_cast<std::size_t>(cover)] = qRgba(
                channel(colour.red(), cover, colour.alpha()),
                channel(colour.green(), cover, colour.alpha()),
                channel(colour.blue(), cover, colour.alpha()), channel(255, cover, colour.alpha()));
    }
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(_glow.scanLine(y));
        const float *in = line_at(y);
        for (int x = 0; x < width; ++x) {
            const int cover = std::clamp(static_cast<int>(in[x] + 0.5f), 0, 255);
            line[x] = _colour_table[static_cast<std::size_t>(cover)];
        }
    }
    return _glow;
}

void GlowEffect::draw(QPainter *painter)
{
    if (blurRadius() <= 0 && offset().isNull()) {
        drawSource(painter);
        return;
    }
    // In device coordinates, so the source is never scaled; padded by the
    // effect's own margin, which leaves room for the glow.
    QPoint origin;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &origin, PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    const QTransform restore = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    const QImage &glow = half_size_glow(source);
    const qreal scale = 2.0 / source.devicePixelRatio();
    const QRectF target(QPointF(origin) + offset(),
                        QSizeF(glow.width() * scale, glow.height() * scale));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, glow);
    painter->restore();
    painter->drawPixmap(origin, source);
    painter->setWorldTransform(restore);
}

} // namespace corvane
