/*
 * Writes and reads the link's JSON messages and does the arithmetic behind them, with no socket or
 * timer of its own. For the main, link_change_messages() compares two snapshots and writes one
 * change or the whole show. For the backup, read_link_message() turns bytes into a message,
 * check_link_message() judges it against the cursor, and advance_link_cursor() moves the cursor
 * once it is applied; both ends must count `seq` alike for this to work. Pairing runs hello, auth,
 * welcome, each proof covering both challenges. ClockOffset and LinkClocks estimate the main's
 * clocks from recent samples. Input that cannot be read comes back as an empty optional or an
 * error text.
 */
#include "tracking/link_protocol.h"

#include "base/tracking_settings.h"
#include "show/state_document.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Nesting deeper than this is no message of the link (and parsing it would
// recurse without bound).
constexpr int MAX_LINK_DEPTH = 32;

// Returns a reference, so a snapshot without `full` needs an empty vector that outlives the call.
// Such a snapshot counts as a show with no rows.
const std::vector<std::string> &rows_of(const ShowSnapshot &snapshot)
{
    static const std::vector<std::string> none;
    return snapshot.full ? snapshot.full->row_texts : none;
}

const std::set<std::int64_t> &markers_of(const ShowSnapshot &snapshot)
{
    static const std::set<std::int64_t> none;
    return snapshot.full ? snapshot.full->used_marker_ids : none;
}

OrderedJson stopwatch_json(const ShowSnapshot &snapshot, std::int64_t mono_offset_ms)
{
    const StopwatchAnchors &a = snapshot.anchors;
    OrderedJson out = OrderedJson::object();
    out["running"] = a.running;
    out["accumulated_seconds"] = a.accumulated_seconds;
    out["total_playing_seconds"] = a.total_playing_seconds;
    out["started_since_reset"] = a.started_since_reset;
    out["segment_seconds"] = a.segment_seconds;
    out["at_ms"] = snapshot.at_ms;
    // The offset is the main's monotonic clock minus its wall clock, so both members name the same
    // instant: at_ms 50000 with an offset of -42000 gives at_mono_ms 8000.
    out["at_mono_ms"] = snapshot.at_ms + mono_offset_ms;
    return out;
}

OrderedJson id_array(const std::set<std::int64_t> &ids)
{
    OrderedJson out = OrderedJson::array();
    for (const std::int64_t id : ids)
        out.push_back(id);
    return out;
}

// The message's head as a JSON text without its closing brace, so that the
// rows, already in their written form, can follow.
std::string open_message(const OrderedJson &head)
{
    std::string text = head.dump();
    text.pop_back(); // the closing brace
    return text;
}

std::string with_events(const OrderedJson &head, std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last)
{
    std::string text = open_message(head);
    // A head without members leaves only "{", after which a comma would be invalid JSON.
    text += text.size() > 1 ? ",\"events\":[" : "\"events\":[";
    for (auto it = first; it != last; ++it) {
        if (it != first)
            text += ',';
        // Rows are pasted in unparsed, so each text must already be one complete JSON object; a
        // broken row would spoil the whole message.
        text += *it;
    }
    text += "]}";
    return text;
}

OrderedJson message_head(const char *type, std::int64_t seq, std::int64_t main_ms)
{
    OrderedJson head = OrderedJson::object();
    head["type"] = type;
    head["seq"] = seq;
    head["main_ms"] = main_ms;
    return head;
}

// Deeper nesting than the link ever uses, scanned outside strings.
bool too_deep(const QByteArray &bytes)
{
    int depth = 0;
    bool in_string = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            // Skips the escaped character, so that the quote in \" does not end the string and
            // brackets after it are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_LINK_DEPTH)
                return true;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets may take the depth below zero. That hides nothing from the
            // limit, as the parser stops at the first unmatched bracket and never reaches what
            // follows.
            --depth;
        }
    }
    return false;
}

std::optional<std::int64_t> integer_member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // The parser stores non-negative integers as unsigned, so values up to 2^64 - 1 get here. One
    // above the signed maximum, such as 9223372036854775808, is refused instead of wrapping to a
    // negative number. A float such as 3.0 was already refused above.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
}

std::optional<double> seconds_member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // Takes integers as well as floats: 5 and 5.0 are both five seconds.
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // Seconds beyond a century are no stopwatch's.
    if (!std::isfinite(value) || value < 0.0 || value > 1e10)
        return std::nullopt;
    return value;
}

