// Long tool tips wrap between words at a readable width, on a screen wide
// enough to take them on one line too.

#include "ui/preferences_dialog.h"
#include "ui/wrapping_tool_tips.h"

#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>

using namespace corvane;

namespace {

QLabel *shown_tip()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel") && top->isVisible())
            return qobject_cast<QLabel *>(top);
    }
    return nullptr;
}

} // namespace

class TestToolTips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QToolTip::hideText(); }

    void rich_text_keeps_the_words_and_line_breaks_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("one line") << QStringLiteral("Adjust Corvane window transparency.");
        QTest::newRow("line break") << QStringLiteral("UDP port.\nDefault: 53001.");
        QTest::newRow("markup characters") << QStringLiteral("UDP Strings & OSC <TX> \"port\"");
    }
    void rich_text_keeps_the_words_and_line_breaks()
    {
        QFETCH(QString, plain);
        const QString rich = wrapped_tool_tip(plain);
        QVERIFY(Qt::mightBeRichText(rich));
        QTextDocument document;
        document.setHtml(rich);
        QCOMPARE(document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')), plain);
    }

    void long_dialog_tip_wraps()
    {
        PreferencesDialog dialog(IntegrationSettings{}, 53001);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget *box = dialog.eos_enabled;
        const QString plain = box->toolTip();
        const QRect screen = box->screen()->availableGeometry();
        const QFontMetrics tip_metrics(QToolTip::font());
        // Laid out on one line, this tip would still fit this screen.
        QVERIFY(tip_metrics.horizontalAdvance(plain) < screen.width());

        const QPoint local(4, 4);
        QHelpEvent help(QEvent::ToolTip, local, box->mapToGlobal(local));
        QApplication::sendEvent(box, &help);
        QLabel *tip = nullptr;
        QTRY_VERIFY((tip = shown_tip()));
        QVERIFY2(tip->height() > 2 * tip->fontMetrics().height(),
                 qPrintable(QStringLiteral("tip %1 x %2 px").arg(tip->width()).arg(tip->height())));
        QVERIFY(tip->width() <= 100 * tip->fontMetrics().averageCharWidth());
        QVERIFY(screen.contains(tip->geometry()));
        QTextDocument shown;
        shown.setHtml(tip->text());
        QCOMPARE(shown.toPlainText().simplified(), plain.simplified());
        QCOMPARE(box->toolTip(), plain); // the widget keeps its plain text
    }
};

// A wide screen (1920 x 1080): Qt wraps a plain tip on its own only when it
// is wider than the whole screen.
int main(int argc, char **argv)
{
    corvane::test::IsolatedHome home;
    const QString config =
        QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("screen.json"));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920,
                "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    }
    QApplication app(argc, argv);
    corvane::test::set_application_identity();
    TestToolTips tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_tool_tips.moc"
