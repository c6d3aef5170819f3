// The preferences dialog's countdowns group: the interval's length, the
// scheduled curtain (the show history's too) and the calls before it.

#include "ui/preferences_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Fixed, so a long list of calls scrolls inside the box and doesn't add to the height of the
// dialog, which is set once.
constexpr int CALLS_BOX_HEIGHT = 110;
// The time a curtain box starts at when there was none.
const QTime DEFAULT_CURTAIN(19, 30);

} // namespace

// Runs inside _build() once countdown_column exists. It creates the widgets first, then fills them
// from _countdowns and _curtain_time, which the constructor has already set.
void PreferencesDialog::_build_countdown_group()
{
    countdown_group = new QGroupBox(QStringLiteral("Countdowns"), this);
    auto *layout = new QVBoxLayout(countdown_group);
    layout->setContentsMargins(10, 12, 10, 10);
    layout->setSpacing(8);
    auto *form = new QFormLayout;

    interval_minutes = new QSpinBox(countdown_group);
    interval_minutes->setObjectName(QStringLiteral("intervalMinutes"));
    // The minimum, 0, is the value that shows the special text, so the box reads "Off" at 0 and
    // "15 min" at 15.
    interval_minutes->setRange(0, MAX_INTERVAL_LENGTH_S / 60);
    interval_minutes->setButtonSymbols(QAbstractSpinBox::NoButtons);
    interval_minutes->setSuffix(QStringLiteral(" min"));
    interval_minutes->setSpecialValueText(QStringLiteral("Off"));
    interval_minutes->setToolTip(QStringLiteral(
        "When the show timer stops after running, the screens count the interval down from this "
        "length, and past zero count the overtime up. 0 switches the interval countdown off. "
        "Default: 15 min."));

    curtain_enabled = new QCheckBox(QStringLiteral("Scheduled curtain"), countdown_group);
    curtain_enabled->setToolTip(QStringLiteral(
        "The curtain time of day: until the show timer first starts, the screens count down to "
        "it with the calls below. The show history measures a late start from the same time."));
    curtain_time = new QTimeEdit(countdown_group);
    curtain_time->setObjectName(QStringLiteral("curtainTime"));
    curtain_time->setDisplayFormat(QStringLiteral("HH:mm"));
    curtain_time->setButtonSymbols(QAbstractSpinBox::NoButtons);
    curtain_time->setToolTip(QStringLiteral("Curtain time of day, 24-hour."));

    form->addRow(QStringLiteral("Interval"), interval_minutes);
    form->addRow(curtain_enabled, curtain_time);
    layout->addLayout(form);

    auto *calls_label = new QLabel(QStringLiteral("Calls before the curtain"), countdown_group);
    calls = new QPlainTextEdit(countdown_group);
    calls->setObjectName(QStringLiteral("callsText"));
    calls->setPlaceholderText(QStringLiteral("30 Half hour"));
    calls->setToolTip(QStringLiteral(
        "One call per line: the minutes before the curtain, then its name, e.g. 5 Five. Each "
        "call's name is shown large for a minute when its time comes."));
    calls->setFixedHeight(CALLS_BOX_HEIGHT);
    layout->addWidget(calls_label);
    layout->addWidget(calls);
    countdown_column->addWidget(countdown_group);

    // Whole minutes, rounded down: a stored 930 s shows as 15. countdown_values() makes the same
    // division to tell whether the user changed the number.
    interval_minutes->setValue(_countdowns.interval_length_s / 60);
    curtain_enabled->setChecked(_curtain_time.has_value());
    // With no curtain set the box still needs a time to show. It doesn't count as a setting,
    // because curtain_time_value() looks at the check box first.
    curtain_time->setTime(_curtain_time.value_or(DEFAULT_CURTAIN));
    calls->setPlainText(show_calls_text(_countdowns.calls));
    connect(curtain_enabled, &QCheckBox::toggled, curtain_time, &QWidget::setEnabled);
    // The toggled signal reports later changes, so the starting state is set by hand.
    curtain_time->setEnabled(curtain_enabled->isChecked());
}

CountdownSettings PreferencesDialog::countdown_values() const
{
    // Starts from the settings the dialog was opened with, so what has no widget in this group
    // passes through unchanged.
    CountdownSettings settings = _countdowns;
    // A length of seconds written by hand stays while the minutes shown are
    // left as they were.
    if (interval_minutes->value() != _countdowns.interval_length_s / 60)
        settings.interval_length_s = interval_minutes->value() * 60;
    // After a successful Save no line is unreadable, as _calls_valid() has run the same parser
    // over the same text.
    settings.calls = parse_show_calls(calls->toPlainText()).calls;
    return settings;
}

std::optional<QTime> PreferencesDialog::curtain_time_value() const
{
    if (!curtain_enabled->isChecked())
        return std::nullopt;
    const QTime time = curtain_time->time();
    // Built from hour and minute alone, which drops seconds that the HH:mm display hides: 19:30:15
    // becomes 19:30:00.
    return QTime(time.hour(), time.minute());
}

// The calls are checked even while the scheduled curtain is off, since countdown_values() returns
// them either way.
bool PreferencesDialog::_calls_valid()
{
    const ParsedShowCalls parsed = parse_show_calls(calls->toPlainText());
    if (!parsed.bad_line)
        return true;
    // Adding the group to the page's column made the page its parent, so parentWidget() is the tab
    // to bring forward.
    pages->setCurrentWidget(countdown_group->parentWidget());
    // The user's line goes in with the last arg(), so a "%1" typed into a call's name is not taken
    // for a placeholder.
    _warn(QStringLiteral("Invalid Call"),
          QStringLiteral("Enter each call on a line of its own as the minutes before the curtain "
                         "(0 to %1) and a name of at most %2 characters, e.g. 30 Half hour; at "
                         "most %3 calls. Check this line:\n\n%4")
              .arg(MAX_CALL_MINUTES)
              .arg(MAX_CALL_NAME_LENGTH)
              .arg(MAX_CALLS)
              .arg(*parsed.bad_line));
    return false;
}

} // namespace corvane
