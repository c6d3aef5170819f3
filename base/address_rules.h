#pragma once

// Checks on the texts that the operator types into the preferences: the mail
// recipient list, IPv4 addresses of the cue consoles and single mail
// addresses. Plain functions, defined for every text (any length, any UTF-16
// content, unpaired surrogates included).

#include <QString>
#include <QStringList>

namespace corvane {

// Splits `text` at every run of newlines, commas and semicolons (spaces and
// tabs do not split), trims each piece, drops empty pieces and drops a piece
// that equals an earlier one ignoring letter case. The kept pieces come in
// the order and spelling in which they first occur.
QStringList parse_email_addresses(const QString &text);

// True when `value`, trimmed of surrounding whitespace, is an IPv4 address in
// strict dotted-decimal form: four parts of one to three ASCII digits, each
// from 0 to 255, none with a leading zero except "0" itself.
bool valid_ipv4(const QString &value);

// True when `address` as a whole has the form "[^@\s]+@[^@\s]+\.[^@\s]+"
// describes (Unicode white space for "\s"): no whitespace anywhere, exactly
// one "@" with at least one character before it, and after it a part holding
// a "." that is neither its first nor its last character.
bool valid_email_address(const QString &address);

} // namespace corvane