std::optional<bool> bool_member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// A missing member is an empty set, since the writers leave out empty lists of changes; nullopt
// means the member is there but malformed. Duplicate numbers collapse into one.
std::optional<std::set<std::int64_t>> id_member(const Json &object, const char *key)
{
    std::set<std::int64_t> ids;
    const auto it = object.find(key);
    if (it == object.end())
        return ids;
    if (!it->is_array())
        return std::nullopt;
    for (const Json &item : *it) {
        // Marker numbers are positive and fit 64 signed bits.
        if (!item.is_number_integer())
            return std::nullopt;
        if (item.is_number_unsigned() &&
            item.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        const auto id = item.get<std::int64_t>();
        if (id < 1)
            return std::nullopt;
        ids.insert(id);
    }
    return ids;
}

std::optional<LinkStopwatch> read_stopwatch(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto running = bool_member(value, "running");
    const auto accumulated = seconds_member(value, "accumulated_seconds");
    const auto playing = seconds_member(value, "total_playing_seconds");
    const auto started = bool_member(value, "started_since_reset");
    const auto segment = seconds_member(value, "segment_seconds");
    const auto at = integer_member(value, "at_ms");
    if (!running || !accumulated || !playing || !started || !segment || !at)
        return std::nullopt;
    LinkStopwatch out;
    // A stopped stopwatch has no running segment, so whatever was sent for it is replaced by 0.
    out.anchors =
        StopwatchAnchors{*running, *accumulated, *playing, *started, *running ? *segment : 0.0};
    out.at_ms = *at;
    // This member may be missing, and local_stopwatch() then goes by the wall clocks. If it is
    // present but no integer, the whole stopwatch is refused.
    if (value.contains("at_mono_ms")) {
        out.at_mono_ms = integer_member(value, "at_mono_ms");
        if (!out.at_mono_ms)
            return std::nullopt;
    }
    return out;
}

// The error is worded to follow "the main sent ", which LinkClient puts before it.
LinkReadResult failure(const QString &error)
{
    return LinkReadResult{std::nullopt, error};
}

} // namespace

std::string link_show_message(std::int64_t seq, const ShowSnapshot &show, std::int64_t main_ms,
                              std::int64_t mono_offset_ms)
{
    OrderedJson head = message_head("show", seq, main_ms);
    head["stopwatch"] = stopwatch_json(show, mono_offset_ms);
    head["used_marker_ids"] = id_array(markers_of(show));
    const auto &rows = rows_of(show);
    return with_events(head, rows.begin(), rows.end());
}

