/*
 * Splits a typed recipient list and judges IPv4 and mail addresses by walking the characters by
 * hand. The functions share no state and can be called in any order. The IPv4 check finds the dots
 * itself and leaves the digits of each part to valid_octet. Splitting a list does not judge the
 * pieces: what it keeps is distinct text, not yet a valid mail address.
 */
#include "base/address_rules.h"

#include <QSet>

namespace corvane {

namespace {

bool is_recipient_separator(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char(',') || c == QLatin1Char(';');
}

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One dotted-decimal part: "0" or 1..255 without a leading zero.
bool valid_octet(QStringView part)
{
    // At most three digits reach the sum below, so it stays within 999 and cannot overflow.
    if (part.isEmpty() || part.size() > 3)
        return false;
    int value = 0;
    for (const QChar c : part) {
        if (!is_ascii_digit(c))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (part.size() > 1 && part.front() == QLatin1Char('0'))
        return false;
    return value <= 255;
}

} // namespace

QStringList parse_email_addresses(const QString &text)
{
    QStringList kept;
    QSet<QString> seen; // kept pieces in lower case
    qsizetype start = 0;
    const qsizetype size = text.size();
    // With "<=" an empty last piece gets its turn too and is dropped like the others. For "a;b"
    // start goes 0, 2, 4, and 4 is past the size of 3.
    while (start <= size) {
        qsizetype end = start;
        while (end < size && !is_recipient_separator(text.at(end)))
            ++end;
        const QString piece = text.mid(start, end - start).trimmed();
        if (!piece.isEmpty()) {
            const QString lower = piece.toLower();
            if (!seen.contains(lower)) {
                seen.insert(lower);
                kept.append(piece);
            }
        }
        start = end + 1;
    }
    return kept;
}

bool valid_ipv4(const QString &value)
{
    const QString text = value.trimmed();
    const QStringView view(text);
    int parts = 0;
    qsizetype start = 0;
    while (true) {
        qsizetype dot = view.indexOf(QLatin1Char('.'), start);
        const qsizetype end = dot < 0 ? view.size() : dot;
        if (!valid_octet(view.mid(start, end - start)))
            return false;
        ++parts;
        if (dot < 0)
            break;
        // A dot after the fourth part announces a fifth, so "1.2.3.4." ends here; "1.2.3" leaves
        // the loop with three parts and fails the final count.
        if (parts == 4)
            return false;
        start = dot + 1;
    }
    return parts == 4;
}

bool valid_email_address(const QString &address)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        if (c.isSpace())
            return false;
        if (c == QLatin1Char('@')) {
            if (at >= 0)
                return false;
            at = i;
        }
    }
    // No "@" leaves -1 and a leading one gives 0; neither has anything before it.
    if (at <= 0)
        return false;
    // The domain needs a "." with at least one character on either side.
    const QStringView domain = QStringView(address).mid(at + 1);
    // The bounds leave out the first and last character: "a.b" passes at i = 1, while ".ab" and
    // "ab." find no dot in between.
    for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
        if (domain.at(i) == QLatin1Char('.'))
            return true;
    }
    return false;
}

} // namespace corvane
