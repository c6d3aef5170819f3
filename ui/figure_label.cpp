#include "ui/figure_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

namespace {

// More distinct pieces than a figure has (ten digits, a few words): a label
// given arbitrary texts starts its cache again rather than grow.
constexpr qsizetype PIECE_LIMIT = 64;

// The digit that takes the most room in `metrics`' font.
QChar widest_digit(const QFontMetricsF &metrics)
{
    QChar widest = QLatin1Char('0');
    qreal width = metrics.horizontalAdvance(widest);
    for (char d = '1'; d <= '9'; ++d) {
        const qreal w = metrics.horizontalAdvance(QLatin1Char(d));
        if (w > width) {
            width = w;
            widest = QLatin1Char(d);
        }
    }
    return widest;
}

// Calls `each` with the text's pieces in order: each digit alone, each run
// of other characters whole.
template <typename Each> void for_each_piece(const QString &text, Each &&each)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isDigit())
            continue;
        if (i > run)
            each(text.mid(run, i - run));
        each(text.mid(i, 1));
        run = i + 1;
    }
    if (run < text.size())
        each(text.mid(run));
}

} // namespace

QString with_digits_as(const QString &text, QChar digit)
{
    QString shape = text;
    for (QChar &c : shape)
        if (c.isDigit())
            c = digit;
    return shape;
}

FigureLabel::FigureLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FigureLabel::set_figure(const QString &text)
{
    const QString shape = with_digits_as(text, QLatin1Char('0'));
    const bool refit = !_fitted || shape != _shape;
    _shape = shape;
    setText(text);
    if (refit)
        fit();
}

FigureLabel::Piece &FigureLabel::piece(const QString &text)
{
    auto found = _pieces.find(text);
    if (found != _pieces.end())
        return *found;
    if (_pieces.size() >= PIECE_LIMIT)
        _pieces.clear();
    Piece made;
    made.advance = QFontMetricsF(font()).horizontalAdvance(text);
    return *_pieces.insert(text, made);
}

const QImage &FigureLabel::drawn(const QString &text, Piece &piece)
{
    if (!piece.image.isNull())
        return piece.image;
    // The piece drawn once on a clear ground with room either side for a
    // glyph that reaches past its advance; blitting it is all a paint does.
    const QFontMetricsF metrics(font());
    const qreal ratio = devicePixelRatioF();
    piece.pad = std::ceil(metrics.height() / 4.0);
    const QSizeF logical(piece.advance + 2 * piece.pad, metrics.height());
    piece.image =
        QImage((logical * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    piece.image.setDevicePixelRatio(ratio);
    piece.image.fill(Qt::transparent);
    QPainter painter(&piece.image);
    painter.setFont(font());
    painter.setPen(_sprite_colour);
    painter.drawText(QPointF(piece.pad, metrics.ascent()), text);
    return piece.image;
}

qreal FigureLabel::width_of(const QString &text)
{
    qreal width = 0;
    for_each_piece(text, [&](const QString &part) { width += piece(part).advance; });
    return width;
}

void FigureLabel::fit()
{
    ensurePolished();
    _fitted = true;
    const QMargins margins = contentsMargins();
    const QFontMetricsF metrics(font());
    const qreal widest = width_of(with_digits_as(text(), widest_digit(metrics)));
    const int indent_room = indent() > 0 ? indent() : 0;
    const int width = static_cast<int>(std::ceil(widest)) + margins.left() + margins.right() +
                      2 * margin() + indent_room;
    const int height = static_cast<int>(std::ceil(metrics.height())) + margins.top() +
                       margins.bottom() + 2 * margin();
    // A fixed size: the label's changes never ask its parents to lay out.
    setFixedSize(width, height);
}

void FigureLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    const QColor colour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
    if (colour != _sprite_colour || devicePixelRatioF() != _sprite_ratio) {
        // Another colour (a level's) or screen: every piece is drawn again.
        _sprite_colour = colour;
        _sprite_ratio = devicePixelRatioF();
        for (Piece &p : _pieces)
            p.image = QImage();
    }
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const qreal ascent_room = (area.height() - QFontMetricsF(font()).height()) / 2.0;
    qreal x = area.left() + (indent() > 0 ? indent() : 0);
    const qreal y = area.top() + ascent_room;
    for_each_piece(text(), [&](const QString &part) {
        Piece &p = piece(part);
        painter.drawImage(QPointF(x - p.pad, y), drawn(part, p));
        x += p.advance;
    });
}

void FigureLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font (a style sheet's, the screen's): the pieces are laid out
    // and the label sized again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _pieces.clear();
        if (_fitted)
            fit();
    }
}

} // namespace corvane
