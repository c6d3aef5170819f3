// Takes the pictures of the plan for docs/plan.md: the strip as it stands
// through an evening (on plan, over and near the curfew, past the curfew),
// and the Plan window with a three-part plan:
//   <folder>/plan-strip.png, plan-window.png
// In a home of its own: no real settings file is read or written.
//
// Usage: plan_screenshots [folder]   (default: docs)

#include "plan_ui/plan_strip.h"
#include "plan_ui/plan_window.h"
#include "support/test_env.h"
#include "ui/style_sheets.h"

#include <QApplication>
#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace corvane;

namespace {

// Both helpers below put their times on this one date, so the events and the "now" they are
// compared with share a day. A time past midnight would land before the show, not after it.
const QDate NIGHT(2026, 6, 12);

// One string serves twice: "Start" is the event's text and, in lower case, its kind. The clock
// text and the timestamp come from the same time, so they can't disagree.
EventRecord row(const char *kind, const QTime &time)
{
    EventRecord record;
    record.event = QString::fromLatin1(kind);
    record.event_kind = QString::fromLatin1(kind).toLower();
    record.clock_time = time.toString(QStringLiteral("HH:mm:ss"));
    record.event_timestamp_ms = QDateTime(NIGHT, time).toMSecsSinceEpoch();
    return record;
}

PlanLiveView view(const QString &curfew, const EventRecords &rows, const QTime &now)
{
    // The lengths are minutes and seconds, the same three parts as the Plan window's plan below;
    // change both together. With the curtain at 19:30, a start at 19:34 is four minutes late.
    const PlanReading reading = parse_plan_setting({QStringLiteral("Act 1|act|65:00"),
                                                    QStringLiteral("Interval|interval|15:00"),
                                                    QStringLiteral("Act 2|act|50:00")},
                                                   curfew);
    TimingOptions options;
    options.curtain_time = QTime(19, 30);
    return plan_live_view(reading, rows, options, QDateTime(NIGHT, now));
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first, so it is in place before the application object exists and is destroyed
    // last.
    corvane::test::IsolatedHome home;
    QApplication app(argc, argv);
    corvane::test::set_application_identity();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(folder);

    QWidget strips;
    strips.setObjectName(QStringLiteral("centralWidget"));
    strips.setStyleSheet(main_window_style_sheet());
    auto *layout = new QVBoxLayout(&strips);
    const EventRecords act_one{row("Start", QTime(19, 34))};
    const EventRecords interval{row("Start", QTime(19, 34)), row("Stop", QTime(20, 44))};
    // Worked from the planned lengths: the first moment is 28:17 into Act 1, which would end the
    // show at 21:44. In the second, Act 1 ran 70 minutes for 65, and a 15-minute interval from
    // 20:44 puts the end at 21:49, six minutes before the curfew. In the third the interval is
    // already 3:05 over, so 50 more minutes from 21:02:05 end at 21:52:05, past 21:50.
    const struct
    {
        QString curfew;
        EventRecords rows;
        QTime now;
    } moments[] = {{QStringLiteral("22:30"), act_one, QTime(20, 2, 17)},
                   {QStringLiteral("21:55"), interval, QTime(20, 51, 40)},
                   {QStringLiteral("21:50"), interval, QTime(21, 2, 5)}};
    for (const auto &moment : moments) {
        // The parent widget owns the strip and deletes it.
        auto *strip = new PlanStrip(&strips);
        strip->set_view(view(moment.curfew, moment.rows, moment.now));
        layout->addWidget(strip);
    }
    // Sized only after the loop, since the height hint depends on the strips added.
    strips.resize(640, strips.sizeHint().height());
    strips.show();
    QApplication::processEvents();
    const QString strip_path = folder + QStringLiteral("/plan-strip.png");
    if (!strips.grab().save(strip_path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(strip_path));
        return 1;
    }

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    ShowPlan plan;
    plan.segments = {{QStringLiteral("Act 1"), SegmentKind::act, 65 * 60},
                     {QStringLiteral("Interval"), SegmentKind::interval, 15 * 60},
                     {QStringLiteral("Act 2"), SegmentKind::act, 50 * 60}};
    plan.curfew = QTime(22, 30);
    // The window is given only the file's path, so the plan must be written before it is built.
    write_plan_settings(settings, plan);
    PlanWindow window(settings);
    // The window's own rules go last, so they win over equally specific ones from the main sheet.
    window.setStyleSheet(main_window_style_sheet() + window.styleSheet());
    window.show();
    window.table->selectRow(1);
    QApplication::processEvents();
    const QString window_path = folder + QStringLiteral("/plan-window.png");
    if (!window.grab().save(window_path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(window_path));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(strip_path), qPrintable(window_path));
    return 0;
}