// Returns no message or exactly one. `seq` is the last number sent: it goes up by one with a
// message and stays when nothing changed. `before` must be the state the backup already holds, as
// rows are compared by their written text and the change only makes sense on top of it.
std::vector<std::string> link_change_messages(std::int64_t &seq, const ShowSnapshot &before,
                                              const ShowSnapshot &after, std::int64_t main_ms,
                                              std::int64_t mono_offset_ms)
{
    const auto &old_rows = rows_of(before);
    const auto &new_rows = rows_of(after);
    const auto &old_ids = markers_of(before);
    const auto &new_ids = markers_of(after);
    const bool stopwatch_changed = before.anchors != after.anchors;

    // Writes seq + 1 while `seq` itself is raised later by finish(), so the two must be used as a
    // pair.
    const auto head_for = [&](const char *type) {
        OrderedJson head = message_head(type, seq + 1, main_ms);
        // A "stopwatch" message also carries changes of marker numbers alone; the reader refuses
        // that type without a stopwatch, so it is written even when unchanged.
        if (stopwatch_changed || std::string_view(type) == "stopwatch")
            head["stopwatch"] = stopwatch_json(after, mono_offset_ms);
        std::set<std::int64_t> added, removed;
        // Both inputs are sorted sets, as set_difference() requires. From old {1, 2} to new {2,
        // 3}, 3 is added and 1 removed.
        std::set_difference(new_ids.begin(), new_ids.end(), old_ids.begin(), old_ids.end(),
                            std::inserter(added, added.end()));
        std::set_difference(old_ids.begin(), old_ids.end(), new_ids.begin(), new_ids.end(),
                            std::inserter(removed, removed.end()));
        if (!added.empty())
            head["markers_added"] = id_array(added);
        if (!removed.empty())
            head["markers_removed"] = id_array(removed);
        return head;
    };
    const auto finish = [&](std::string text) {
        ++seq;
        return std::vector<std::string>{std::move(text)};
    };

    const std::size_t n0 = old_rows.size();
    const std::size_t n1 = new_rows.size();
    // Finds the first row that differs. `prefix` is the number of equal rows before it, and so the
    // index of the changed row: A B C against A X C gives 1.
    const auto [old_end, new_end] =
        std::mismatch(old_rows.begin(), old_rows.end(), new_rows.begin(), new_rows.end());
    const std::size_t prefix = static_cast<std::size_t>(old_end - old_rows.begin());

    // The rows are all equal, so only the stopwatch or the marker numbers can have changed.
    if (prefix == n0 && prefix == n1) {
        if (!stopwatch_changed && old_ids == new_ids)
            return {};
        return finish(open_message(head_for("stopwatch")) + "}");
    }
    // Comes before the delete test, which a show going from one row to none would also pass.
    if (n1 == 0)
        return finish(open_message(head_for("clear")) + "}");
    // All the old rows still lead the new ones, so only what follows them is sent.
    if (prefix == n0)
        return finish(with_events(head_for("append"), new_end, new_rows.end()));
    // With equal lengths and a difference found, neither iterator is at its end, so stepping one
    // past it is valid. The rows after the changed one must match: A B C to A X C renames row 1.
    if (n1 == n0 && std::equal(old_end + 1, old_rows.end(), new_end + 1)) {
        OrderedJson head = head_for("rename");
        head["row"] = static_cast<std::int64_t>(prefix);
        return finish(with_events(head, new_end, new_end + 1));
    }
    // The old list is one longer, so old_end points at a real row. Leaving that row out must give
    // the new list: A B C to A C has prefix 1 and deletes row 1. Of two equal neighbours the later
    // one is named, with the same result.
    if (n1 + 1 == n0 && std::equal(old_end + 1, old_rows.end(), new_end)) {
        OrderedJson head = head_for("delete");
        head["row"] = static_cast<std::int64_t>(prefix);
        return finish(open_message(head) + "}");
    }
    // Rows changed in several places (or cleared and new ones since): the
    // whole show says it best.
    ++seq;
    // The whole show takes the next number like any change; the backup goes on counting from
    // there.
    return {link_show_message(seq, after, main_ms, mono_offset_ms)};
}

// `seq` is the number of the last change and is not raised: the backup compares it with its own to
// notice a lost one.
std::string link_beat_message(std::int64_t seq, std::int64_t main_ms, std::int64_t mono_ms)
{
    OrderedJson head = message_head("beat", seq, main_ms);
    head["mono_ms"] = mono_ms;
    return head.dump();
}

// --- Pairing -------------------------------------------------------------------

