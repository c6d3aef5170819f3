// Recipient texts and IPv4 texts into the preferences checks, each compared
// with an independent formulation of its rule: regular expressions for the
// address forms, and for the recipient list the properties its pieces must
// have, including that parsing the kept pieces again keeps them all.

#include "base/address_rules.h"

#include "support/address_patterns.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;
using corvane::test::EMAIL_RE;

namespace {

[[noreturn]] void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "address rules: %s\ninput (UTF-16 units):", what);
    for (const QChar c : text)
        std::fprintf(stderr, " %04x", c.unicode());
    std::fprintf(stderr, "\n");
    std::abort();
}

// The first byte picks how the rest becomes text: as UTF-8, or as raw UTF-16
// units (which reaches unpaired surrogates and every code unit).
QString input_text(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return {};
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const auto rest_size = static_cast<qsizetype>(size - 1);
    if ((data[0] & 1) == 0)
        return QString::fromUtf8(rest, rest_size);
    QString text(rest_size / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(rest[2 * i]) |
                                              (static_cast<unsigned char>(rest[2 * i + 1]) << 8)));
    return text;
}

const QRegularExpression &ipv4_pattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                       "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}")));
    return pattern;
}

// EMAIL_RE over the whole text, with Unicode white space for "\s".
const QRegularExpression &email_pattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QString::fromLatin1(EMAIL_RE).mid(1).chopped(1)),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool oracle_valid_email(const QString &address)
{
    // PCRE2 does not count NEL (U+0085) as white space; Qt, and with it the
    // check, does.
    if (address.contains(QChar(0x85)))
        return false;
    // PCRE2 refuses texts that are not valid UTF-16: decide on a stand-in
    // with an ordinary character in place of each lone surrogate.
    QString text;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        if (c.isHighSurrogate() && i + 1 < address.size() && address.at(i + 1).isLowSurrogate()) {
            text += c;
            text += address.at(++i);
        } else {
            text += c.isSurrogate() ? QLatin1Char('x') : c;
        }
    }
    return email_pattern().match(text).hasMatch();
}

bool is_separator(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char(',') || c == QLatin1Char(';');
}

void check_recipients(const QString &text)
{
    const QStringList kept = parse_email_addresses(text);
    QStringList lower;
    for (const QString &piece : kept) {
        if (piece.isEmpty() || piece != piece.trimmed())
            fail("a kept recipient is empty or untrimmed", text);
        if (std::any_of(piece.cbegin(), piece.cend(), is_separator))
            fail("a kept recipient holds a separator", text);
        if (!text.contains(piece))
            fail("a kept recipient is not in the text", text);
        if (lower.contains(piece.toLower()))
            fail("a recipient is kept twice", text);
        lower.append(piece.toLower());
    }
    if (parse_email_addresses(kept.join(QLatin1Char('\n'))) != kept)
        fail("the kept recipients do not parse to themselves", text);
    for (const QString &piece : kept) {
        if (valid_email_address(piece) != oracle_valid_email(piece))
            fail("the address check disagrees with its pattern", piece);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = input_text(data, size);
    check_recipients(text);
    if (valid_email_address(text) != oracle_valid_email(text))
        fail("the address check disagrees with its pattern", text);
    const QString trimmed = text.trimmed();
    const bool ascii =
        std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (valid_ipv4(text) != (ascii && ipv4_pattern().match(trimmed).hasMatch()))
        fail("the IPv4 check disagrees with its pattern", text);
    return 0;
}
