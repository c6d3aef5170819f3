/*
 * Packs bytes into one gzip member and unpacks one again, both in memory through zlib, and reads
 * an Accept-Encoding value to tell whether a client takes gzip. A failed conversion comes back as
 * an empty array, never as partial output. Each zlib stream lives within one call, so the
 * functions share no state.
 */
#include "web/gzip_body.h"

#include <QList>

#include <zlib.h>

#include <limits>

namespace corvane {

namespace {

// zlib's window with 16 added: a gzip header and trailer around the deflate
// stream.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

} // namespace

QByteArray gzip_compressed(QByteArrayView bytes)
{
    // zlib counts its input in a uInt, so a longer input would be cut by the cast below.
    if (bytes.size() > std::numeric_limits<uInt>::max())
        return {};
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH has room
    // to reach Z_STREAM_END.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))),
                   Qt::Uninitialized);
    // zlib's interface takes a non-const pointer; it never writes through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const auto written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

QByteArray gzip_uncompressed(QByteArrayView gzip)
{
    if (gzip.isEmpty() || gzip.size() > std::numeric_limits<uInt>::max())
        return {};
    z_stream stream{};
    if (inflateInit2(&stream, GZIP_WINDOW_BITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    QByteArray out;
    char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_OK || result == Z_STREAM_END)
            out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
        // Input used up with room left in the chunk means the stream lacks its end. A full chunk
        // may still have output waiting, so it goes round again.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            result = Z_DATA_ERROR; // cut short
    }
    // Bytes left over after the trailer, such as a second member, make the input unsound.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : QByteArray();
}

bool accepts_gzip(QByteArrayView accept_encoding)
{
    // Holds what "*" says, used only when gzip is not named: "*;q=0, gzip" gives true, "gzip;q=0,
    // *" gives false.
    bool any = false;
    for (const QByteArray &item : accept_encoding.toByteArray().split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts.first().trimmed().toLower();
        double weight = 1.0;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                weight = parameter.mid(2).trimmed().toDouble(&ok);
                // An unreadable weight counts as a refusal.
                if (!ok)
                    weight = 0.0;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") {
            // An explicit weight for gzip decides, whatever "*" says.
            return weight > 0.0;
        }
        if (coding == "*")
            any = weight > 0.0;
    }
    return any;
}

} // namespace corvane