namespace {

// Hex digits of 32 bytes. A SHA-256 proof has the same length, so challenge_member() reads proofs
// too.
constexpr qsizetype CHALLENGE_HEX = 64;

bool is_challenge(const QByteArray &text)
{
    // Upper-case digits are refused; toHex() writes lower-case ones, and same_proof() compares
    // characters, not values.
    return text.size() == CHALLENGE_HEX && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<Json> small_object(const QByteArray &bytes)
{
    // Size and depth are checked before parsing, so a message from an unpaired peer costs little
    // work. A parse error throws nothing here: it yields a discarded value, which is not an
    // object.
    if (bytes.size() > static_cast<qsizetype>(LINK_REQUEST_LIMIT) || too_deep(bytes))
        return std::nullopt;
    Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

std::optional<std::string> string_member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool has_type(const Json &object, std::string_view type)
{
    const auto it = object.find("type");
    return it != object.end() && it->is_string() && it->get<std::string>() == type;
}

std::optional<QByteArray> challenge_member(const Json &object, const char *key)
{
    const auto text = string_member(object, key);
    if (!text)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromStdString(*text);
    if (!is_challenge(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace

QByteArray new_link_challenge()
{
    // The same 32 random bytes in hex as a new pairing key.
    return new_tracking_key().toLatin1();
}

// An HMAC-SHA256 over the side's label and both challenges. The label keeps one side's proof from
// being sent back as the other's, and the two fresh challenges tie the proof to this one exchange.
// Both ends must add the parts in the same order and with the same bytes, or no pairing succeeds.
QByteArray link_proof(const QByteArray &key, LinkSide side, const QByteArray &main_challenge,
                      const QByteArray &backup_challenge)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(side == LinkSide::main ? QByteArrayLiteral("corvane tracking main\n")
                                        : QByteArrayLiteral("corvane tracking backup\n"));
    code.addData(main_challenge);
    code.addData(QByteArrayLiteral("\n"));
    code.addData(backup_challenge);
    return code.result().toHex();
}

bool same_proof(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differences of all characters without leaving early, so the time taken does not
    // tell how many leading characters matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string link_hello_message(const QByteArray &main_challenge)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "hello";
    out["challenge"] = main_challenge.toStdString();
    return out.dump();
}

std::string link_welcome_message(const QByteArray &proof)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "welcome";
    out["proof"] = proof.toStdString();
    return out.dump();
}

QByteArray link_auth_request(const QByteArray &backup_challenge, const QByteArray &proof)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "auth";
    out["challenge"] = backup_challenge.toStdString();
    out["proof"] = proof.toStdString();
    return QByteArray::fromStdString(out.dump());
}

std::optional<QByteArray> read_hello(const QByteArray &bytes)
{
    const auto json = small_object(bytes);
    if (!json || !has_type(*json, "hello"))
        return std::nullopt;
    return challenge_member(*json, "challenge");
}

std::optional<QByteArray> read_welcome(const QByteArray &bytes)
{
    const auto json = small_object(bytes);
    if (!json || !has_type(*json, "welcome"))
        return std::nullopt;
    return challenge_member(*json, "proof");
}

std::optional<QByteArray> LinkHandshake::answer(const QByteArray &bytes)
{
    const auto challenge = read_hello(bytes);
    if (!challenge)
        return std::nullopt;
    // Both challenges are kept because welcomed() computes the main's proof from them. Anything
    // but a hello returns before this point and leaves them as they were; a further hello replaces
    // both.
    _main_challenge = *challenge;
    _backup_challenge = new_link_challenge();
    return link_auth_request(
        _backup_challenge, link_proof(_key, LinkSide::backup, _main_challenge, _backup_challenge));
}

bool LinkHandshake::welcomed(const QByteArray &bytes) const
{
    // Without a hello there is no challenge the welcome could answer, and with an empty key anyone
    // could compute the proof. Neither case may count as paired.
    if (_main_challenge.isEmpty() || _key.isEmpty())
        return false;
    const auto proof = read_welcome(bytes);
    return proof &&
           same_proof(*proof, link_proof(_key, LinkSide::main, _main_challenge, _backup_challenge));
}

// An unknown type and a known type with a bad member both give nullopt, so the caller cannot tell
// them apart.
std::optional<BackupMessage> read_backup_message(const QByteArray &bytes)
{
    const auto json = small_object(bytes);
    if (!json)
        return std::nullopt;
    const auto type = string_member(*json, "type");
    if (!type)
        return std::nullopt;
    BackupMessage message;
    if (*type == "resync") {
        message.kind = BackupKind::resync;
        return message;
    }
    if (*type == "auth") {
        const auto challenge = challenge_member(*json, "challenge");
        const auto proof = challenge_member(*json, "proof");
        if (!challenge || !proof)
            return std::nullopt;
        message.kind = BackupKind::auth;
        message.challenge = *challenge;
        message.proof = *proof;
        return message;
    }
    if (*type == "clock") {
        const auto t = integer_member(*json, "t");
        if (!t)
            return std::nullopt;
        message.kind = BackupKind::clock;
        message.t = *t;
        return message;
    }
    if (*type == "taken_over") {
        const auto by = string_member(*json, "by");
        const auto at = integer_member(*json, "at_ms");
        if (!by || !at)
            return std::nullopt;
        message.kind = BackupKind::taken_over;
        // The port may be missing and then keeps its default. If present it must be 1 to 65535, or
        // the whole message is refused; the range also makes the cast to int lossless.
        if (json->contains("link_port")) {
            const auto port = integer_member(*json, "link_port");
            if (!port || *port < 1 || *port > 65535)
                return std::nullopt;
            message.link_port = static_cast<int>(*port);
        }
        // A name that is too long is cut, not refused, as the writer does too.
        message.by = QString::fromStdString(*by).left(TAKEN_OVER_BY_LIMIT);
        message.at_ms = *at;
        return message;
    }
    return std::nullopt;
}

// `t` is the backup's own monotonic time. The reply brings it back unchanged, so the round trip
// can be computed without remembering the request.
QByteArray link_clock_request(std::int64_t t)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "clock";
    out["t"] = t;
    return QByteArray::fromStdString(out.dump());
}

std::string link_clock_reply(std::int64_t t, std::int64_t mono_ms, std::int64_t main_ms)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "clock";
    out["t"] = t;
    out["mono_ms"] = mono_ms;
    out["main_ms"] = main_ms;
    return out.dump();
}

QByteArray link_taken_over_message(const QString &by, std::int64_t at_ms, int link_port)
{
    OrderedJson out = OrderedJson::object();
    out["type"] = "taken_over";
    out["by"] = by.left(TAKEN_OVER_BY_LIMIT).toStdString();
    out["at_ms"] = at_ms;
    // A port out of range is left out, because the reader would refuse the whole message over it.
    if (link_port > 0 && link_port <= 65535)
        out["link_port"] = link_port;
    return QByteArray::fromStdString(out.dump());
}

std::string link_noted_message()
{
    return "{\"type\":\"noted\"}";
}

bool is_noted_message(const QByteArray &bytes)
{
    const auto json = small_object(bytes);
    return json && has_type(*json, "noted");
}

std::optional<ClockReply> read_clock_reply(const QByteArray &bytes)
{
    const auto json = small_object(bytes);
    if (!json || !has_type(*json, "clock"))
        return std::nullopt;
    const auto t = integer_member(*json, "t");
    const auto mono = integer_member(*json, "mono_ms");
    const auto wall = integer_member(*json, "main_ms");
    // Requests are of type "clock" too, but have only `t`, so one is not taken for a reply.
    if (!t || !mono || !wall)
        return std::nullopt;
    return ClockReply{*t, *mono, *wall};
}

QUrl link_url(const QString &host, int port)
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QString::fromLatin1(TRACK_PATH));
    return url;
}

