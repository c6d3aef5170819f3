#pragma once

#include <QGraphicsDropShadowEffect>
#include <QImage>

#include <array>
#include <vector>

namespace corvane {

// A drop shadow drawn around the digits as a glow. It keeps the drop shadow's
// settings (blur radius, offset, colour) and its look, but it blurs at half
// size into buffers kept between redraws: the stock effect allocates and
// fills several full-size images on every redraw, which made the wall
// clock's once-a-second change cost more than everything else the idle
// window does.
class GlowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT
public:
    explicit GlowEffect(QObject *parent = nullptr);

    // The glow alone (the colour at the blurred coverage of `source`), at
    // half the size of `source`; drawn scaled by two it lines up with it.
    // Made from the source's alpha channel.
    const QImage &half_size_glow(const QPixmap &source);

protected:
    void draw(QPainter *painter) override;

private:
    QImage _half;                 // the source drawn at half size
    QImage _glow;                 // the coloured glow, half size
    std::vector<float> _coverage; // blurred alpha of `_half`
    std::vector<float> _running;  // one line of the vertical pass
    QColor _table_colour;         // the colour `_colour_table` was made for
    std::array<QRgb, 256> _colour_table{};
};

} // namespace corvane
