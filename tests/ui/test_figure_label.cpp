// A figure label keeps its size while only its digits change, so a new
// second's value lays out nothing; a new shape, a wider digit of the same
// shape or a new font sizes it again; it draws its text in the colour the
// style sheet gives.

#include "ui/figure_label.h"

#include "support/test_env.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPointer>

#include <cmath>

using namespace corvane;

namespace {

// Counts the layout requests a window is sent.
class LayoutRequests : public QObject
{
public:
    explicit LayoutRequests(QWidget *window) { window->installEventFilter(this); }
    int count = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

// A shown window with the label between two others, as in a strip.
struct Row
{
    QWidget window;
    FigureLabel *label = nullptr;

    Row()
    {
        auto *layout = new QHBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("ACT 1")));
        label = new FigureLabel;
        layout->addWidget(label);
        layout->addStretch(1);
        layout->addWidget(new QLabel(QStringLiteral("DOWN")));
        window.show();
    }
};

int widest_advance(const QFont &font, const QString &text)
{
    qreal widest = 0;
    for (char d = '0'; d <= '9'; ++d)
        widest = std::max(
            widest, QFontMetricsF(font).horizontalAdvance(with_digits_as(text, QLatin1Char(d))));
    return static_cast<int>(std::floor(widest));
}

} // namespace

class TestFigureLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void the_shape_decides_the_size_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("same_size");
        QTest::newRow("a second later") << "+2:10"
                                        << "+2:11" << true;
        QTest::newRow("narrow digits then wide ones") << "1:11:11"
                                                      << "8:08:00" << true;
        QTest::newRow("a minute more digits") << "9:59"
                                              << "10:00" << false;
        QTest::newRow("to the curfew, then past it") << "5:00 TO CURFEW"
                                                     << "5:00 PAST CURFEW" << false;
        QTest::newRow("a figure then none") << "12:34 / 65:00"
                                            << "" << false;
    }

    void the_shape_decides_the_size()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, same_size);
        Row row;
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        row.label->set_figure(before);
        QCoreApplication::sendPostedEvents();
        const QSize first = row.label->size();
        LayoutRequests requests(&row.window);
        row.label->set_figure(after);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(row.label->text(), after);
        QCOMPARE(row.label->size() == first, same_size);
        // The same size asks nothing of the window's layout.
        QCOMPARE(requests.count == 0, same_size);
        // Whatever its digits, the text fits.
        QVERIFY(row.label->width() >= widest_advance(row.label->font(), after));
    }

    void a_new_font_sizes_it_again()
    {
        Row row;
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        row.label->set_figure(QStringLiteral("+2:10"));
        const QSize small = row.label->size();
        row.label->setStyleSheet(QStringLiteral("font-size: 40px;"));
        QCoreApplication::sendPostedEvents();
        QVERIFY(row.label->width() > small.width());
        QVERIFY(row.label->height() > small.height());
        QVERIFY(row.label->width() >= widest_advance(row.label->font(), row.label->text()));
    }

    void it_draws_the_text_in_its_colour()
    {
        Row row;
        row.label->setStyleSheet(
            QStringLiteral("color: #ff2000; background: #000000; font-size: 40px; "
                           "font-weight: 700;"));
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        row.label->set_figure(QStringLiteral("18:48"));
        const QImage drawn = row.label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int coloured = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                coloured += drawn.pixel(x, y) == qRgb(0xff, 0x20, 0x00);
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
        // Another value draws other pixels.
        row.label->set_figure(QStringLiteral("11:11"));
        QVERIFY(row.label->grab().toImage().convertToFormat(QImage::Format_RGB32) != drawn);
    }

    void many_texts_keep_it_drawing()
    {
        // A label given texts without end keeps a bounded set of pieces and
        // still shows the last text.
        Row row;
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        for (int i = 0; i < 300; ++i)
            row.label->set_figure(QStringLiteral("word%1 x%2").arg(QChar(u'a' + i % 26)).arg(i));
        QCOMPARE(row.label->text(), QStringLiteral("wordn x299"));
        QVERIFY(!row.label->grab().isNull());
    }
};

CORVANE_TEST_MAIN_WIDGETS(TestFigureLabel)
#include "test_figure_label.moc"
