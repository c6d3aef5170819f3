/*
 * Turns the show's state into feedback messages, each an address with typed arguments, and encodes
 * them as OSC bytes with liblo. Small builders make single messages, and the public functions
 * combine them into a tick, a row, a full state or a set of changed values. values_since serves
 * both full and changed sets: without an earlier state it gives the current values, with one it
 * gives the differences. messages_for_groups then narrows a list to chosen groups, and
 * encode_feedback_message makes the bytes of one message. Apart from the liblo message owned
 * during encoding, nothing is kept between calls, so the caller must hold the earlier values to
 * compare with.
 */
#include "osc/feedback_messages.h"

#include "base/host_port.h"

#include <lo/lo.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvane {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Seconds as a finite float: a peer gets no NaN or infinity to trip over.
float seconds_value(double seconds)
{
    // Negative times become 0 too, so a receiver sees a number from 0 upwards.
    if (!std::isfinite(seconds) || seconds < 0.0)
        return 0.0F;
    // A double such as 1e39 is finite but too large for a float, so it is cut to the largest float
    // before the cast.
    if (seconds > static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::max();
    return static_cast<float>(seconds);
}

// An integer as i when it fits 32 bits, else as h.
FeedbackArgument whole_number(std::int64_t number)
{
    // 2147483647 still goes out as a 32-bit integer, 2147483648 as a 64-bit one. The type can
    // therefore change between two messages to the same address.
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(number);
    return number;
}

FeedbackMessage timer_message(const FeedbackStopwatch &stopwatch)
{
    return {FEEDBACK_TIMER, {utf8(stopwatch.text)}};
}

FeedbackMessage seconds_message(const FeedbackStopwatch &stopwatch)
{
    return {FEEDBACK_TIMER_SECONDS, {seconds_value(stopwatch.seconds)}};
}

FeedbackMessage event_message(const FeedbackRow &row)
{
    return {FEEDBACK_EVENT,
            {utf8(row.kind), utf8(row.name), utf8(row.clock_time), utf8(row.timer_time)}};
}

FeedbackMessage marker_message(const FeedbackRow &row)
{
    // A row without a marker number sends 0, so the message has its two arguments either way.
    return {FEEDBACK_MARKER, {whole_number(row.marker_number.value_or(0)), utf8(row.name)}};
}

// The plan's one-value messages: every one of `after` when `all`, else those
// that differ from `before`; with a plan before and none after, the clearing
// values once.
void add_plan_values(FeedbackMessages &messages, const std::optional<FeedbackPlanValues> &before,
                     const std::optional<FeedbackPlanValues> &after, bool all)
{
    if (!after) {
        // With `all` set there is nothing to clear, as the receiver is being given a full set and
        // not a change.
        if (before && !all) {
            messages.push_back({FEEDBACK_VALUE_PLAN_SEGMENT, {std::string()}});
            messages.push_back({FEEDBACK_VALUE_PLAN_OVER, {std::int32_t{0}}});
            messages.push_back({FEEDBACK_VALUE_PLAN_PROJECTED_DOWN, {std::string()}});
        }
        return;
    }
    // Also true when a plan has just appeared. The tests below then stop at `every` and do not
    // read `before`, which is empty in that case.
    const bool every = all || !before;
    if (every || before->segment != after->segment)
        messages.push_back({FEEDBACK_VALUE_PLAN_SEGMENT, {utf8(after->segment)}});
    if (every || before->over_s != after->over_s)
        messages.push_back({FEEDBACK_VALUE_PLAN_OVER, {whole_number(after->over_s)}});
    if (every || before->projected_down != after->projected_down)
        messages.push_back({FEEDBACK_VALUE_PLAN_PROJECTED_DOWN, {utf8(after->projected_down)}});
    // The margin is optional within the plan and is sent only when it has a value. The optionals
    // themselves are compared, so going from none to 0 counts as a change.
    if (after->curfew_margin_s && (every || before->curfew_margin_s != after->curfew_margin_s))
        messages.push_back(
            {FEEDBACK_VALUE_PLAN_CURFEW_MARGIN, {whole_number(*after->curfew_margin_s)}});
}

// The clock check's one-value messages, as the plan's: every one when
// `all`, else those that changed; with a check before and none after,
// "unchecked" and 0 once.
void add_clock_values(FeedbackMessages &messages, const std::optional<FeedbackClockValues> &before,
                      const std::optional<FeedbackClockValues> &after, bool all)
{
    if (!after) {
        if (before && !all) {
            messages.push_back({FEEDBACK_VALUE_CLOCK_STATUS, {std::string("unchecked")}});
            messages.push_back({FEEDBACK_VALUE_CLOCK_OFFSET, {std::int32_t{0}}});
        }
        return;
    }
    // As with the plan, a check that has just appeared sends both values, and `before` is read
    // only when it exists.
    const bool every = all || !before;
    if (every || before->status != after->status)
        messages.push_back({FEEDBACK_VALUE_CLOCK_STATUS, {utf8(after->status)}});
    if (every || before->offset_ms != after->offset_ms)
        messages.push_back({FEEDBACK_VALUE_CLOCK_OFFSET, {whole_number(after->offset_ms)}});
}

// The one-value messages of `after`: all of them without `before`, else
// those whose value differs.
FeedbackMessages values_since(const FeedbackValues *before, const FeedbackValues &after)
{
    FeedbackMessages messages;
    // Compares the field itself and converts it only when it is to be sent. The converter passed
    // in decides the argument's type, so one field can feed several addresses.
    const auto add = [&](auto FeedbackValues::*field, const char *address, auto argument) {
        if (before == nullptr || before->*field != after.*field)
            messages.push_back({address, {argument(after.*field)}});
    };
    const auto text = [](const QString &value) { return FeedbackArgument{utf8(value)}; };
    const auto number = [](std::int64_t value) { return whole_number(value); };
    const auto flag = [](bool value) { return FeedbackArgument{std::int32_t{value ? 1 : 0}}; };
    const auto word = [](bool running) {
        return FeedbackArgument{std::string(running ? "RUNNING" : "STOPPED")};
    };
    add(&FeedbackValues::timer, FEEDBACK_VALUE_TIMER, text);
    add(&FeedbackValues::timer_seconds, FEEDBACK_VALUE_TIMER_SECONDS, number);
    add(&FeedbackValues::clock, FEEDBACK_VALUE_CLOCK, text);
    // The running field goes out in two forms, 1 or 0 at one address and RUNNING or STOPPED at the
    // other. Both depend on the same comparison, so they are sent together.
    add(&FeedbackValues::running, FEEDBACK_VALUE_RUNNING, flag);
    add(&FeedbackValues::running, FEEDBACK_VALUE_STATE, word);
    add(&FeedbackValues::last_event, FEEDBACK_VALUE_LAST_EVENT, text);
    add(&FeedbackValues::marker_number, FEEDBACK_VALUE_MARKER_NUMBER, number);
    add(&FeedbackValues::marker_name, FEEDBACK_VALUE_MARKER_NAME, text);
    add(&FeedbackValues::total_running, FEEDBACK_VALUE_TOTAL_RUNNING, text);
    add(&FeedbackValues::total_playing, FEEDBACK_VALUE_TOTAL_PLAYING, text);
    add(&FeedbackValues::countdown, FEEDBACK_VALUE_COUNTDOWN, text);
    add(&FeedbackValues::countdown_level, FEEDBACK_VALUE_COUNTDOWN_LEVEL, text);
    add(&FeedbackValues::call, FEEDBACK_VALUE_CALL, text);
    add(&FeedbackValues::message, FEEDBACK_VALUE_MESSAGE, text);
    add(&FeedbackValues::blackout, FEEDBACK_VALUE_BLACKOUT, flag);
    add(&FeedbackValues::armed, FEEDBACK_VALUE_ARMED, flag);
    // Without an earlier state `all` is true, so a show with no plan gets no plan messages instead
    // of the clearing values.
    add_plan_values(messages, before ? before->plan : std::nullopt, after.plan, before == nullptr);
    add_clock_values(messages, before ? before->clock_check : std::nullopt, after.clock_check,
                     before == nullptr);
    return messages;
}

// A liblo message freed with its scope.
class OwnedMessage
{
public:
    // lo_message_new can return null, so the user of this class has to check get() first.
    OwnedMessage() : _message(lo_message_new()) {}
    ~OwnedMessage()
    {
        if (_message != nullptr)
            lo_message_free(_message);
    }
    // A copy would hold the same liblo message and free it a second time.
    OwnedMessage(const OwnedMessage &) = delete;
    OwnedMessage &operator=(const OwnedMessage &) = delete;
    lo_message get() const { return _message; }

private:
    lo_message _message;
};

} // namespace

