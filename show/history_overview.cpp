/*
 * Builds the whole history view as plain data in one call of make_history_overview. Each
 * performance is timed first, since its date may come from its curtain and the dates decide the
 * order. The medians follow, because the acts and intervals are then measured against them. The
 * display lines are filled newest first, and the series are read back from those lines, oldest
 * first. The local helpers turn unknown lengths and medians into empty texts or unset values
 * rather than zeros.
 */
#include "show/history_overview.h"

#include "show/clock_text.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvane {

namespace {

// Unset without a length, or when the median is missing or not finite. A half rounds away from
// zero: against a median of 3600.5, a length of 3601 gives 1 and 3600 gives -1.
std::optional<std::int64_t> off_median(const std::optional<std::int64_t> &length,
                                       const std::optional<double> &median)
{
    if (!length || !median || !std::isfinite(*median))
        return std::nullopt;
    const double difference = static_cast<double>(*length) - *median;
    // Lengths are whole seconds and medians halves at most: the rounded
    // difference always fits.
    if (!(std::fabs(difference) < 9.0e18))
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(difference));
}

// `act` decides the mark alone: an interval gets its difference from the median too, but its
// marked flag stays false.
HistoryStretch history_stretch(const TimingStretch &stretch, const std::optional<double> &median,
                               std::int64_t threshold, bool act)
{
    HistoryStretch shown;
    shown.name = stretch.name;
    shown.up = stretch.up ? stretch.up->clock_time : QString();
    shown.down = stretch.down ? stretch.down->clock_time : QString();
    shown.runs_to_end = stretch.runs_to_end;
    shown.seconds = stretch.length_seconds;
    shown.text = stretch.length_seconds
                     ? format_elapsed(static_cast<double>(*stretch.length_seconds))
                     : QString();
    shown.off_median_seconds = off_median(stretch.length_seconds, median);
    shown.marked = act && deviates_from_median(stretch.length_seconds, median, threshold);
    return shown;
}

QString seconds_text(const std::optional<std::int64_t> &seconds)
{
    return seconds ? format_elapsed(static_cast<double>(*seconds)) : QString();
}

QString median_text(const std::optional<double> &median)
{
    return median ? format_elapsed(*median) : QString();
}

} // namespace

bool HistoryPerformance::has_marked_act() const
{
    return std::any_of(acts.begin(), acts.end(),
                       [](const HistoryStretch &act) { return act.marked; });
}

QString performance_date_text(std::int64_t epoch_ms)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(epoch_ms).toLocalTime();
    return QLocale::c().toString(when.date(), QStringLiteral("ddd yyyy-MM-dd"));
}

// A curtain known by its clock text alone has no timestamp_ms and so cannot date the performance;
// the show's start is tried next.
std::int64_t performance_date_ms(const StoredPerformance &performance,
                                 const PerformanceTimings &timings)
{
    if (timings.curtain_up && timings.curtain_up->timestamp_ms)
        return *timings.curtain_up->timestamp_ms;
    if (performance.summary.started_at_ms)
        return *performance.summary.started_at_ms;
    return performance.summary.kept_at_ms;
}

QString signed_minutes_text(std::int64_t seconds)
{
    // Magnitude as unsigned, so the 64-bit minimum has one too.
    const std::uint64_t magnitude = seconds < 0
                                        ? std::uint64_t(0) - static_cast<std::uint64_t>(seconds)
                                        : static_cast<std::uint64_t>(seconds);
    // Minutes are not split into hours: 3700 gives "+61:40", and -125 gives "-2:05". Zero takes
    // the plus sign.
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 60)
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

