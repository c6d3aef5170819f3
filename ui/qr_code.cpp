/*
 * Turns a text into a picture in two steps: libqrencode builds the module grid from the UTF-8
 * bytes, then each dark module is painted as a square block on a white image.
 */
#include "ui/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace corvane {

namespace {

constexpr int QUIET_ZONE_MODULES = 4;

struct QrFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QImage qr_code_image(const QString &text, int max_side)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the symbol size.
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width + 2 * QUIET_ZONE_MODULES;
    // With 25 modules plus 8 of quiet zone, a max_side of 200 gives scale 6 and 198 pixels; a
    // max_side of 20 gives 0, raised to 1.
    const int scale = std::max(1, max_side / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(QColor(Qt::white));
    const QRgb dark = qRgb(0, 0, 0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte is the module's colour (1: dark).
            if ((code->data[y * code->width + x] & 1) == 0)
                continue;
            const int left = (x + QUIET_ZONE_MODULES) * scale;
            const int top = (y + QUIET_ZONE_MODULES) * scale;
            for (int py = top; py < top + scale; ++py) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(py));
                std::fill(line + left, line + left + scale, dark);
            }
        }
    }
    return image;
}

} // namespace corvane
