#pragma once

// A label for a figure that changes every second: "12:34 / 65:00", "+2:10",
// "16:00 TO CURFEW". Two things make a tick cheap:
// - It is sized once for the widest digits of its text's shape (the text
//   with every digit as 0). A new value of the same shape keeps the label's
//   fixed size, so it repaints the label alone and lays out nothing; a new
//   shape ("9:59" to "10:00") sizes it again.
// - It draws its text from pieces drawn once for its font and colour (each
//   digit, each run of other characters) and kept as images, so a new value
//   shapes and rasterises no text: a paint is a few blits.
// - It is opaque: it fills its ground with its palette's background (what a
//   style sheet's background-color sets), so nothing beneath it is drawn
//   again when it changes. Give it its parent's colour.
// Colour, font and the rest come from the palette and style sheet as for
// any label. The text is left-aligned and centred vertically.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>

namespace corvane {

// The text with every digit as `digit`.
QString with_digits_as(const QString &text, QChar digit);

class FigureLabel : public QLabel
{
    Q_OBJECT
public:
    explicit FigureLabel(QWidget *parent = nullptr);

    // Shows `text`; the label's size changes only with the text's shape.
    void set_figure(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Piece
    {
        qreal advance = 0;
        // Drawn at the first paint that needs it, in _sprite_colour.
        QImage image;
        qreal pad = 0;
    };
    Piece &piece(const QString &text);
    const QImage &drawn(const QString &text, Piece &piece);
    qreal width_of(const QString &text);
    void fit();

    QString _shape;
    bool _fitted = false;
    QHash<QString, Piece> _pieces;
    QColor _sprite_colour;
    qreal _sprite_ratio = 0;
};

} // namespace corvane
