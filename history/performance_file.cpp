/*
 * Turns a kept performance into JSON text and back, and does the same separately for its details,
 * its plan, its clock record and a single hidden value. On the way out, builders fill an ordered
 * JSON value that is dumped with bad UTF-8 replaced; on the way in, the text is parsed, checked
 * and copied into a fresh struct. Parse errors end in an empty, null or problem result and do not
 * reach the caller as exceptions. The full file is strict about its core fields and gives a reason
 * when one is wrong, while the optional sections and the details drop what they cannot use and
 * keep the rest.
 */
#include "history/performance_file.h"

#include <nlohmann/json.hpp>

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// Compared for equality on reading, so raising it makes read_performance_file refuse the files
// already written unless the old number is accepted there too.
constexpr int FILE_VERSION = 1;
const char *const FORMAT_KEY = "corvane_kept_performance";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Throws when the value is not a string, so callers check the type first or go through member().
QString text_of(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The same rules the state file writes a hidden field by, so a value read
// back writes the same text there.
Json to_json(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return static_cast<std::uint64_t>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return utf8(*static_cast<const QString *>(value.constData()));
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString &item : value.toStringList())
            list.push_back(utf8(item));
        return list;
    }
    // Recurses, so nested lists and maps follow the same rules at each depth. A QStringList and a
    // list of strings give the same JSON, and both come back as a QVariantList.
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(to_json(item));
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash has no fixed order and the JSON object keeps the order of insertion, so the
        // entries pass through a sorted map first. Equal values then give equal text.
        QVariantMap sorted;
        if (value.typeId() == QMetaType::QVariantMap) {
            sorted = value.toMap();
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
        }
        Json object = Json::object();
        for (auto it = sorted.cbegin(); it != sorted.cend(); ++it)
            object[utf8(it.key())] = to_json(it.value());
        return object;
    }
    // Any other type is stored as its text and comes back as a string, not as its own type; one
    // without a text form becomes null.
    default:
        if (value.canConvert<QString>())
            return utf8(value.toString());
        return nullptr;
    }
}

// As a loaded state file gives a kept value its type.
QVariant from_json(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return text_of(value);
    case Json::value_t::number_integer:
        return QVariant::fromValue(static_cast<qint64>(value.get<std::int64_t>()));
    // The parser gives non-negative integers this type, so a plain 5 arrives here and not in the
    // case above. It becomes a qint64 like a negative number would; only values above
    // 9223372036854775807 stay quint64.
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue(static_cast<qint64>(n));
        return QVariant::fromValue(static_cast<quint64>(n));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::array: {
        QVariantList list;
        for (const Json &item : value)
            list.append(from_json(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), from_json(it.value()));
        return map;
    }
    // A JSON null becomes a QVariant that is valid but holds nullptr. That keeps it apart from an
    // unset field: row_json writes it as null again instead of leaving the member out.
    default:
        return QVariant::fromValue(nullptr);
    }
}

// Paired by index with EVENT_HIDDEN_FIELDS, for writing and reading alike. Both lists must stay in
// the same order, and a changed name here makes the values in existing files go unread.
constexpr const char *HIDDEN_NAMES[] = {
    "marker_id",    "event_kind", "event_timestamp_ms", "timer_seconds", "total_playing_seconds",
    "event_source", "external_id"};
// Catches an entry added to only one of the lists. It compares the counts alone; two swapped names
// would still compile and put values into each other's fields.
static_assert(std::size(HIDDEN_NAMES) == EVENT_HIDDEN_FIELDS.size());

Json row_json(const EventRecord &row)
{
    Json object = Json::object();
    object["event"] = utf8(row.event);
    object["clock_time"] = utf8(row.clock_time);
    object["timer_time"] = utf8(row.timer_time);
    for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i) {
        const QVariant &value = row.*EVENT_HIDDEN_FIELDS[i];
        if (value.isValid()) // an unset field is a missing member
            object[HIDDEN_NAMES[i]] = to_json(value);
    }
    return object;
}

// Returns a reference into `object`, which must outlive it. The type has to match exactly, which
// suits strings, booleans and arrays but not numbers, as the parser splits those into three types.
// The exception's text becomes the problem that read_performance_file reports.
const Json &member(const Json &object, const char *key, Json::value_t type)
{
    const auto it = object.find(key);
    if (it == object.end() || it->type() != type)
        throw std::runtime_error(std::string("no ") + key);
    return *it;
}

