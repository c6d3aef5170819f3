#pragma once

#include <QImage>
#include <QString>

namespace corvane {

// The QR code of a text as a picture a phone's camera reads: dark modules on
// a light quiet zone four modules wide, each module a whole number of pixels
// (the largest that keeps the picture within max_side, at least one). A null
// image when the text cannot be encoded.
QImage qr_code_image(const QString &text, int max_side);

} // namespace corvane
