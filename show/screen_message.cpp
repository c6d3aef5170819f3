#include "show/screen_message.h"

namespace corvane {

namespace {

bool reorders_text(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// An invisible format character (zero-width space, word joiner, soft
// hyphen, byte order mark, invisible operators, interlinear annotation
// marks...) that a script does not need: the joiners that shape Arabic and
// Indic text and build emoji sequences (ZWNJ, ZWJ) and the tags of a
// subdivision flag stay. Variation selectors are marks, not format
// characters: they stay too.
bool invisible_format(char32_t c)
{
    if (c == 0x200C || c == 0x200D)
        return false;
    if (c >= 0xE0020 && c <= 0xE007F)
        return false;
    return QChar::category(c) == QChar::Other_Format;
}

} // namespace

QString screen_message_text(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(++i);
            if (!invisible_format(QChar::surrogateToUcs4(c, low))) {
                cleaned.append(c);
                cleaned.append(low);
            }
            continue;
        }
        if (c.isSurrogate() || reorders_text(c.unicode()) || invisible_format(c.unicode()))
            continue;
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            cleaned.append(QLatin1Char(' '));
        else
            cleaned.append(c);
    }
    cleaned = cleaned.simplified();

    // Cut after MAX_SCREEN_MESSAGE_LENGTH characters, counting a surrogate
    // pair as one.
    qsizetype end = 0;
    for (int count = 0; end < cleaned.size() && count < MAX_SCREEN_MESSAGE_LENGTH; ++count)
        end += cleaned.at(end).isHighSurrogate() ? 2 : 1;
    if (end < cleaned.size())
        cleaned = cleaned.left(end).trimmed();
    return cleaned;
}

} // namespace corvane
