/*
 * Turns a history overview into one compact JSON document and keeps the newest one ready to serve,
 * with a gzip copy and an entity tag. publish() swaps in the shared pointer and raises a sequence
 * number under the mutex. current() copies both out under the same mutex and builds the JSON after
 * releasing it, so a publisher never waits for the conversion. The body is rebuilt only when the
 * sequence number has moved, however often it is asked for.
 */
#include "web/history_json.h"

#include "web/gzip_body.h"

#include "show/clock_text.h"

#include <nlohmann/json.hpp>

#include <QRandomGenerator>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing value becomes null, which a reader can tell from a real 0.
Json optional_number(const std::optional<std::int64_t> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Acts and intervals share these fields, but runs_to_end and marked are written for acts only; an
// interval's object lacks the two keys altogether.
Json stretch_json(const HistoryStretch &stretch, bool act)
{
    Json json = Json::object();
    json["name"] = utf8(stretch.name);
    json["up"] = utf8(stretch.up);
    json["down"] = utf8(stretch.down);
    json["seconds"] = optional_number(stretch.seconds);
    json["text"] = utf8(stretch.text);
    json["off_median_s"] = optional_number(stretch.off_median_seconds);
    if (act) {
        json["runs_to_end"] = stretch.runs_to_end;
        json["marked"] = stretch.marked;
    }
    return json;
}

} // namespace

QByteArray web_history_json(const HistoryOverview &overview)
{
    // ordered_json keeps keys in the order they are first assigned, so the order of the statements
    // below is the order in the output.
    Json root = Json::object();
    root["type"] = "history";
    root["deviation_threshold_s"] = overview.settings.deviation_threshold_s;
    root["hold_threshold_s"] = overview.settings.hold_threshold_s;
    root["curtain_time"] = utf8(curtain_time_text(overview.settings.curtain_time));
    Json performances = Json::array();
    for (const HistoryPerformance &performance : overview.performances) {
        Json json = Json::object();
        json["id"] = performance.id;
        json["kept_at_ms"] = performance.kept_at_ms;
        json["date"] = utf8(performance.date);
        json["curtain_up"] = utf8(performance.curtain_up);
        json["curtain_down"] = utf8(performance.curtain_down);
        json["late_s"] = optional_number(performance.late_seconds);
        json["late_text"] = utf8(performance.late_text);
        Json acts = Json::array();
        for (const HistoryStretch &act : performance.acts)
            acts.push_back(stretch_json(act, true));
        // Moved rather than copied, as the array is finished and not used again.
        json["acts"] = std::move(acts);
        Json intervals = Json::array();
        for (const HistoryStretch &interval : performance.intervals)
            intervals.push_back(stretch_json(interval, false));
        json["intervals"] = std::move(intervals);
        // Curtain up to curtain down; null ("" as text) without an act.
        json["total_running_s"] = optional_number(performance.running_seconds);
        json["total_running_text"] = utf8(performance.running_text);
        json["total_playing_s"] = optional_number(performance.playing_seconds);
        json["total_playing_text"] = utf8(performance.playing_text);
        json["row_count"] = performance.row_count;
        json["hold_count"] = performance.hold_count;
        json["hold_s"] = optional_number(performance.hold_seconds);
        json["title"] = utf8(performance.details.title);
        json["kind"] = utf8(performance.details.kind);
        json["number"] =
            performance.details.number ? Json(*performance.details.number) : Json(nullptr);
        json["in_medians"] = performance.details.in_medians();
        performances.push_back(std::move(json));
    }
    root["performances"] = std::move(performances);
    Json all_series = Json::array();
    for (const HistorySeries &series : overview.series) {
        Json json = Json::object();
        json["name"] = utf8(series.name);
        json["kind"] = series.act ? "act" : "interval";
        json["number"] = series.number;
        json["median_s"] = series.median_seconds ? Json(*series.median_seconds) : Json(nullptr);
        json["median_text"] = utf8(series.median_text);
        Json points = Json::array();
        for (const HistoryPoint &point : series.points) {
            Json one = Json::object();
            one["index"] = point.index;
            one["id"] = point.id;
            one["date"] = utf8(point.date);
            one["seconds"] = point.seconds;
            one["text"] = utf8(point.text);
            one["off_median_s"] = optional_number(point.off_median_seconds);
            one["marked"] = point.marked;
            points.push_back(std::move(one));
        }
        json["points"] = std::move(points);
        all_series.push_back(std::move(json));
    }
    root["series"] = std::move(all_series);
    // A QString always converts to valid UTF-8; the handler only makes sure
    // dump() never throws.
    return QByteArray::fromStdString(root.dump(-1, ' ', false, Json::error_handler_t::replace));
}

HistoryFeed::HistoryFeed() : _run(QByteArray::number(QRandomGenerator::system()->generate64(), 16))
{
}

void HistoryFeed::publish(std::shared_ptr<const HistoryOverview> overview)
{
    // A null overview is dropped without raising _seq, so it neither replaces the last history nor
    // makes the feed ready.
    if (!overview)
        return;
    const std::lock_guard lock(_mutex);
    _overview = std::move(overview);
    // Raised under the same lock that guards the pointer, so current() cannot pair one overview
    // with another's number.
    ++_seq;
}

HistoryFeed::Body HistoryFeed::current()
{
    // This copy of the pointer keeps the overview alive during the conversion, even if publish()
    // replaces it meanwhile.
    std::shared_ptr<const HistoryOverview> overview;
    std::int64_t seq = 0;
    {
        const std::lock_guard lock(_mutex);
        overview = _overview;
        seq = _seq;
    }
    // _json_seq starts at -1 and _seq at 0, so the first call builds a body even before any
    // publish: an empty history with ready false. Several publishes between two calls cost one
    // conversion: if _seq went from 3 to 6, only the sixth overview is converted.
    if (seq != _json_seq) {
        _body.json = web_history_json(overview ? *overview : HistoryOverview{});
        _body.gzip = gzip_compressed(_body.json);
        // The double quotes are part of the tag's value. Run 1a2b with sequence number 3 gives
        // "history-1a2b-3", quotes included.
        _body.etag = QByteArrayLiteral("\"history-") + _run + '-' + QByteArray::number(seq) + '"';
        _body.ready = seq > 0;
        _json_seq = seq;
    }
    // QByteArray shares its data implicitly, so returning the body by value does not duplicate the
    // JSON.
    return _body;
}

} // namespace corvane
