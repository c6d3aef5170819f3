#include "show/marker_rules.h"

#include "show/event_record.h"

#include <QTextBoundaryFinder>

#include <algorithm>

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

QString cut_network_name(const QString &text, qsizetype max_characters)
{
    // Where the max_characters-th character ends, in UTF-16 units.
    qsizetype end = 0;
    for (qsizetype count = 0; end < text.size() && count < max_characters; ++count)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                       text.at(end + 1).isLowSurrogate()
                   ? 2
                   : 1;
    if (end >= text.size())
        return text;
    // Whether a grapheme ends there depends on what comes before it and on
    // the character after it: the finder reads no more than that.
    const qsizetype next = text.at(end).isHighSurrogate() ? 2 : 1;
    const QString head = text.left(std::min(text.size(), end + next));
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    graphemes.setPosition(end);
    qsizetype cut = end;
    if (!graphemes.isAtBoundary()) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        if (previous > 0)
            cut = previous;
    }
    return text.left(cut).trimmed();
}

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
            result.name = cut_network_name(argument.toString().trimmed());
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