FeedbackMessages stopwatch_messages(const FeedbackStopwatch &stopwatch)
{
    return {{FEEDBACK_RUNNING, {std::int32_t{stopwatch.running ? 1 : 0}}},
            timer_message(stopwatch),
            seconds_message(stopwatch)};
}

// Leaves out the running flag that stopwatch_messages puts first, since passing time alone does
// not change it.
FeedbackMessages tick_messages(const FeedbackStopwatch &stopwatch)
{
    return {timer_message(stopwatch), seconds_message(stopwatch)};
}

// A marker row gives two messages, the general event first and then the marker; other rows give
// the event alone.
FeedbackMessages row_messages(const FeedbackRow &row)
{
    FeedbackMessages messages{event_message(row)};
    if (row.is_marker())
        messages.push_back(marker_message(row));
    return messages;
}

// Gives five messages whatever has happened: three for the stopwatch, one event and one marker.
// Where no row exists yet, a default-made one fills in, so a receiver can replace what it showed
// before.
FeedbackMessages full_state_messages(const FeedbackState &state)
{
    FeedbackMessages messages = stopwatch_messages(state.stopwatch);
    messages.push_back(event_message(state.last_event.value_or(FeedbackRow{})));
    messages.push_back(marker_message(state.last_marker.value_or(FeedbackRow{})));
    return messages;
}

