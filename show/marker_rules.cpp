#include "show/marker_rules.h"

#include "show/event_record.h"

#include <limits>

namespace corvane {

namespace {

std::optional<std::int64_t> first_free_from(const MarkerIdSet &used, std::int64_t candidate)
{
    // Walk the taken numbers from the candidate on; the set is ordered, so
    // this is linear in the run of consecutive taken numbers only.
    auto it = used.lower_bound(candidate);
    while (it != used.end() && *it == candidate) {
        if (candidate == std::numeric_limits<std::int64_t>::max())
            return std::nullopt;
        ++candidate;
        ++it;
    }
    return candidate;
}

} // namespace

std::int64_t next_marker_id(const MarkerIdSet &used, std::optional<std::int64_t> start_after)
{
    if (start_after && *start_after < std::numeric_limits<std::int64_t>::max()) {
        if (const auto found = first_free_from(used, *start_after + 1))
            return *found;
    }
    // No start given, or the search ran past the largest number.
    if (const auto found = first_free_from(used, 1))
        return *found;
    return 1; // every positive number taken: cannot happen in memory
}

MarkArguments read_mark_arguments(const QVariantList &arguments)
{
    MarkArguments result;
    bool have_number = false;
    bool have_name = false;
    for (const QVariant &argument : arguments) {
        if (!have_number && is_integer_field(argument)) {
            have_number = true;
            if (argument.typeId() == QMetaType::ULongLong) {
                const auto value = argument.toULongLong();
                result.requested_id = value > static_cast<unsigned long long>(
                                                  std::numeric_limits<std::int64_t>::max())
                                          ? std::numeric_limits<std::int64_t>::max()
                                          : static_cast<std::int64_t>(value);
            } else {
                result.requested_id = argument.toLongLong();
            }
            continue;
        }
        if (!have_name && argument.typeId() == QMetaType::QString) {
            have_name = true;
            result.name = argument.toString().trimmed();
        }
    }
    return result;
}

std::int64_t choose_osc_marker_id(const MarkerIdSet &used, std::optional<std::int64_t> requested_id)
{
    if (requested_id && *requested_id >= 1) {
        if (!used.contains(*requested_id))
            return *requested_id;
        return next_marker_id(used, *requested_id);
    }
    return next_marker_id(used);
}

} // namespace corvane
