#pragma once

#include <QFrame>

class QLCDNumber;

namespace corvane {

// A titled LCD clock: title at the left, subtitle at the right, the digits
// in a bezel below.
class DigitalClockPanel : public QFrame
{
    Q_OBJECT
public:
    DigitalClockPanel(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    void set_time(const QString &value);
    // The text last shown.
    QString time_text() const { return _time_text; }

    QLCDNumber *display = nullptr;

private:
    QString _time_text = QStringLiteral("00:00:00");
};

} // namespace corvane
