/*
 * Maps an event source key to a fixed label and colour by comparing its lower-cased text with four
 * known keys.
 */
#include "show/event_source.h"

namespace corvane {

std::optional<SourceDisplay> event_source_display(const QVariant &source)
{
    if (!source.isValid() || source.isNull())
        return std::nullopt;
    // A value that cannot convert to text gives an empty string, which matches none of the keys
    // below.
    const QString key = source.toString().toLower();
    if (key == QLatin1String("manual"))
        return SourceDisplay{QStringLiteral("MANUAL"), QStringLiteral("#8fd9a8")};
    if (key == QLatin1String("osc"))
        return SourceDisplay{QStringLiteral("OSC"), QStringLiteral("#8ebcff")};
    if (key == QLatin1String("qlab"))
        return SourceDisplay{QStringLiteral("QLAB"), QStringLiteral("#d7a4ff")};
    if (key == QLatin1String("eos"))
        return SourceDisplay{QStringLiteral("EOS"), QStringLiteral("#f0c66d")};
    return std::nullopt;
}

} // namespace corvane
