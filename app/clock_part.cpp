/*
 * Ties the clock check to the window. Each result reaches apply_result, which records it, hands
 * its offset to the venue clock when the show follows the server, and updates the badge.
 * Separately, with follow_server set, _follow turns the venue clock's time into the window's wall
 * clock offset at every display tick.
 */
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

    const ClockCheckOptions options = clock_check_options(settings);
    check = new ClockCheck(options, this);
    connect(check, &ClockCheck::checked, this, &ClockPart::apply_result);
    const QString servers = clock_server_texts(settings.servers).join(QStringLiteral(", "));
    const int interval_s = options.interval_ms / 1000;
    // Begun before the check starts, so the first result already has a record to go into.
    _recorder.begin(window.clocks().wall_ms(), servers, interval_s);
    // A new performance's record starts with the cleared log (the history
    // has kept the last one's by then: it hears of the clear first).
    connect(&window, &MainWindow::clearing, this, [this, servers, interval_s] {
        _recorder.begin(_window.clocks().wall_ms(), servers, interval_s);
    });
    if (settings.follow_server)
        connect(&window, &MainWindow::display_tick, this, &ClockPart::_follow);
    check->start();
}

ClockPart::~ClockPart()
{
    check->stop();
}

void ClockPart::apply_result(const ClockResult &result)
{
    _recorder.note(ClockCheckNote{result.checked_ms, result.offset_ms ? result.server : QString(),
                                  result.offset_ms, result.kernel.synchronised});
    if (settings.follow_server)
        _venue.set_offset(result.offset_ms);
    const QString text = clock_badge_text(result);
    // Compared before _latest is overwritten below, since the old result is needed here.
    const bool changed = text != clock_badge_text(_latest) || result.status != _latest.status ||
                         clock_offset_value(result) != clock_offset_value(_latest);
    _latest = result;
    badge->setText(text);
    badge->setToolTip(clock_source_text(result, !settings.servers.isEmpty()));
    // Amber past the tolerance.
    badge->setProperty("status", clock_status_text(result.status));
    // Qt does not apply style sheet rules again when a property they select on changes;
    // unpolishing and polishing makes it do so.
    badge->style()->unpolish(badge);
    badge->style()->polish(badge);
    if (changed)
        Q_EMIT result_changed(result);
}

KeptClockRecord ClockPart::record() const
{
    return _recorder.record(_window.clocks().wall_ms());
}

void ClockPart::_follow()
{
    const std::int64_t system_ms = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t venue_ms =
        _venue.now_ms(system_ms, _window.clocks().monotonic_seconds(), _window.timer_running);
    // The window takes a difference, not a time: a venue time of 5250 ms against a system time of
    // 5000 ms sets 250.
    _window.set_wall_offset_ms(venue_ms - system_ms);
}

} // namespace corvane
