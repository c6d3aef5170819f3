#include "ui/style_sheets.h"

#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace corvane;

class TestStyleSheets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void every_sheet_parses_data();
    void every_sheet_parses();
    void message_boxes_over_the_main_window_data();
    void message_boxes_over_the_main_window();
    void port_box_uses_a_fixed_pitch_font();
};

void TestStyleSheets::every_sheet_parses_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::newRow("main window") << main_window_style_sheet();
    QTest::newRow("message box") << message_box_style_sheet();
    QTest::newRow("action chooser") << action_chooser_style_sheet();
    QTest::newRow("preferences") << preferences_style_sheet();
}

void TestStyleSheets::every_sheet_parses()
{
    QFETCH(QString, sheet);
    QVERIFY(!sheet.trimmed().isEmpty());

    // Qt drops a sheet that does not parse as a whole, saying only this.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not parse")));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("LABEL"), &window));
    layout->addWidget(new QPushButton(QStringLiteral("BUTTON"), &window));
    layout->addWidget(new QCheckBox(QStringLiteral("CHECK"), &window));
    layout->addWidget(new QSpinBox(&window));
    layout->addWidget(new QGroupBox(QStringLiteral("GROUP"), &window));
    window.setStyleSheet(sheet);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.grab();
}

void TestStyleSheets::message_boxes_over_the_main_window_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("min_width");
    QTest::addColumn<int>("weight");

    QTest::newRow("standard box") << message_box_style_sheet() << 82 << int(QFont::DemiBold);
    QTest::newRow("action chooser") << action_chooser_style_sheet() << 78 << int(QFont::Bold);
}

void TestStyleSheets::message_boxes_over_the_main_window()
{
    QFETCH(QString, sheet);
    QFETCH(int, min_width);
    QFETCH(int, weight);

    QMainWindow main_window;
    main_window.setStyleSheet(main_window_style_sheet());
    main_window.show();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Export"), QStringLiteral("Go?"),
                    QMessageBox::Yes | QMessageBox::Cancel, &main_window);
    box.setStyleSheet(sheet);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    QCOMPARE(box.grab().toImage().pixelColor(2, 2).name(), QStringLiteral("#171a1b"));
    const auto buttons = box.findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 2);
    for (QPushButton *button : buttons) {
        QVERIFY2(button->width() >= min_width, qPrintable(button->text()));
        QCOMPARE(int(button->font().weight()), weight);
        QCOMPARE(button->font().pixelSize(), 10); // the chooser's from the main window sheet
        // Only the main window sheet sets letter spacing; it still reaches the box.
        QCOMPARE(button->font().letterSpacingType(), QFont::AbsoluteSpacing);
        QCOMPARE(button->font().letterSpacing(), 1.0);
    }
    for (QLabel *label : box.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue; // the icon
        QCOMPARE(label->palette().color(QPalette::WindowText).name(), QStringLiteral("#e4e9e7"));
        QCOMPARE(label->font().pixelSize(), 11);
    }
}

void TestStyleSheets::port_box_uses_a_fixed_pitch_font()
{
    QWidget window;
    window.setStyleSheet(main_window_style_sheet());
    auto *layout = new QVBoxLayout(&window);
    auto *port = new QSpinBox(&window);
    port->setObjectName(QStringLiteral("portSpinBox"));
    auto *other = new QSpinBox(&window);
    layout->addWidget(port);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // What the operator needs is that the port's digits line up: every digit
    // and the space take one advance. (Qt's fixed-pitch flag says no for some
    // monospaced faces whose digits all share one advance.)
    const QFontMetricsF metrics(port->font());
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    QVERIFY(advance > 0);
    for (const QChar c : QStringLiteral("0123456789 "))
        QVERIFY2(
            metrics.horizontalAdvance(c) == advance,
            qPrintable(QStringLiteral("'%1' in %2").arg(c).arg(QFontInfo(port->font()).family())));
    QCOMPARE(port->font().pixelSize(), 11);
    QCOMPARE(other->font(), QApplication::font(other)); // styled by object name only
}

CORVANE_TEST_MAIN_WIDGETS(TestStyleSheets)
#include "test_style_sheets.moc"