QByteArray link_resync_request()
{
    return QByteArrayLiteral("{\"type\":\"resync\"}");
}

bool is_resync_request(const QByteArray &message)
{
    if (message.size() > static_cast<qsizetype>(LINK_REQUEST_LIMIT) || too_deep(message))
        return false;
    const Json json = Json::parse(message.begin(), message.end(), nullptr, false);
    if (!json.is_object())
        return false;
    const auto it = json.find("type");
    return it != json.end() && it->is_string() && it->get<std::string>() == "resync";
}

LinkReadResult read_link_message(const QByteArray &bytes)
{
    // Must come before parsing, whose recursion it bounds. There is no size limit here, unlike in
    // small_object(), as a whole show can be long.
    if (too_deep(bytes))
        return failure(QStringLiteral("a message nested too deeply"));
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded())
        return failure(QStringLiteral("a message that is not JSON"));
    if (!json.is_object())
        return failure(QStringLiteral("a message that is not an object"));
    const auto type_it = json.find("type");
    if (type_it == json.end() || !type_it->is_string())
        return failure(QStringLiteral("a message without a type"));
    const std::string type = type_it->get<std::string>();

    LinkMessage message;
    static const std::vector<std::pair<std::string_view, LinkKind>> kinds = {
        {"show", LinkKind::show},     {"append", LinkKind::append},
        {"rename", LinkKind::rename}, {"delete", LinkKind::remove},
        {"clear", LinkKind::clear},   {"stopwatch", LinkKind::stopwatch},
        {"beat", LinkKind::beat}};
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const auto &entry) { return entry.first == type; });
    if (kind == kinds.end())
        return failure(QStringLiteral("a message of an unknown type"));
    message.kind = kind->second;

    const auto seq = integer_member(json, "seq");
    const auto main_ms = integer_member(json, "main_ms");
    // Number 0 is accepted, negative ones are not. A failure at any step makes LinkClient ask for
    // the whole show.
    if (!seq || *seq < 0 || !main_ms)
        return failure(QStringLiteral("a message without its sequence number or clock"));
    message.seq = *seq;
    message.main_ms = *main_ms;
    // A heartbeat ends here: a stopwatch, marker numbers or rows in it are ignored. Its monotonic
    // reading may be missing, but not unreadable.
    if (message.kind == LinkKind::beat) {
        if (json.contains("mono_ms")) {
            message.mono_ms = integer_member(json, "mono_ms");
            if (!message.mono_ms)
                return failure(QStringLiteral("a heartbeat whose clock cannot be read"));
        }
        return LinkReadResult{std::move(message), {}};
    }

    // Any change may bring a stopwatch along, and a broken one refuses the message whatever its
    // type. Only a show and a "stopwatch" message must have one.
    if (const auto it = json.find("stopwatch"); it != json.end()) {
        message.stopwatch = read_stopwatch(*it);
        if (!message.stopwatch)
            return failure(QStringLiteral("a stopwatch that cannot be read"));
    }
    if ((message.kind == LinkKind::show || message.kind == LinkKind::stopwatch) &&
        !message.stopwatch)
        return failure(QStringLiteral("a message without its stopwatch"));

    const auto used = id_member(json, "used_marker_ids");
    const auto added = id_member(json, "markers_added");
    const auto removed = id_member(json, "markers_removed");
    if (!used || !added || !removed)
        return failure(QStringLiteral("marker numbers that cannot be read"));
    message.used_marker_ids = *used;
    message.markers_added = *added;
    message.markers_removed = *removed;

    if (message.kind == LinkKind::rename || message.kind == LinkKind::remove) {
        const auto row = integer_member(json, "row");
        // Only the lower bound can be checked here. check_link_message() knows the number of rows
        // and checks the upper one.
        if (!row || *row < 0)
            return failure(QStringLiteral("a change without its row"));
        message.row = *row;
    }

    const bool has_rows = message.kind == LinkKind::show || message.kind == LinkKind::append ||
                          message.kind == LinkKind::rename;
    if (has_rows) {
        const auto events = json.find("events");
        if (events == json.end() || !events->is_array())
            return failure(QStringLiteral("a change without its rows"));
        if (!std::all_of(events->begin(), events->end(),
                         [](const Json &row) { return row.is_object(); }))
            return failure(QStringLiteral("a row that is not an object"));
        if (message.kind == LinkKind::rename && events->size() != 1)
            return failure(QStringLiteral("a renamed row that is not one row"));
        // An empty show is valid, while an append without rows is refused: the writer sends one
        // only when there are new rows.
        if (message.kind == LinkKind::append && events->empty())
            return failure(QStringLiteral("an append without rows"));
        // The rows are read as the state file's reader reads them.
        StateReadResult read = read_state_document(bytes, WindowGeometry{});
        // A smaller count would mean that some rows were dropped. Applying the rest would shift
        // the numbers by which later renames and deletes find their rows, so the whole message is
        // refused.
        if (!read.state || read.state->events.size() != events->size())
            return failure(QStringLiteral("rows that cannot be read"));
        message.events = std::move(read.state->events);
    }
    return LinkReadResult{std::move(message), {}};
}

