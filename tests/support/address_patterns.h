#pragma once

// The form a single mail address must have, as the regular expression the
// address rules are checked against (matched against the whole text).

namespace corvane::test {

inline constexpr char EMAIL_RE[] = "^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$";

} // namespace corvane::test