HistoryOverview make_history_overview(const std::vector<StoredPerformance> &performances,
                                      const HistorySettings &settings,
                                      const FrontOfHouseNames &names)
{
    HistoryOverview overview;
    overview.settings = settings;
    const std::size_t count = performances.size();

    // The latest played first: by the instant each is dated by, then by
    // when kept, then by id.
    std::vector<PerformanceTimings> by_index;
    by_index.reserve(count);
    // `dated` and `performances` keep the caller's order throughout, and order[k] leads from
    // display place k to them. `timings` and overview.performances are in display order and take k
    // itself.
    std::vector<std::int64_t> dated(count);
    for (std::size_t i = 0; i < count; ++i) {
        by_index.push_back(performance_timings(performances[i].performance, settings));
        dated[i] = performance_date_ms(performances[i], by_index.back());
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, not the performances, so the caller's vector stays untouched. Where all three
    // keys are equal the caller's order holds.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const PerformanceSummary &left = performances[a].summary;
        const PerformanceSummary &right = performances[b].summary;
        if (dated[a] != dated[b])
            return dated[a] > dated[b];
        if (left.kept_at_ms != right.kept_at_ms)
            return left.kept_at_ms > right.kept_at_ms;
        return left.id > right.id;
    });
    // Moves each timing to its display place. by_index holds moved-from values afterwards and must
    // not be read again.
    std::vector<PerformanceTimings> timings;
    timings.reserve(count);
    for (const std::size_t i : order)
        timings.push_back(std::move(by_index[i]));
    // These pointers reach into `timings`, which must not grow or shrink until run_medians has
    // read them.
    std::vector<const PerformanceTimings *> compared;
    for (std::size_t k = 0; k < count; ++k) {
        if (performances[order[k]].details.in_medians())
            compared.push_back(&timings[k]);
    }
    const RunMedians medians = run_medians(compared);
    const std::int64_t threshold = settings.deviation_threshold_s;

    overview.performances.reserve(count);
    // Taken over every performance, those outside the medians included, so an act that only a
    // rehearsal reached still gets a series.
    int most_acts = 0;
    int most_intervals = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const StoredPerformance &stored = performances[order[k]];
        const PerformanceTimings &timing = timings[k];
        HistoryPerformance shown;
        shown.id = stored.summary.id;
        shown.kept_at_ms = stored.summary.kept_at_ms;
        shown.date = performance_date_text(dated[order[k]]);
        shown.curtain_up = timing.curtain_up ? timing.curtain_up->clock_time : QString();
        shown.curtain_down = timing.curtain_down ? timing.curtain_down->clock_time : QString();
        // Starts as a known zero so that the acts' hold lengths can be added; a performance
        // without acts keeps that zero.
        shown.hold_seconds = 0;
        const FrontOfHouse house = front_of_house(stored.performance.rows, names);
        shown.house_open = house.house_open ? house.house_open->clock_time : QString();
        shown.clearance = house.clearance ? house.clearance->clock_time : QString();
        shown.late_seconds = timing.late_seconds;
        shown.late_text = timing.late_seconds ? late_start_text(*timing.late_seconds) : QString();
        for (const TimingStretch &stretch : timing.stretches) {
            if (stretch.kind == TimingStretch::Kind::act) {
                shown.hold_count += static_cast<int>(stretch.holds.size());
                // One act with an unknown sum clears the total for good, as the first test then
                // fails for each later act: 60, unknown, 30 ends unset, not as 30.
                if (shown.hold_seconds && stretch.hold_seconds)
                    *shown.hold_seconds += *stretch.hold_seconds;
                else
                    shown.hold_seconds.reset();
            }
            if (stretch.kind == TimingStretch::Kind::act)
                shown.acts.push_back(
                    history_stretch(stretch, medians.act(stretch.number), threshold, true));
            else if (stretch.kind == TimingStretch::Kind::interval)
                shown.intervals.push_back(
                    history_stretch(stretch, medians.interval(stretch.number), threshold, false));
        }
        if (stored.performance.plan) {
            const TimingOptions options = timing_options(stored.performance, settings);
            shown.plan_rows =
                compare_with_plan(*stored.performance.plan, timing, options.curtain_time);
            for (const PlanComparisonRow &row : shown.plan_rows) {
                const bool interval = row.kind == PlanComparisonRow::Kind::interval;
                // Rows that are neither act nor interval have no stretch to fill. Numbers count
                // from 1: a 0 would pass the size test below and then wrap to a huge index in the
                // cast.
                if ((!interval && row.kind != PlanComparisonRow::Kind::act) || row.number < 1)
                    continue;
                auto &stretches = interval ? shown.intervals : shown.acts;
                // A planned segment that was not played, such as Act 3 of a show that ended after
                // two, stays in plan_rows but has no stretch to fill.
                if (static_cast<std::size_t>(row.number) > stretches.size())
                    continue;
                // Number n is looked up at index n - 1, which relies on the stretches of a kind
                // being pushed in number order from 1 with none left out.
                HistoryStretch &stretch = stretches[static_cast<std::size_t>(row.number - 1)];
                stretch.planned_seconds = row.planned_s;
                stretch.off_plan_seconds = row.difference_s;
            }
        }
        for (const TimingStretch &stretch : timing.stretches) {
            if (stretch.kind != TimingStretch::Kind::act)
                continue;
            for (const TimingHold &hold : stretch.holds) {
                // hold.stopped.row is the key under which the details keep a typed reason. The
                // second hold_reason call gets empty details, so no typed reason can stand in for
                // the marker's name.
                shown.holds.push_back(HistoryPerformance::Hold{
                    hold.stopped.row, stretch.number, hold.stopped.clock_time,
                    hold.resumed.clock_time, seconds_text(hold.length_seconds),
                    hold_reason(hold, stretch, stored.details),
                    hold_reason(hold, stretch, PerformanceDetails{})});
            }
        }
        shown.running_seconds = timing.running_seconds;
        shown.playing_seconds = timing.playing_seconds;
        shown.running_text = seconds_text(timing.running_seconds);
        shown.playing_text = seconds_text(timing.playing_seconds);
        shown.totals = timing.totals;
        shown.row_count = static_cast<int>(stored.performance.rows.size());
        shown.details = stored.details;
        most_acts = std::max(most_acts, timing.act_count());
        most_intervals = std::max(most_intervals, timing.interval_count());
        // `shown` is moved from here, so it must be complete by now.
        overview.performances.push_back(std::move(shown));
    }

    // The series in show order; the points oldest first.
    const auto make_series = [&](bool act, int number) {
        HistorySeries series;
        series.act = act;
        series.number = number;
        series.name =
            act ? QStringLiteral("Act %1").arg(number) : QStringLiteral("Interval %1").arg(number);
        // The same medians the stretches were measured against, so a point's difference agrees
        // with its series' median.
        series.median_seconds = act ? medians.act(number) : medians.interval(number);
        series.median_text = median_text(series.median_seconds);
        // k is compared before it is lowered, so the unsigned counter visits count - 1 down to 0
        // without wrapping. The lines stand newest first, hence walking back gives the oldest
        // first.
        for (std::size_t k = count; k-- > 0;) {
            const HistoryPerformance &shown = overview.performances[k];
            const auto &stretches = act ? shown.acts : shown.intervals;
            if (static_cast<int>(stretches.size()) < number)
                continue;
            const HistoryStretch &stretch = stretches[static_cast<std::size_t>(number - 1)];
            if (!stretch.seconds)
                continue;
            HistoryPoint point;
            // With 3 performances, k = 2 becomes 0 and k = 0 becomes 2. A performance skipped
            // above keeps its place in the run, so a series' indices may have gaps.
            point.index = static_cast<int>(count - 1 - k);
            point.id = shown.id;
            point.date = shown.date;
            point.seconds = *stretch.seconds;
            point.text = stretch.text;
            point.off_median_seconds = stretch.off_median_seconds;
            point.marked = stretch.marked;
            series.points.push_back(std::move(point));
        }
        overview.series.push_back(std::move(series));
    };
    // Acts and intervals alternate: 3 acts and 2 intervals give Act 1, Interval 1, Act 2, Interval
    // 2, Act 3. Without either, the loop does not run.
    for (int number = 1; number <= std::max(most_acts, most_intervals); ++number) {
        if (number <= most_acts)
            make_series(true, number);
        if (number <= most_intervals)
            make_series(false, number);
    }
    return overview;
}

} // namespace corvane