LinkCheck check_link_message(const LinkCursor &cursor, const LinkMessage &message)
{
    // A show replaces everything, so it is applied whatever its number, even one lower than the
    // cursor's. That makes it the way out of every resync.
    if (message.kind == LinkKind::show)
        return {LinkVerdict::apply, {}};
    if (!cursor.has_show)
        return {LinkVerdict::resync, QStringLiteral("waiting for the show")};
    if (message.kind == LinkKind::beat) {
        // A heartbeat must repeat the cursor's number. With the cursor at 7, heartbeat 7 is idle,
        // while 6 or 8 means the two ends differ.
        if (message.seq == cursor.seq)
            return {LinkVerdict::idle, {}};
        return {LinkVerdict::resync, QStringLiteral("a change was missed")};
    }
    // A change must be the very next: after 7 only 8 is applied, and a repeated 7 or a 9 asks for
    // the show. The maximum is tested first because adding 1 to it would overflow.
    if (cursor.seq == std::numeric_limits<std::int64_t>::max() || message.seq != cursor.seq + 1)
        return {LinkVerdict::resync, QStringLiteral("a change was missed")};
    // Rows count from 0, so with 3 rows only 0 to 2 can be renamed or deleted.
    if ((message.kind == LinkKind::rename || message.kind == LinkKind::remove) &&
        message.row >= cursor.row_count)
        return {LinkVerdict::resync, QStringLiteral("a change to a row this log does not have")};
    return {LinkVerdict::apply, {}};
}