// Takes any of the JSON number types: 5 is parsed as unsigned, -5 as integer and 5.0 as float. A
// caller that needs a whole number has to check for that itself.
const Json &number_member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        throw std::runtime_error(std::string("no number ") + key);
    return *it;
}

// The three texts are required and throw when missing or of another type; the hidden fields are
// optional.
EventRecord read_row(const Json &object)
{
    if (!object.is_object())
        throw std::runtime_error("a row that is not an object");
    EventRecord row;
    row.event = text_of(member(object, "event", Json::value_t::string));
    row.clock_time = text_of(member(object, "clock_time", Json::value_t::string));
    row.timer_time = text_of(member(object, "timer_time", Json::value_t::string));
    // A missing member leaves the field as EventRecord made it, while a null member sets it to a
    // null value, mirroring what row_json leaves out and writes.
    for (std::size_t i = 0; i < EVENT_HIDDEN_FIELDS.size(); ++i) {
        if (const auto it = object.find(HIDDEN_NAMES[i]); it != object.end())
            row.*EVENT_HIDDEN_FIELDS[i] = from_json(*it);
    }
    return row;
}

// Builds both the "plan" member of a performance file and the text of kept_plan_json, so a change
// of shape here affects both and has to be matched in plan_from.
Json plan_json(const KeptPlan &plan)
{
    Json root = Json::object();
    Json segments = Json::array();
    for (const KeptPlanSegment &segment : plan.segments) {
        Json item = Json::object();
        item["name"] = utf8(segment.name);
        item["kind"] = segment.interval ? "interval" : "act";
        item["planned_s"] = segment.planned_s;
        segments.push_back(std::move(item));
    }
    root["segments"] = std::move(segments);
    // Kept to the minute: a curfew of 22:30:45 is written as "22:30". A missing or invalid one is
    // written as null, which plan_from reads as no curfew.
    root["curfew"] = plan.curfew && plan.curfew->isValid()
                         ? Json(utf8(plan.curfew->toString(QStringLiteral("HH:mm"))))
                         : Json(nullptr);
    return root;
}

// None only when the JSON is not an object. An object without usable segments still gives a plan,
// just an empty one, so having a plan does not mean having segments.
std::optional<KeptPlan> plan_from(const Json &root)
{
    if (!root.is_object())
        return std::nullopt;
    KeptPlan plan;
    if (const auto it = root.find("segments"); it != root.end() && it->is_array()) {
        for (const Json &item : *it) {
            if (!item.is_object())
                continue;
            const auto name = item.find("name");
            const auto kind = item.find("kind");
            const auto planned = item.find("planned_s");
            // A segment with a missing or mistyped part is skipped and the others keep their
            // order. The end() tests must come before each dereference. A planned time of 600.0
            // counts as mistyped, since it is parsed as a float.
            if (name == item.end() || !name->is_string() || kind == item.end() ||
                !kind->is_string() || planned == item.end() || !planned->is_number_integer())
                continue;
            const std::string kind_text = kind->get<std::string>();
            // An unknown kind is skipped here; otherwise the comparison below would turn it into
            // an act.
            if (kind_text != "act" && kind_text != "interval")
                continue;
            plan.segments.push_back(KeptPlanSegment{text_of(*name), kind_text == "interval",
                                                    planned->get<std::int64_t>()});
        }
    }
    if (const auto it = root.find("curfew"); it != root.end() && it->is_string()) {
        const QTime curfew = QTime::fromString(text_of(*it), QStringLiteral("HH:mm"));
        if (curfew.isValid())
            plan.curfew = curfew;
    }
    return plan;
}

Json clock_json(const KeptClockRecord &record)
{
    Json root = Json::object();
    root["servers"] = utf8(record.servers);
    Json answered = Json::array();
    for (const QString &server : record.answered)
        answered.push_back(utf8(server));
    root["answered"] = std::move(answered);
    root["interval_s"] = record.interval_s;
    // JSON has no NaN or infinity, so an offset that is not finite is stored as null and reads
    // back as not set.
    root["max_abs_offset_ms"] = record.max_abs_offset_ms && std::isfinite(*record.max_abs_offset_ms)
                                    ? Json(*record.max_abs_offset_ms)
                                    : Json(nullptr);
    root["server_checks"] = record.server_checks;
    root["system_checks"] = record.system_checks;
    root["unchecked_ms"] = record.unchecked_ms;
    return root;
}

