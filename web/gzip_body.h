#pragma once

// A large answer's body sent gzip-compressed (RFC 1952) to a client whose
// Accept-Encoding allows it: the show history's JSON is mostly the same
// names and numbers over and over, and shrinks to a small part of itself.

#include <QByteArray>
#include <QByteArrayView>

namespace corvane {

// `bytes` as one gzip member; empty when zlib fails (the caller then sends
// the bytes as they are).
QByteArray gzip_compressed(QByteArrayView bytes);

// `gzip` as one gzip member's content; empty when it is not one whole,
// sound member. (For checking what was sent.)
QByteArray gzip_uncompressed(QByteArrayView gzip);

// Whether an Accept-Encoding header's value allows "gzip": named (or
// "x-gzip", or "*") with a weight above 0. Names compare without regard to
// case.
bool accepts_gzip(QByteArrayView accept_encoding);

} // namespace corvane
