#pragma once

// The operator's message to every screen ("HOLD", "Places Act 2"): one line
// of plain text, never markup, of at most MAX_SCREEN_MESSAGE_LENGTH
// characters. No widgets here.

#include <QString>

namespace corvane {

// The longest message shown, in characters (not bytes): two lines of large
// type on a phone held upright, one line across a TV.
inline constexpr int MAX_SCREEN_MESSAGE_LENGTH = 120;

// The message as every screen shows it: line breaks, tabs and other control
// characters as spaces, the characters that reorder text (bidirectional
// embeddings, overrides and isolates), the invisible format characters a
// script does not need (zero-width space, word joiner, soft hyphen, byte
// order mark; the joiners ZWJ and ZWNJ and a flag's tags stay) and broken
// UTF-16 left out, runs of
// white space as one space, trimmed, and cut to MAX_SCREEN_MESSAGE_LENGTH
// characters (a character beyond the 16-bit range is never split). Markup
// stays as the characters typed: whoever shows the text shows it as text.
// The empty text means no message.
QString screen_message_text(const QString &text);

} // namespace corvane