// Meant for messages that check_link_message() let through: it checks nothing itself, and a delete
// on an empty log would make the count negative. The count must follow the applied rows exactly,
// as the row check relies on it: 3 rows, an append of 2 and a delete leave 4.
LinkCursor advance_link_cursor(const LinkCursor &cursor, const LinkMessage &message)
{
    LinkCursor next = cursor;
    next.seq = message.seq;
    switch (message.kind) {
    case LinkKind::show:
        next.has_show = true;
        next.row_count = static_cast<std::int64_t>(message.events.size());
        break;
    case LinkKind::append:
        next.row_count += static_cast<std::int64_t>(message.events.size());
        break;
    case LinkKind::remove:
        next.row_count -= 1;
        break;
    case LinkKind::clear:
        next.row_count = 0;
        break;
    case LinkKind::rename:
    case LinkKind::stopwatch:
    case LinkKind::beat:
        break;
    }
    return next;
}

namespace {

// Clocks this far apart (or readings this far out) are not worth a sample,
// and their differences could overflow.
constexpr std::int64_t CLOCK_LIMIT = std::int64_t(1) << 52;

bool in_clock_range(std::int64_t value)
{
    // Within these bounds the sums and differences of a few readings stay far inside 64 bits.
    return value <= CLOCK_LIMIT && value >= -CLOCK_LIMIT;
}

// The link's stopwatch here, all but the start of a running segment.
StopwatchValues local_anchors(const LinkStopwatch &link)
{
    StopwatchValues out;
    out.running = link.anchors.running;
    out.accumulated_seconds = link.anchors.accumulated_seconds;
    out.total_playing_seconds = link.anchors.total_playing_seconds;
    out.started_since_reset = link.anchors.started_since_reset;
    return out;
}

} // namespace

void ClockOffset::sample(std::int64_t main_ms, std::int64_t local_ms)
{
    // Drops samples that have left the window, and those later than now, which remain when the
    // local clock was set back. This happens even if the new reading is then refused.
    std::erase_if(_samples, [local_ms](const Sample &s) {
        return local_ms - s.local_ms > WINDOW_MS || s.local_ms > local_ms;
    });
    if (!in_clock_range(main_ms) || !in_clock_range(local_ms))
        return;
    _samples.push_back({local_ms, main_ms - local_ms});
}

std::optional<std::int64_t> ClockOffset::offset_ms() const
{
    if (_samples.empty())
        return std::nullopt;
    // The main's reading is already old by the time it arrives, so each sample is too small by its
    // delay and the largest is nearest. With a true offset of 500 ms, delays of 20 and 5 give 480
    // and 495, and 495 is taken.
    return std::max_element(_samples.begin(), _samples.end(),
                            [](const Sample &a, const Sample &b) { return a.offset < b.offset; })
        ->offset;
}

StopwatchValues local_stopwatch(const LinkStopwatch &link, std::int64_t offset_ms,
                                std::int64_t local_wall_ms, double monotonic_now)
{
    // The start is moved back by the segment so far plus the time since the reading. With a
    // segment of 10 s read at 5000, a local clock of 4000 and an offset of 3000, the main is at
    // 7000: 2 s have passed and the start is 12 s ago. A reading that seems to lie in the future
    // counts as 0 s old.
    StopwatchValues out = local_anchors(link);
    if (out.running) {
        // The main's clock now, less the instant of its reading.
        const double since =
            std::max(0.0, static_cast<double>(local_wall_ms) + static_cast<double>(offset_ms) -
                              static_cast<double>(link.at_ms)) /
            1000.0;
        out.start_monotonic = monotonic_now - (link.anchors.segment_seconds + since);
    }
    return out;
}

StopwatchValues local_stopwatch_monotonic(const LinkStopwatch &link, std::int64_t mono_offset_ms,
                                          double monotonic_now)
{
    // Wall clocks play no part, so setting one does not move the stopwatch. A reading at 50000
    // with an offset of 20000 was at 30 s here; with a segment of 10 s the start is 20 s. The
    // caller must have checked that `at_mono_ms` is set and the offset measured, as LinkClient
    // does.
    StopwatchValues out = local_anchors(link);
    if (out.running) {
        // The reading's instant on this machine's monotonic clock, less how
        // long the segment had run then; never later than now.
        const double at =
            static_cast<double>(link.at_mono_ms.value_or(0)) - static_cast<double>(mono_offset_ms);
        out.start_monotonic = std::min(monotonic_now, at / 1000.0 - link.anchors.segment_seconds);
    }
    return out;
}

