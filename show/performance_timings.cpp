/*
 * Reads the rows of a show log in one forward pass into named stretches, then works out their
 * lengths, sums and lateness, and compares such results across performances. A row's kind gives it
 * a role, and that role together with the builder's running flag and act count decides whether it
 * opens, closes or reopens an act or is filed as a mark. Lengths have to wait until the last row
 * is read, because a later start can turn a stop into a hold. The overloads for kept performances
 * only assemble options and use the same builder. The median functions work on finished timings
 * and match acts and intervals by number.
 */
#include "show/performance_timings.h"

#include "show/clock_text.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

// What a row does to the stopwatch. Start and resume share one role, because the length of the
// gap, not the word, decides whether an act goes on or a new one begins.
enum class RowRole { opener, closer, reset, marker, other };

RowRole role_of(const EventRecord &row)
{
    // Checked before toString(), which would also turn a number into text; a kind that is not text
    // must end as other.
    if (row.event_kind.typeId() != QMetaType::QString)
        return RowRole::other;
    const QString kind = row.event_kind.toString().trimmed().toLower();
    if (kind == QLatin1String("start") || kind == QLatin1String("resume"))
        return RowRole::opener;
    if (kind == QLatin1String("stop"))
        return RowRole::closer;
    if (kind == QLatin1String("reset"))
        return RowRole::reset;
    if (kind == QLatin1String("marker"))
        return RowRole::marker;
    return RowRole::other;
}