// As tolerant as plan_from: only a value that is not an object gives none, and each unusable
// member falls back to a default.
std::optional<KeptClockRecord> clock_from(const Json &root)
{
    if (!root.is_object())
        return std::nullopt;
    KeptClockRecord record;
    // A missing or non-integer member gives `otherwise`, while an integer out of range is moved to
    // the nearest limit. For interval_s, "90" in quotes gives 60, 0 gives 1 and 100000 gives
    // 86400. The limits also keep the casts to int below from overflowing.
    const auto integer = [&root](const char *name, std::int64_t low, std::int64_t high,
                                 std::int64_t otherwise) {
        const auto it = root.find(name);
        if (it == root.end() || !it->is_number_integer())
            return otherwise;
        return std::clamp(it->get<std::int64_t>(), low, high);
    };
    if (const auto it = root.find("servers"); it != root.end() && it->is_string())
        record.servers = text_of(*it);
    if (const auto it = root.find("answered"); it != root.end() && it->is_array()) {
        for (const Json &server : *it) {
            if (server.is_string())
                record.answered << text_of(server);
        }
    }
    record.interval_s = static_cast<int>(integer("interval_s", 1, 86400, 60));
    if (const auto it = root.find("max_abs_offset_ms"); it != root.end() && it->is_number()) {
        const double offset = it->get<double>();
        // The field is a magnitude, so a sign in the text is dropped: -12.5 is read as 12.5.
        if (std::isfinite(offset))
            record.max_abs_offset_ms = std::abs(offset);
    }
    record.server_checks =
        static_cast<int>(integer("server_checks", 0, std::numeric_limits<int>::max(), 0));
    record.system_checks =
        static_cast<int>(integer("system_checks", 0, std::numeric_limits<int>::max(), 0));
    record.unchecked_ms = integer("unchecked_ms", 0, std::numeric_limits<std::int64_t>::max(), 0);
    return record;
}

