#include "app/clock_part.h"

#include "app/mainwindow.h"
#include "base/network_settings.h"
#include "clock/clock_check.h"

#include <QDateTime>
#include <QLabel>
#include <QStyle>

#include <cmath>

namespace corvane {

ClockPart::ClockPart(MainWindow &window) : QObject(&window), _window(window)
{
    settings = read_clock_settings(network_settings_path());
    badge = new QLabel(clock_badge_text(_latest), &window);
    badge->setObjectName(QStringLiteral("clockBadge"));
    badge->setProperty("status", clock_status_text(_latest.status));
    window.add_widget(WindowPlace::status_lines, badge);

    check = new ClockCheck(clock_check_options(settings), this);
    connect(check, &ClockCheck::checked, this, &ClockPart::_checked);
    // A new performance's record starts with the cleared log.
    connect(&window, &MainWindow::show_replaced, this, [this] { _record = {}; });
    if (settings.follow_server)
        connect(&window, &MainWindow::display_tick, this, &ClockPart::_follow);
    check->start();
}

ClockPart::~ClockPart()
{
    check->stop();
}

void ClockPart::_checked(const ClockResult &result)
{
    if (_window.show_started()) {
        ++_record.checks;
        if (result.status == ClockStatus::unchecked)
            ++_record.unchecked_checks;
        if (result.offset_ms) {
            const double apart = std::abs(*result.offset_ms);
            _record.max_abs_offset_ms = std::max(_record.max_abs_offset_ms.value_or(0.0), apart);
        }
    }
    if (settings.follow_server)
        _venue.set_offset(result.offset_ms);
    const bool changed = clock_badge_text(result) != clock_badge_text(_latest) ||
                         result.status != _latest.status ||
                         clock_offset_value(result) != clock_offset_value(_latest);
    _latest = result;
    const QString text = clock_badge_text(result);
    badge->setText(text);
    badge->setToolTip(clock_source_text(result, !settings.servers.isEmpty()));
    // Amber past the tolerance.
    badge->setProperty("status", clock_status_text(result.status));
    badge->style()->unpolish(badge);
    badge->style()->polish(badge);
    if (changed)
        Q_EMIT result_changed(result);
}

void ClockPart::_follow()
{
    const std::int64_t system_ms = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t venue_ms =
        _venue.now_ms(system_ms, _window.clocks().monotonic_seconds(), _window.timer_running);
    _window.set_wall_offset_ms(venue_ms - system_ms);
}

} // namespace corvane