FeedbackMessages value_messages(const FeedbackValues &values)
{
    return values_since(nullptr, values);
}

// Equal states give an empty list, so nothing needs to be sent.
FeedbackMessages changed_value_messages(const FeedbackValues &before, const FeedbackValues &after)
{
    return values_since(&before, after);
}

// The state messages come before the single values. The loop may move from the list because it is
// a temporary that nothing else uses.
FeedbackMessages full_show_messages(const FeedbackShow &show)
{
    FeedbackMessages messages = full_state_messages(show.state);
    for (FeedbackMessage &message : value_messages(show.values))
        messages.push_back(std::move(message));
    return messages;
}

FeedbackMessage heartbeat_message(int pace_ms)
{
    return {FEEDBACK_HEARTBEAT, {std::int32_t{pace_ms}}};
}

// The result is a group bit to test against a mask, or 0 for an address that belongs to no group.
unsigned feedback_group_of(std::string_view address)
{
    if (address == FEEDBACK_RUNNING || address == FEEDBACK_TIMER ||
        address == FEEDBACK_TIMER_SECONDS)
        return FEEDBACK_TICKS;
    if (address == FEEDBACK_EVENT || address == FEEDBACK_MARKER)
        return FEEDBACK_ROWS;
    // Tested before the prefix, so the clock keeps a group of its own even where its address
    // begins like the other values.
    if (address == FEEDBACK_VALUE_CLOCK)
        return FEEDBACK_CLOCK;
    if (address.starts_with(FEEDBACK_VALUE_PREFIX))
        return FEEDBACK_VALUES;
    return 0;
}

// Copies the messages whose group is in the mask and keeps their order. Those in no group pass
// whatever the mask, even if it is 0.
FeedbackMessages messages_for_groups(const FeedbackMessages &messages, unsigned groups)
{
    FeedbackMessages taken;
    for (const FeedbackMessage &message : messages) {
        const unsigned group = feedback_group_of(message.address);
        if (group == 0 || (group & groups) != 0)
            taken.push_back(message);
    }
    return taken;
}

// The limit counts bytes, not characters. With a limit of 4, "abcé" is 5 bytes long; byte 4 is the
// second half of "é", so the cut moves back to 3 and "abc" is left.
std::string capped_text(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Back from the limit to the first byte of a character: UTF-8's
    // continuation bytes are 10xxxxxx.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U)
        --cut;
    text.resize(cut);
    return text;
}

// Returns an empty array if any liblo step fails, so a message is encoded whole or not at all, and
// the caller must check for empty bytes before sending.
QByteArray encode_feedback_message(const FeedbackMessage &message)
{
    const OwnedMessage built;
    if (built.get() == nullptr)
        return {};
    for (const FeedbackArgument &argument : message.arguments) {
        int result = 0;
        if (const auto *i = std::get_if<std::int32_t>(&argument))
            result = lo_message_add_int32(built.get(), *i);
        else if (const auto *h = std::get_if<std::int64_t>(&argument))
            result = lo_message_add_int64(built.get(), *h);
        else if (const auto *f = std::get_if<float>(&argument))
            result = lo_message_add_float(built.get(), *f);
        else if (const auto *s = std::get_if<std::string>(&argument))
            result = lo_message_add_string(built.get(), capped_text(*s).c_str());
        if (result != 0)
            return {};
    }
    // The length covers the address, the type tags and the padded arguments, so it can be taken
    // only after the last argument has been added.
    std::size_t size = lo_message_length(built.get(), message.address.c_str());
    if (size == 0)
        return {};
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    // Writes into the buffer sized above and puts the number of bytes written into size, to which
    // the array is then cut.
    if (lo_message_serialise(built.get(), message.address.c_str(), bytes.data(), &size) == nullptr)
        return {};
    bytes.truncate(static_cast<qsizetype>(size));
    return bytes;
}

} // namespace corvane