// Compact text on a single line. With the replace handler a string of invalid UTF-8 gets
// substitute characters; the default handler would throw out of the dump.
QByteArray dumped(const Json &json)
{
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// None for text that does not parse, empty text included. A parsed JSON null is still a value here
// and is turned away later by plan_from or clock_from.
std::optional<Json> parsed(const QByteArray &json)
{
    try {
        return Json::parse(json.constBegin(), json.constEnd());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

// Members are written in a fixed order, so the same performance gives the same bytes. Schedule,
// plan and clock are left out when not set, and the reader takes their absence as not set.
QByteArray performance_file_text(const KeptPerformance &performance)
{
    Json root = Json::object();
    root[FORMAT_KEY] = FILE_VERSION;
    root["key"] = utf8(performance.key);
    root["kept_at_ms"] = performance.kept_at_ms;
    root["kept_by"] = utf8(performance.kept_by);
    // A NaN or infinity would be dumped as null, and number_member would then refuse the whole
    // file on reading; 0.0 keeps it readable.
    root["accumulated_seconds"] =
        std::isfinite(performance.accumulated_seconds) ? performance.accumulated_seconds : 0.0;
    root["total_playing_seconds"] =
        std::isfinite(performance.total_playing_seconds) ? performance.total_playing_seconds : 0.0;
    root["started_since_reset"] = performance.started_since_reset;
    Json ids = Json::array();
    for (const std::int64_t id : performance.used_marker_ids)
        ids.push_back(id);
    root["used_marker_ids"] = std::move(ids);
    root["stopwatch_running"] = performance.stopwatch_running;
    if (performance.schedule) {
        Json schedule = Json::object();
        // Milliseconds since midnight, so 19:30 is stored as 70200000; null when there is no valid
        // time.
        schedule["curtain_time_ms"] =
            performance.schedule->curtain_time && performance.schedule->curtain_time->isValid()
                ? Json(performance.schedule->curtain_time->msecsSinceStartOfDay())
                : Json(nullptr);
        schedule["hold_threshold_s"] = performance.schedule->hold_threshold_seconds;
        root["schedule"] = std::move(schedule);
    }
    if (performance.plan)
        root["plan"] = plan_json(*performance.plan);
    if (performance.clock)
        root["clock"] = clock_json(*performance.clock);
    Json rows = Json::array();
    for (const EventRecord &row : performance.rows) {
        // Rows without an event cell are not stored, so a row's position after reading can be
        // lower than it was in the performance that was written.
        if (row.has_event_cell)
            rows.push_back(row_json(row));
    }
    root["rows"] = std::move(rows);
    const std::string text = root.dump(1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives either a performance and an empty problem, or no performance and the reason. Exceptions
// from the parser and from the member helpers are all caught at the end, so a file is never half
// taken in.
PerformanceFileRead read_performance_file(const QByteArray &bytes)
{
    try {
        const Json root = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!root.is_object())
            return {std::nullopt, QStringLiteral("not a kept performance")};
        const Json &version = number_member(root, FORMAT_KEY);
        // The version must be the integer 1; a later version is refused whole instead of being
        // read in part.
        if (!version.is_number_integer() || version.get<std::int64_t>() != FILE_VERSION)
            return {std::nullopt, QStringLiteral("a kept performance of an unknown version")};
        KeptPerformance performance;
        performance.key = text_of(member(root, "key", Json::value_t::string));
        // The key is how the history recognises a performance it already keeps, so a file without
        // one cannot be taken in.
        if (performance.key.isEmpty())
            return {std::nullopt, QStringLiteral("a kept performance without a key")};
        const Json &kept_at = number_member(root, "kept_at_ms");
        // number_member lets a float through, so 1000.0 or 1e3 passes it and is refused here.
        if (!kept_at.is_number_integer())
            return {std::nullopt, QStringLiteral("a kept performance without its time")};
        performance.kept_at_ms = kept_at.get<std::int64_t>();
        performance.kept_by = text_of(member(root, "kept_by", Json::value_t::string));
        performance.accumulated_seconds = number_member(root, "accumulated_seconds").get<double>();
        performance.total_playing_seconds =
            number_member(root, "total_playing_seconds").get<double>();
        performance.started_since_reset =
            member(root, "started_since_reset", Json::value_t::boolean).get<bool>();
        for (const Json &id : member(root, "used_marker_ids", Json::value_t::array)) {
            if (id.is_number_integer())
                performance.used_marker_ids.insert(id.get<std::int64_t>());
        }
        // Written since schedules are kept with a performance; a file
        // without them reads as a performance kept before.
        if (const auto it = root.find("stopwatch_running"); it != root.end() && it->is_boolean())
            performance.stopwatch_running = it->get<bool>();
        if (const auto it = root.find("schedule"); it != root.end() && it->is_object()) {
            KeptSchedule schedule;
            if (const auto at = it->find("curtain_time_ms");
                at != it->end() && at->is_number_integer()) {
                // The clamp makes the cast to int safe without turning a bad value into a good
                // one: both limits lie just outside a day, so 90000000 becomes 86400000, which is
                // no valid QTime, and the curtain time stays unset. A bare cast could wrap a huge
                // number round into a plausible time.
                const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(
                    std::clamp<std::int64_t>(at->get<std::int64_t>(), -1, 86400000)));
                if (time.isValid())
                    schedule.curtain_time = time;
            }
            if (const auto hold = it->find("hold_threshold_s");
                hold != it->end() && hold->is_number_integer())
                schedule.hold_threshold_seconds = hold->get<std::int64_t>();
            // Set even when neither value above was usable, so a schedule object in the file
            // always gives a schedule, with defaults where needed.
            performance.schedule = schedule;
        }
        if (const auto it = root.find("plan"); it != root.end())
            performance.plan = plan_from(*it);
        if (const auto it = root.find("clock"); it != root.end())
            performance.clock = clock_from(*it);
        // Strict, unlike the plan's segments: one unreadable row throws and the whole file is
        // refused, so no performance comes back with rows silently missing.
        for (const Json &row : member(root, "rows", Json::value_t::array))
            performance.rows.push_back(read_row(row));
        return {std::move(performance), {}};
    } catch (const std::exception &error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    }
}

// Writes only what is set: empty texts, empty maps and false flags are left out, so untouched
// details give "{}".
QByteArray performance_details_json(const PerformanceDetails &details)
{
    Json root = Json::object();
    const auto text = [&root](const char *name, const QString &value) {
        if (!value.isEmpty())
            root[name] = utf8(value);
    };
    text("title", details.title);
    text("venue", details.venue);
    // Tested for being set, not for its value, so a number of 0 is written.
    if (details.number)
        root["number"] = *details.number;
    text("kind", details.kind);
    text("notes", details.notes);
    if (!details.act_notes.empty()) {
        Json notes = Json::object();
        // JSON keys are strings, so act 2 is stored under "2"; the reader turns the keys back into
        // numbers.
        for (const auto &[act, note] : details.act_notes)
            notes[std::to_string(act)] = utf8(note);
        root["act_notes"] = std::move(notes);
    }
    if (!details.hold_reasons.empty()) {
        Json reasons = Json::object();
        for (const auto &[row, reason] : details.hold_reasons)
            reasons[std::to_string(row)] = utf8(reason);
        root["hold_reasons"] = std::move(reasons);
    }
    if (details.rehearsal)
        root["rehearsal"] = true;
    if (details.left_out_of_medians)
        root["left_out_of_medians"] = true;
    const std::string dumped = root.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

// Has no way to report failure: text that is empty, damaged or not an object gives default
// details, the same as details never filled in. Members are read one by one, so a bad one costs
// only itself.
PerformanceDetails performance_details_from_json(const QByteArray &json)
{
    PerformanceDetails details;
    Json root;
    try {
        root = Json::parse(json.constBegin(), json.constEnd());
    } catch (const std::exception &) {
        return details;
    }
    if (!root.is_object())
        return details;
    const auto text = [&root](const char *name) {
        const auto it = root.find(name);
        return it != root.end() && it->is_string() ? text_of(*it) : QString();
    };
    details.title = text("title");
    details.venue = text("venue");
    if (const auto it = root.find("number"); it != root.end() && it->is_number_integer()) {
        const auto number = it->get<std::int64_t>();
        // A number that does not fit an int, such as 3000000000, is dropped, as the cast would
        // change it into another number.
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            details.number = static_cast<int>(number);
    }
    details.kind = text("kind");
    details.notes = text("notes");
    // Reads either map of numbered texts, taking the key type from the map passed in. Entries
    // whose key is not a whole number from 0 to the largest int are skipped, such as "-1" or
    // "two", and so are values that are not strings. Keys that mean the same number, such as "2"
    // and "02", share one entry and the later one wins.
    const auto numbered = [&root](const char *name, auto &out) {
        const auto it = root.find(name);
        if (it == root.end() || !it->is_object())
            return;
        for (const auto &[key, value] : it->items()) {
            if (!value.is_string())
                continue;
            bool ok = false;
            const qlonglong number = QString::fromStdString(key).toLongLong(&ok);
            if (ok && number >= 0 && number <= std::numeric_limits<int>::max())
                out[static_cast<typename std::decay_t<decltype(out)>::key_type>(number)] =
                    text_of(value);
        }
    };
    numbered("act_notes", details.act_notes);
    numbered("hold_reasons", details.hold_reasons);
    if (const auto it = root.find("rehearsal"); it != root.end() && it->is_boolean())
        details.rehearsal = it->get<bool>();
    if (const auto it = root.find("left_out_of_medians"); it != root.end() && it->is_boolean())
        details.left_out_of_medians = it->get<bool>();
    return details;
}

// The same JSON as the "plan" member of a performance file, but on one line.
QByteArray kept_plan_json(const KeptPlan &plan)
{
    return dumped(plan_json(plan));
}

// Text that does not parse and JSON that is not an object both give none, so the caller cannot
// tell them apart.
std::optional<KeptPlan> kept_plan_from_json(const QByteArray &json)
{
    const std::optional<Json> root = parsed(json);
    return root ? plan_from(*root) : std::nullopt;
}

QByteArray kept_clock_json(const KeptClockRecord &record)
{
    return dumped(clock_json(record));
}

// Values out of range are pulled in by clock_from, so a record written and read again can differ
// from the first, for example when its interval_s was 0.
std::optional<KeptClockRecord> kept_clock_from_json(const QByteArray &json)
{
    const std::optional<Json> root = parsed(json);
    return root ? clock_from(*root) : std::nullopt;
}

// An unset value and a null one both give "null". Where the difference matters, the caller has to
// keep it by other means, as row_json does by leaving the member out.
QByteArray hidden_value_json(const QVariant &value)
{
    const std::string text = to_json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Unreadable text gives the same null value as a stored null. The result is always a valid
// QVariant, so isValid() does not show whether the text could be read.
QVariant hidden_value_from_json(const QByteArray &json)
{
    try {
        return from_json(Json::parse(json.constBegin(), json.constEnd()));
    } catch (const std::exception &) {
        return QVariant::fromValue(nullptr);
    }
}

} // namespace corvane
