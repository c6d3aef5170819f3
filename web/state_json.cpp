/*
 * Turns a show snapshot, a stretch of its log or a wall clock reading into one-line JSON messages,
 * and answers the time request a page sends. The small helpers each build the JSON value of one
 * part of the snapshot; the message functions put these together and pass the result through
 * dumped, which makes the bytes. Nothing is kept between calls: sequence number, server time and
 * zone offset come in as arguments. Keys go out in the order they are written here, because the
 * JSON type is the ordered one.
 */
#include "web/state_json.h"

#include "show/clock_text.h"
#include "show/countdown_rules.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// A Qt text as JSON text. Lone surrogates (a hand-edited state file can hold
// them) become U+FFFD on the way to UTF-8, so the dump never throws.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Seconds as the window shows them: a negative or non-finite count is 0.
double shown_seconds(double value)
{
    // The library writes NaN and infinity as null, so without this a page could find no number
    // where it expects one.
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

QByteArray dumped(const Json &json)
{
    // Replace, not throw, should any text still be invalid UTF-8.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Json row_json(const SnapshotRow &row)
{
    // A braced list becomes an object only while each element is a pair that starts with a string;
    // any other element would turn the whole into an array.
    return Json{{"event", utf8(row.event)},
                {"clock_time", utf8(row.clock_time)},
                {"timer_time", utf8(row.timer_time)},
                {"source", utf8(row.source)},
                {"kind", utf8(row.kind)}};
}

Json optional_number(const std::optional<std::int64_t> &value)
{
    // An absent value keeps its key and is sent as null, so a page can tell it from a real 0.
    return value ? Json(*value) : Json(nullptr);
}

Json plan_json(const PlanSnapshot &plan)
{
    // Made an array from the start, so that a plan without segments gives [] and not null.
    Json segments = Json::array();
    for (const PlanSnapshotSegment &segment : plan.segments)
        segments.push_back(Json{{"name", utf8(segment.name)},
                                {"kind", utf8(segment.kind)},
                                {"planned_s", optional_number(segment.planned_s)},
                                {"actual_s", optional_number(segment.actual_s)},
                                {"difference_s", optional_number(segment.difference_s)},
                                {"current", segment.current}});
    return Json{{"segment", utf8(plan.segment)},
                {"over_s", plan.over_s},
                {"over_text", utf8(plan.over_text)},
                {"projected_down_ms", plan.projected_down_ms},
                {"projected_down_text", utf8(plan.projected_down_text)},
                {"planned_down_ms", plan.planned_down_ms},
                {"curfew_margin_s", optional_number(plan.curfew_margin_s)},
                {"curfew_text", utf8(plan.curfew_text)},
                {"curfew_level", utf8(plan.curfew_level)},
                {"segments", std::move(segments)}};
}

Json clock_json(const ClockSnapshot &clock)
{
    return Json{{"status", utf8(clock.status)},
                {"offset_ms", optional_number(clock.offset_ms)},
                {"badge", utf8(clock.badge)},
                {"source", utf8(clock.source)},
                {"level", utf8(clock.level)}};
}

} // namespace

QByteArray web_state_json(const ShowSnapshot &snapshot, std::int64_t seq, std::int64_t server_ms,
                          int utc_offset_s)
{
    // Cleaned once and used for both the number and its text below, so the two agree.
    const double timer_seconds = shown_seconds(snapshot.timer_seconds);
    Json rows = Json::array();
    for (const SnapshotRow &row : snapshot.rows)
        rows.push_back(row_json(row));
    const ScreensSnapshot &screens = snapshot.screens;
    Json countdown = nullptr;
    // An empty label means no countdown, and the key is then sent as null. Dividing by 1000.0
    // keeps the fraction: a zero_ms 1500 ms after server_ms gives 1.5 seconds, and one 1500 ms
    // before it gives -1.5.
    if (!screens.countdown_label.isEmpty()) {
        // The text and level as they stand at server_ms; the page ticks on
        // from zero_ms with the same rules.
        const CountdownView now =
            countdown_view(screens.countdown_label, (screens.zero_ms - server_ms) / 1000.0);
        Json calls = Json::array();
        for (const SnapshotCall &call : screens.calls)
            calls.push_back(Json{{"name", utf8(call.name)}, {"at_ms", call.at_ms}});
        // The thresholds travel with the message, so a page that ticks on by itself changes level
        // by the same numbers as this side.
        countdown = Json{
            {"label", utf8(screens.countdown_label)},
            {"zero_ms", screens.zero_ms},
            {"hide_after_ms", screens.hide_after_ms ? Json(*screens.hide_after_ms) : Json(nullptr)},
            {"text", utf8(now.text)},
            {"level", utf8(countdown_level_name(now.level))},
            {"warning_s", COUNTDOWN_WARNING_S},
            {"danger_s", COUNTDOWN_DANGER_S},
            {"call_shown_s", CALL_SHOWN_S},
            {"calls", std::move(calls)}};
    }
    Json state{
        {"type", "state"},
        {"seq", seq},
        {"server_ms", server_ms},
        {"utc_offset_s", utc_offset_s},
        {"running", snapshot.running},
        {"timer_seconds", timer_seconds},
        {"at_ms", snapshot.at_ms},
        {"timer_text", utf8(format_elapsed(timer_seconds))},
        {"state_text", snapshot.running ? "RUNNING" : "STOPPED"},
        {"row_count", snapshot.row_count},
        {"rows", std::move(rows)},
        {"totals",
         Json{{"running_seconds", snapshot.totals.running_seconds},
              {"playing_seconds", snapshot.totals.playing_seconds},
              {"running_text",
               utf8(format_elapsed(static_cast<double>(snapshot.totals.running_seconds)))},
              {"playing_text",
               utf8(format_elapsed(static_cast<double>(snapshot.totals.playing_seconds)))},
              {"live",
               snapshot.live_totals
                   ? Json{{"running_seconds", shown_seconds(snapshot.live_totals->running_seconds)},
                          {"playing_seconds", shown_seconds(snapshot.live_totals->playing_seconds)}}
                   : Json(nullptr)}}},
        {"screens", Json{{"message", utf8(screens.message)},
                         {"blackout", screens.blackout},
                         {"countdown", std::move(countdown)}}}};
    // Absent without a plan in force, or without a clock check.
    if (snapshot.plan)
        state["plan"] = plan_json(*snapshot.plan);
    // Assigning a new key appends it, so plan and clock come last, unlike countdown and live,
    // whose keys are always there.
    if (snapshot.clock)
        state["clock"] = clock_json(*snapshot.clock);
    return dumped(state);
}

QByteArray web_log_json(const std::vector<SnapshotRow> &log, std::size_t from, bool replace,
                        std::size_t limit, std::size_t byte_limit)
{
    const std::size_t count = log.size();
    // With 500 rows, a limit of 200 and from 100, the start becomes max(100, 500 - 200) = 300; a
    // from of 900 becomes 500 and sends no rows. The inner min keeps the unsigned subtraction from
    // wrapping when the limit exceeds the count.
    from = std::max(std::min(from, count), count - std::min(count, limit));
    // The newest rows first, while their texts fit (each counted at its
    // UTF-16 length and the names around it).
    std::size_t first = count;
    std::size_t bytes = 0;
    // Here row is one past the row looked at, so the unsigned counter can stop at 0 without going
    // below it.
    for (std::size_t row = count; row > from; --row) {
        const SnapshotRow &shown = log[row - 1];
        bytes += 96 + static_cast<std::size_t>(shown.event.size() + shown.clock_time.size() +
                                               shown.timer_time.size() + shown.source.size() +
                                               shown.kind.size());
        // For the newest row first still equals count, so it passes whatever its size. With rows
        // of 120 bytes and a limit of 300, the third makes 360 and two are sent.
        if (bytes > byte_limit && first < count)
            break;
        first = row - 1;
    }
    from = first;
    Json rows = Json::array();
    for (std::size_t row = from; row < count; ++row)
        rows.push_back(row_json(log[row]));
    // The count is that of the whole log, so from plus the number of rows sent equals it.
    return dumped(Json{{"type", "log"},
                       {"replace", replace},
                       {"from", from},
                       {"count", count},
                       {"rows", std::move(rows)}});
}

QByteArray web_heartbeat_json(std::int64_t server_ms)
{
    return dumped(Json{{"type", "heartbeat"}, {"server_ms", server_ms}});
}

std::optional<QByteArray> web_time_reply(QByteArrayView message, std::int64_t server_ms)
{
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so leaves at the next check.
    const Json request = Json::parse(message.begin(), message.end(), nullptr, false);
    if (!request.is_object())
        return std::nullopt;
    const auto type = request.find("type");
    const auto client = request.find("client_ms");
    // The order matters: the end check comes before the iterator is used, and the string check
    // before get, which throws on another type.
    if (type == request.end() || !type->is_string() || type->get<std::string>() != "time" ||
        client == request.end() || !client->is_number())
        return std::nullopt;
    // The null holds the place of client_ms between the other keys until the number is put in
    // below.
    Json reply{{"type", "time"}, {"client_ms", nullptr}, {"server_ms", server_ms}};
    if (client->is_number_float()) {
        const double value = client->get<double>();
        if (!std::isfinite(value))
            return std::nullopt;
        reply["client_ms"] = value;
    } else {
        // Integers are echoed as they came, in their own type (signed or
        // unsigned 64-bit).
        reply["client_ms"] = *client;
    }
    return dumped(reply);
}

int utc_offset_seconds(std::int64_t epoch_ms)
{
    // The offset is that of the given instant, so it follows daylight saving time; east of UTC is
    // positive, 7200 for two hours ahead.
    return QDateTime::fromMSecsSinceEpoch(epoch_ms).offsetFromUtc();
}

} // namespace corvane