void LinkClocks::sample(const ClockReply &reply, std::int64_t local_mono_ms)
{
    std::erase_if(_samples, [local_mono_ms](const Sample &s) {
        return local_mono_ms - s.local_ms > WINDOW_MS || s.local_ms > local_mono_ms;
    });
    if (!in_clock_range(reply.t) || !in_clock_range(reply.mono_ms) ||
        !in_clock_range(reply.main_ms) || !in_clock_range(local_mono_ms))
        return;
    // Both times are this machine's. Asked at 1000 and answered at 1040, the round trip is 40; if
    // the main read 5000, the offset is 5000 - 1020 = 3980.
    const std::int64_t rtt = local_mono_ms - reply.t;
    // A reply to no request of this link's, or one from the future.
    if (rtt < 0 || rtt > WINDOW_MS)
        return;
    _last_rtt = rtt;
    // Taken from the latest reply, not the best one, so a main's wall clock that was set shows
    // with the next reply. Both readings come from the main, so the link's delay does not enter.
    _main_wall_minus_mono = reply.main_ms - reply.mono_ms;
    // The main read its clock halfway through the round trip, as best
    // known.
    _samples.push_back({local_mono_ms, rtt, reply.mono_ms - (reply.t + rtt / 2)});
}

const LinkClocks::Sample *LinkClocks::_best() const
{
    if (_samples.empty())
        return nullptr;
    // The main's reading lies somewhere within the round trip, so taking the middle is wrong by at
    // most half of it. The shortest trip therefore gives the closest offset.
    return &*std::min_element(_samples.begin(), _samples.end(),
                              [](const Sample &a, const Sample &b) { return a.rtt < b.rtt; });
}

std::int64_t LinkClocks::mono_offset_ms() const
{
    const Sample *best = _best();
    // 0 also stands for no sample, so a caller that must tell the two apart asks measured() first.
    return best ? best->offset : 0;
}

std::int64_t LinkClocks::best_round_trip_ms() const
{
    const Sample *best = _best();
    return best ? best->rtt : 0;
}

std::int64_t LinkClocks::wall_offset_ms(std::int64_t local_wall_ms,
                                        std::int64_t local_mono_ms) const
{
    if (_samples.empty() || !in_clock_range(local_wall_ms) || !in_clock_range(local_mono_ms))
        return 0;
    // Carries the local monotonic time over to the main's wall clock and subtracts the local one.
    // With 9000 between the main's clocks, a monotonic offset of 3980 and local readings of 14000
    // wall and 1000 monotonic, it is 9000 + 3980 - 13000 = -20: the main's wall clock is 20 ms
    // behind.
    return _main_wall_minus_mono + mono_offset_ms() - (local_wall_ms - local_mono_ms);
}

std::int64_t LinkClocks::behind_ms(std::int64_t main_mono_ms, std::int64_t local_mono_ms) const
{
    if (_samples.empty() || !in_clock_range(main_mono_ms) || !in_clock_range(local_mono_ms))
        return 0;
    // The main's monotonic time now, less the time in its heartbeat: with an offset of 3980, a
    // heartbeat stamped 5000 that arrives at 1050 is 30 ms behind. An error in the offset could
    // make this negative, hence the floor of 0.
    return std::max<std::int64_t>(0, local_mono_ms + mono_offset_ms() - main_mono_ms);
}

QString link_lag_problem(std::int64_t lag_ms)
{
    // An empty text means the lag is no problem; LinkClient then reports the link as OK.
    if (lag_ms < LINK_SLOW_MS)
        return QString();
    if (lag_ms < 1000)
        return QStringLiteral("link slow: %1 ms behind").arg(lag_ms);
    // From a second on the text has one decimal, so 2400 reads as 2.4 s. It then changes less
    // often than one in milliseconds, and so does the status built from it.
    return QStringLiteral("link slow: %1 s behind")
        .arg(static_cast<double>(lag_ms) / 1000.0, 0, 'f', 1);
}

} // namespace corvane
