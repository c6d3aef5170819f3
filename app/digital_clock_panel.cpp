/*
 * Builds a fixed-height clock face from a heading row and a framed LCD, then changes its digits on
 * request. The constructor lays out the widgets and gives the LCD its colours and glow; later
 * updates go through set_time, which compares the new text with the last one stored and touches
 * the LCD only when they differ.
 */
#include "app/digital_clock_panel.h"
#include "app/glow_effect.h"

#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

DigitalClockPanel::DigitalClockPanel(const QString &title, const QString &subtitle, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("clockPanel"));
    setFixedHeight(132);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(6);

    auto *heading = new QHBoxLayout();
    auto *title_label = new QLabel(title, this);
    title_label->setObjectName(QStringLiteral("clockTitle"));
    auto *subtitle_label = new QLabel(subtitle, this);
    subtitle_label->setObjectName(QStringLiteral("clockSubtitle"));
    heading->addWidget(title_label);
    heading->addStretch();
    heading->addWidget(subtitle_label);
    layout->addLayout(heading);

    auto *bezel = new QFrame(this);
    bezel->setObjectName(QStringLiteral("lcdBezel"));
    auto *bezel_layout = new QVBoxLayout(bezel);
    bezel_layout->setContentsMargins(10, 3, 10, 4);

    // Eight places because a colon takes a place of its own: "00:00:00" is six digits and two
    // colons.
    display = new QLCDNumber(8, bezel);
    display->setObjectName(QStringLiteral("digitalClock"));
    display->setSegmentStyle(QLCDNumber::Flat);
    display->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Matches the initial value of _time_text; otherwise a first set_time with "00:00:00" would
    // return early and leave other digits showing.
    display->display(QStringLiteral("00:00:00"));
    QPalette palette = display->palette();
    palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#65ff92")));
    palette.setColor(QPalette::Light, QColor(QStringLiteral("#65ff92")));
    palette.setColor(QPalette::Dark, QColor(QStringLiteral("#163a24")));
    display->setPalette(palette);
    auto *glow = new GlowEffect(display);
    glow->setBlurRadius(18);
    // With no offset the shadow lies directly behind the digits and spreads evenly around them.
    glow->setOffset(0, 0);
    glow->setColor(QColor(61, 255, 126, 100));
    display->setGraphicsEffect(glow);
    bezel_layout->addWidget(display);
    layout->addWidget(bezel);
}

void DigitalClockPanel::set_time(const QString &value)
{
    // The comparison is with the stored text, not the LCD, so text put straight on the public
    // `display` goes unnoticed here.
    if (value == _time_text)
        return;
    _time_text = value;
    display->display(value);
}

} // namespace corvane
