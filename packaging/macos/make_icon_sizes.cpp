// Writes the sizes of an .icns file from one square PNG: make_icon_sizes
// <source.png> <output folder> <size>... writes icon_<size>.png for each
// size, scaled smoothly (never above the source's own size).

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

// Exits with 2 for a wrong call and 1 for the first image, folder, size or file that fails. Sizes
// are handled in the order given and the loop stops at the first bad one, so icons written before
// it stay in the folder.
int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icon_sizes <source.png> <output folder> <size>...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "make_icon_sizes: %s is no square image\n", argv[1]);
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make_icon_sizes: cannot create %s\n", argv[2]);
        return 1;
    }
    // Converted once, so each size is scaled straight from the full source and not from an already
    // reduced icon.
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > argb.width()) {
            std::fprintf(stderr, "make_icon_sizes: size %s is not from 1 to %d\n", argv[i],
                         argb.width());
            return 1;
        }
        // The source's own size is saved without resampling. Ignoring the aspect ratio cannot
        // distort anything, since the source was checked to be square.
        const QImage scaled = size == argb.width() ? argb
                                                   : argb.scaled(size, size, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation);
        const QString path = output.filePath(QStringLiteral("icon_%1.png").arg(size));
        if (!scaled.save(path, "PNG")) {
            std::fprintf(stderr, "make_icon_sizes: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
