#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace corvane {

struct SourceDisplay
{
    QString label;  // "MANUAL", "OSC", "QLAB", "EOS"
    QString colour; // "#8fd9a8", ...
};

// Label and colour of an event source key, compared without regard to case;
// none for no key, an empty key or an unknown one.
std::optional<SourceDisplay> event_source_display(const QVariant &source);

} // namespace corvane