// A numeric timestamp field as whole milliseconds; none when unset, of
// another type, or past the 64-bit range.
std::optional<std::int64_t> timestamp_of(const QVariant &field)
{
    if (!is_numeric_field(field))
        return std::nullopt;
    switch (field.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        // Truncation goes toward zero: 1500.9 becomes 1500 and -1500.9 becomes -1500.
        const double whole = std::trunc(field.toDouble());
        constexpr double limit = 9223372036854775808.0; // 2^63
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too. The upper bound is strict because 2^63 is a valid double but one past the largest
        // 64-bit integer, and casting it would be undefined.
        if (!(whole >= -limit && whole < limit))
            return std::nullopt;
        return static_cast<std::int64_t>(whole);
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort: {
        const qulonglong value = field.toULongLong();
        // A larger value would turn negative in the cast below, so it counts as no timestamp.
        if (value > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    default:
        return field.toLongLong();
    }
}

TimingPoint point_of(const EventRecords &rows, std::size_t index)
{
    const EventRecord &row = rows[index];
    return TimingPoint{index, row.clock_time, row.timer_time, timestamp_of(row.event_timestamp_ms)};
}

// The whole clock second an instant lies in (rounded down, also before the
// epoch): the one place a timing is rounded.
std::int64_t clock_second(std::int64_t epoch_ms)
{
    // Integer division rounds toward zero, so a negative remainder needs one second less: -1 gives
    // 0 - 1 = -1, while -1000 has no remainder and stays -1. 1999 gives 1.
    return epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0);
}

// Whole seconds from one point to a later one: by their timestamps' clock
// seconds when both have one (0 when the second lies before the first),
// else by their clock texts counted forward across midnight, else none.
std::optional<std::int64_t> seconds_between(const TimingPoint &from, const TimingPoint &to)
{
    // Timestamps are used only as a pair; with one missing, both ends fall back to their clock
    // texts, so the two sources are not mixed. Points at 900 ms and 2100 ms differ by 2 here,
    // though 1.2 seconds passed: each end is rounded before the subtraction, which is what lets
    // adjoining lengths add up.
    if (from.timestamp_ms && to.timestamp_ms) {
        const std::int64_t a = clock_second(*from.timestamp_ms);
        const std::int64_t b = clock_second(*to.timestamp_ms);
        // Both lie within +-2^53 or so for any instant a clock gives; as
        // doubles no pair overflows.
        return whole_seconds(static_cast<double>(b) - static_cast<double>(a));
    }
    const auto from_clock = hms_to_seconds(from.clock_time);
    const auto to_clock = hms_to_seconds(to.clock_time);
    if (!from_clock || !to_clock)
        return std::nullopt;
    // Both lie within 0 .. 2^63 - 1: reduce first, so nothing overflows.
    const std::int64_t a = *from_clock % SECONDS_PER_DAY;
    const std::int64_t b = *to_clock % SECONDS_PER_DAY;
    // The inner remainder can be negative, so a day is added before the last one. From 23:50:00
    // (85800) to 00:10:00 (600) is -85200, plus 86400 gives 1200 seconds. Equal times give 0, and
    // whole days between the two points are lost.
    return ((b - a) % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY;
}

TimingMark mark_of(const EventRecords &rows, std::size_t index, TimingMark::Kind kind)
{
    return TimingMark{kind, rows[index].event, point_of(rows, index)};
}

QString act_name(const EventRecord &opener, int number)
{
    const QString text = opener.event.trimmed();
    const QString lower = text.toLower();
    // A bare "start" or "resume" in any case counts as not renamed: " RESUME " on the second act
    // gives "Act 2". Other text is kept in its own case, without the outer spaces.
    if (text.isEmpty() || lower == QLatin1String("start") || lower == QLatin1String("resume"))
        return QStringLiteral("Act %1").arg(number);
    return text;
}

// The time of day of the curtain's up row in seconds since midnight: its
// clock text, else its timestamp in local time.
std::optional<std::int64_t> time_of_day(const TimingPoint &point)
{
    // A clock text of 24 hours or more is no time of day, so it falls through to the timestamp.
    if (const auto clock = hms_to_seconds(point.clock_time); clock && *clock < SECONDS_PER_DAY)
        return clock;
    if (point.timestamp_ms) {
        const QTime time = QDateTime::fromMSecsSinceEpoch(*point.timestamp_ms).time();
        if (time.isValid())
            return time.msecsSinceStartOfDay() / 1000;
    }
    return std::nullopt;
}

// A state machine over the rows with three states: no act yet, an act running, or stopped after an
// act. It keeps references to the rows and options, so both must outlive it, and it serves for one
// build() only, since that moves the result out.
class TimingsBuilder
{
public:
    TimingsBuilder(const EventRecords &rows, const TimingOptions &options)
        : _rows(rows), _options(options)
    {
    }

    PerformanceTimings build()
    {
        for (std::size_t i = 0; i < _rows.size(); ++i) {
            // Rows without an event cell take no part in the stretches and cannot be the first or
            // last row, yet the totals below are given the full set of rows.
            if (_rows[i].has_event_cell)
                take(i);
        }
        finish();
        _timings.totals = calculate_export_totals(_rows);
        return std::move(_timings);
    }

private:
    void take(std::size_t i)
    {
        if (!_first_row)
            _first_row = i;
        // Moves on for marks as well as starts and stops, so an act without a stop ends at the
        // last row taken, whatever its kind.
        _last_row = i;
        switch (role_of(_rows[i])) {
        case RowRole::opener:
            if (_running)
                add_mark(i, TimingMark::Kind::other); // a start while running
            else
                open_act(i);
            break;
        case RowRole::closer:
            if (_running)
                close_act(i);
            else
                add_mark(i, TimingMark::Kind::other); // a stop while stopped
            break;
        case RowRole::reset:
            // The mark must be added before the act is closed. The other way round it would land
            // among the stopped marks, and so in the next interval or after the curtain instead of
            // in the act it ended.
            add_mark(i, TimingMark::Kind::reset);
            if (_running)
                close_act(i);
            break;
        case RowRole::marker:
            add_mark(i, TimingMark::Kind::marker);
            break;
        case RowRole::other:
            add_mark(i, TimingMark::Kind::other);
            break;
        }
    }

    // Marks go to the running act, to the rows after the last act's stop
    // (which the next start makes a hold or an interval), or to the rows
    // before the curtain.
    void add_mark(std::size_t i, TimingMark::Kind kind)
    {
        // _act is a valid index here, because _running is set only once an act has been pushed.
        if (_running)
            _timings.stretches[_act].marks.push_back(mark_of(_rows, i, kind));
        else if (_act_count > 0)
            _stopped_marks.push_back(mark_of(_rows, i, kind));
        else
            _before_marks.push_back(mark_of(_rows, i, kind));
    }

    // Handles a start while the stopwatch is stopped, with three outcomes: the first act begins,
    // the latest act goes on after a hold, or an interval is recorded and a new act begins.
    void open_act(std::size_t i)
    {
        const TimingPoint up = point_of(_rows, i);
        if (_act_count == 0) {
            // Marks collected here mean a row was taken before this one, so _first_row is an
            // earlier row than the curtain's up. Without them the log begins with the act and no
            // stretch is put before it.
            if (!_before_marks.empty()) {
                TimingStretch before;
                before.kind = TimingStretch::Kind::before_curtain;
                before.name = QStringLiteral("Before curtain");
                before.up = point_of(_rows, *_first_row);
                before.down = up;
                before.length_seconds = seconds_between(*before.up, up);
                before.marks = std::move(_before_marks);
                _timings.stretches.push_back(std::move(before));
            }
            start_new_act(i, up);
            return;
        }
        // The latest act has its down point here, since close_act sets it whenever it clears
        // _running. The reference must not be used once the interval is pushed below, because
        // push_back may move the stretches.
        TimingStretch &act = _timings.stretches[_act];
        const TimingPoint stopped = *act.down;
        const auto gap = seconds_between(stopped, up);
        // Strictly less: with a threshold of 300, a gap of 299 seconds is a hold and one of 300 an
        // interval. An unknown gap is an interval too.
        if (gap && *gap < _options.hold_threshold_seconds) {
            act.holds.push_back(TimingHold{stopped, up, gap});
            // The marks made during the stop go behind the act's earlier ones, which keeps log
            // order; hold_reason later looks for its marker among them.
            act.marks.insert(act.marks.end(), _stopped_marks.begin(), _stopped_marks.end());
            _stopped_marks.clear();
            // That stop no longer ends the act. Its down point stays empty until the next
            // close_act or finish().
            act.down.reset();
            _running = true;
            return;
        }
        TimingStretch interval;
        interval.kind = TimingStretch::Kind::interval;
        interval.number = ++_interval_count;
        interval.name = QStringLiteral("Interval %1").arg(interval.number);
        interval.up = stopped;
        interval.down = up;
        interval.length_seconds = gap;
        interval.marks = std::move(_stopped_marks);
        // A moved-from vector is valid but its content is unspecified; clearing it makes sure the
        // next gap starts with no marks.
        _stopped_marks.clear();
        _timings.stretches.push_back(std::move(interval));
        start_new_act(i, up);
    }

    void start_new_act(std::size_t i, const TimingPoint &up)
    {
        TimingStretch act;
        act.kind = TimingStretch::Kind::act;
        act.number = ++_act_count;
        act.name = act_name(_rows[i], act.number);
        act.up = up;
        _timings.stretches.push_back(std::move(act));
        // Taken after the push, so it is the index of the new act and not of an interval pushed
        // just before it. An index stays right when the vector grows, where a pointer might not.
        _act = _timings.stretches.size() - 1;
        _running = true;
    }

    // Sets only the end point. The length is left to finish(), because a start soon after may
    // reopen this act.
    void close_act(std::size_t i)
    {
        _timings.stretches[_act].down = point_of(_rows, i);
        _running = false;
    }

    // Closes whatever is still open and then fills in the values that need both ends of a stretch.
    // The order matters: the clear is applied first, then the remaining open act or the rows after
    // the curtain are dealt with, and only then are lengths and sums taken.
    void finish()
    {
        if (!_first_row)
            return;
        // No start was seen, so the rows taken, stops included, were filed as marks before the
        // curtain. With a single row, up and down are the same point.
        if (_act_count == 0) {
            TimingStretch before;
            before.kind = TimingStretch::Kind::before_curtain;
            before.name = QStringLiteral("Before curtain");
            before.up = point_of(_rows, *_first_row);
            before.down = point_of(_rows, _last_row);
            before.length_seconds = seconds_between(*before.up, *before.down);
            before.marks = std::move(_before_marks);
            _timings.stretches.push_back(std::move(before));
            return;
        }
        // The stretch after the curtain goes in behind it: no reference to
        // the last act is kept past this block.
        TimingStretch &last_act = _timings.stretches[_act];
        if (_running && _options.stopped_at_ms) {
            // The clear stopped it: rows logged after the clear follow the
            // curtain.
            const std::int64_t stopped = *_options.stopped_at_ms;
            TimingPoint down{_last_row, wall_clock_text(QDateTime::fromMSecsSinceEpoch(stopped)),
                             QString(), stopped};
            // Finds the first mark strictly later than the clear; one at that very millisecond
            // stays in the act. A mark without a timestamp cannot be the split point, but it moves
            // along when it stands behind it.
            auto later = std::find_if(
                last_act.marks.begin(), last_act.marks.end(), [stopped](const TimingMark &mark) {
                    return mark.at.timestamp_ms && *mark.at.timestamp_ms > stopped;
                });
            if (later != last_act.marks.end()) {
                _stopped_marks.assign(later, last_act.marks.end());
                last_act.marks.erase(later, last_act.marks.end());
                // The end point takes the row of the first mark moved out, so it does not stand
                // behind the rows that follow the curtain. If rows 0 and 1 precede the clear and
                // row 2 is a later note, the act ends at row 2.
                down.row = _stopped_marks.front().at.row;
            }
            last_act.down = down;
            last_act.runs_to_end = true;
            last_act.ended_by_clear = true;
            // With the act now stopped, the test below passes over the still-running case, and the
            // marks moved out become the stretch after the curtain.
            _running = false;
        }
        if (_running) {
            // The last row may be the act's own start, in which case up and down are the same
            // point.
            last_act.down = point_of(_rows, _last_row);
            last_act.runs_to_end = true;
        } else if (!_stopped_marks.empty()) {
            TimingStretch after;
            after.kind = TimingStretch::Kind::after_curtain;
            after.name = QStringLiteral("After curtain");
            after.up = last_act.down;
            after.down = point_of(_rows, _last_row);
            after.length_seconds = seconds_between(*after.up, *after.down);
            after.marks = std::move(_stopped_marks);
            _timings.stretches.push_back(std::move(after));
        }

        // Each act has both ends by now: only the latest could still be open, and it was closed
        // above. An act of 3600 seconds with holds of 120 and 60 gets 180 held and 3420 playing.
        for (TimingStretch &stretch : _timings.stretches) {
            if (stretch.kind != TimingStretch::Kind::act)
                continue;
            stretch.length_seconds = seconds_between(*stretch.up, *stretch.down);
            std::optional<std::int64_t> held = 0;
            for (const TimingHold &hold : stretch.holds) {
                if (held && hold.length_seconds)
                    *held += *hold.length_seconds;
                else
                    held.reset();
            }
            stretch.hold_seconds = held;
            if (stretch.length_seconds && held)
                stretch.playing_seconds =
                    std::max<std::int64_t>(0, *stretch.length_seconds - *held);
        }
        // Searched for because a stretch before the curtain may come first. The search succeeds,
        // since the case without acts has returned above.
        const auto first_act =
            std::find_if(_timings.stretches.begin(), _timings.stretches.end(),
                         [](const TimingStretch &s) { return s.kind == TimingStretch::Kind::act; });
        _timings.curtain_up = first_act->up;
        _timings.curtain_down = _timings.stretches[_act].down;
        _timings.running_seconds = seconds_between(*_timings.curtain_up, *_timings.curtain_down);
        // One act whose playing time is unknown leaves the sum unknown for good, instead of giving
        // a total that is too low.
        std::optional<std::int64_t> playing = 0;
        for (const TimingStretch &stretch : _timings.stretches) {
            if (stretch.kind != TimingStretch::Kind::act)
                continue;
            if (playing && stretch.playing_seconds)
                *playing += *stretch.playing_seconds;
            else
                playing.reset();
        }
        _timings.playing_seconds = playing;
        if (_options.curtain_time && _options.curtain_time->isValid()) {
            if (const auto up = time_of_day(*_timings.curtain_up)) {
                const std::int64_t scheduled = _options.curtain_time->msecsSinceStartOfDay() / 1000;
                // The difference is first brought into 0 .. 86399, then values over half a day are
                // read as early. Scheduled 19:30 (70200) and up at 19:28 (70080) gives -120, then
                // 86280, then -120 again. Exactly twelve hours apart counts as late.
                std::int64_t late =
                    ((*up - scheduled) % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY;
                if (late > SECONDS_PER_DAY / 2)
                    late -= SECONDS_PER_DAY;
                _timings.late_seconds = late;
            }
        }
    }

    const EventRecords &_rows;
    const TimingOptions &_options;
    PerformanceTimings _timings;
    // Empty until a row with an event cell is taken; finish() uses that to tell an empty log.
    std::optional<std::size_t> _first_row;
    std::size_t _last_row = 0;
    bool _running = false;
    std::size_t _act = 0; // the index of the latest act in the stretches
    int _act_count = 0;
    int _interval_count = 0;
    // Marks made before the first act; used up when that act opens, or by finish() when none does.
    std::vector<TimingMark> _before_marks;
    // Marks made since the latest act stopped. The list is empty while an act runs, and the next
    // start or finish() decides which stretch gets it.
    std::vector<TimingMark> _stopped_marks;
};

// The pointer returned points into the given vector, so it holds only as long as that vector lives
// and is not changed. It is null when no stretch matches.
const TimingStretch *find_stretch(const std::vector<TimingStretch> &stretches,
                                  TimingStretch::Kind kind, int number)
{
    for (const TimingStretch &stretch : stretches) {
        if (stretch.kind == kind && stretch.number == number)
            return &stretch;
    }
    return nullptr;
}

int count_stretches(const std::vector<TimingStretch> &stretches, TimingStretch::Kind kind)
{
    return static_cast<int>(
        std::count_if(stretches.begin(), stretches.end(),
                      [kind](const TimingStretch &s) { return s.kind == kind; }));
}

std::optional<double> median_at(const std::vector<std::optional<double>> &medians, int number)
{
    // Tested before the cast, as a negative number would become a huge index. Number 1 is at index
    // 0.
    if (number < 1 || static_cast<std::size_t>(number) > medians.size())
        return std::nullopt;
    return medians[static_cast<std::size_t>(number - 1)];
}

// Gathers the known lengths of one kind by stretch number and takes the median of each group. The
// pointers in the run are followed without a check, so they must not be null.
std::vector<std::optional<double>> medians_of(const std::vector<const PerformanceTimings *> &run,
                                              TimingStretch::Kind kind)
{
    std::vector<std::vector<std::int64_t>> lengths;
    for (const PerformanceTimings *timings : run) {
        for (const TimingStretch &stretch : timings->stretches) {
            if (stretch.kind != kind || stretch.number < 1)
                continue;
            const auto place = static_cast<std::size_t>(stretch.number);
            // The place is made even when this stretch's length is unknown, so a number without
            // known lengths still has an entry, with no median. Positions therefore keep matching
            // the numbers.
            if (lengths.size() < place)
                lengths.resize(place);
            if (stretch.length_seconds)
                lengths[place - 1].push_back(*stretch.length_seconds);
        }
    }
    std::vector<std::optional<double>> medians;
    medians.reserve(lengths.size());
    for (auto &values : lengths)
        medians.push_back(median_seconds(std::move(values)));
    return medians;
}

} // namespace

int PerformanceTimings::act_count() const
{
    return count_stretches(stretches, TimingStretch::Kind::act);
}

int PerformanceTimings::interval_count() const
{
    return count_stretches(stretches, TimingStretch::Kind::interval);
}

const TimingStretch *PerformanceTimings::act(int number) const
{
    return find_stretch(stretches, TimingStretch::Kind::act, number);
}

const TimingStretch *PerformanceTimings::interval(int number) const
{
    return find_stretch(stretches, TimingStretch::Kind::interval, number);
}

// Uses the builder's own reading of the kind, so the two agree on what a marker is. It does not
// look at has_event_cell, so it can be true for a row that the timings pass over.
bool is_marker_row(const EventRecord &row)
{
    return role_of(row) == RowRole::marker;
}

PerformanceTimings performance_timings(const EventRecords &rows, const TimingOptions &options)
{
    return TimingsBuilder(rows, options).build();
}

TimingOptions timing_options(const HistorySettings &settings)
{
    // No stop moment is given, so a log whose stopwatch still runs is timed up to its last row.
    return TimingOptions{settings.hold_threshold_s, settings.curtain_time, std::nullopt};
}

TimingOptions timing_options(const KeptPerformance &performance, const HistorySettings &settings)
{
    TimingOptions options = timing_options(settings);
    // Both values are taken together from the kept schedule, so later changes to the settings do
    // not alter the timings of a performance that has one.
    if (performance.schedule) {
        options.curtain_time = performance.schedule->curtain_time;
        options.hold_threshold_seconds = performance.schedule->hold_threshold_seconds;
    }
    if (performance.stopwatch_running)
        options.stopped_at_ms = performance.kept_at_ms;
    return options;
}

PerformanceTimings performance_timings(const KeptPerformance &performance,
                                       const HistorySettings &settings)
{
    return performance_timings(performance.rows, timing_options(performance, settings));
}

QString hold_reason(const TimingHold &hold, const TimingStretch &act,
                    const PerformanceDetails &details)
{
    // A typed reason of nothing but white space counts as none, and the search goes on to the
    // markers.
    if (const auto typed = details.hold_reasons.find(hold.stopped.row);
        typed != details.hold_reasons.end() && !typed->second.trimmed().isEmpty())
        return typed->second.trimmed();
    for (const TimingMark &mark : act.marks) {
        // The bounds are strict: for a hold from row 4 to row 7, only markers at rows 5 and 6
        // count. Marks are in log order, so the first match is the earliest, and a marker without
        // a name is passed over.
        if (mark.kind == TimingMark::Kind::marker && mark.at.row > hold.stopped.row &&
            mark.at.row < hold.resumed.row && !mark.name.trimmed().isEmpty())
            return mark.name.trimmed();
    }
    return {};
}

KeptSchedule kept_schedule(const HistorySettings &settings)
{
    // Filled by position with the curtain time first, the other way round from TimingOptions;
    // swapping the members means changing this line.
    return KeptSchedule{settings.curtain_time, settings.hold_threshold_s};
}

QString late_start_text(std::int64_t late_seconds)
{
    // Division toward zero drops part minutes on both sides: 119 gives "up 1 min late", -150 gives
    // "up 2 min early", and 59 or -59 gives "up on time".
    const std::int64_t minutes = late_seconds / 60;
    if (minutes > 0)
        return QStringLiteral("up %1 min late").arg(minutes);
    if (minutes < 0)
        return QStringLiteral("up %1 min early").arg(-minutes);
    return QStringLiteral("up on time");
}

// Takes its values by copy because it sorts them.
std::optional<double> median_seconds(std::vector<std::int64_t> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return static_cast<double>(values[middle]);
    // With 60, 90, 100 and 200 the middle is 2, so this averages indexes 1 and 2 to 95. Converting
    // before adding avoids integer overflow and keeps a half second.
    return (static_cast<double>(values[middle - 1]) + static_cast<double>(values[middle])) / 2.0;
}

std::optional<double> RunMedians::act(int number) const
{
    return median_at(acts, number);
}

std::optional<double> RunMedians::interval(int number) const
{
    return median_at(intervals, number);
}

// Collects pointers into the run for the length of this call; the result holds only values and
// does not depend on the run afterwards.
RunMedians run_medians(const std::vector<PerformanceTimings> &run)
{
    std::vector<const PerformanceTimings *> all;
    all.reserve(run.size());
    for (const PerformanceTimings &timings : run)
        all.push_back(&timings);
    return run_medians(all);
}

RunMedians run_medians(const std::vector<const PerformanceTimings *> &run)
{
    return RunMedians{medians_of(run, TimingStretch::Kind::act),
                      medians_of(run, TimingStretch::Kind::interval)};
}

bool deviates_from_median(const std::optional<std::int64_t> &length_seconds,
                          const std::optional<double> &median_seconds,
                          std::int64_t threshold_seconds)
{
    if (!length_seconds || !median_seconds)
        return false;
    // Counts in both directions and strictly: with a median of 3600 and a threshold of 60, lengths
    // of 3540 and 3660 pass, while 3539 and 3661 deviate.
    return std::abs(static_cast<double>(*length_seconds) - *median_seconds) >
           static_cast<double>(threshold_seconds);
}

std::vector<int> deviating_acts(const PerformanceTimings &timings, const RunMedians &medians,
                                std::int64_t threshold_seconds)
{
    std::vector<int> numbers;
    // Acts stand in the stretches in the order they were numbered, which makes the result
    // ascending without a sort. An act without a length or a median is left out.
    for (const TimingStretch &stretch : timings.stretches) {
        if (stretch.kind == TimingStretch::Kind::act &&
            deviates_from_median(stretch.length_seconds, medians.act(stretch.number),
                                 threshold_seconds))
            numbers.push_back(stretch.number);
    }
    return numbers;
}

} // namespace corvane
