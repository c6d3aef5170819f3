/*
 * Reads the head of an HTTP/1.x request from the bytes received so far and decides whether the
 * request can go on. read_request_head() starts from the first byte on each call and keeps nothing
 * between calls; its result stays in the initial state while bytes are lacking, and otherwise is
 * complete or refused with a status. A complete head can then be put to request_refusal() for the
 * general rules, websocket_refusal() for an opening handshake and host_allowed() for the name it
 * was addressed to. Both refusal checks return 0 when they have no objection, and refusal_answer()
 * turns a status into the bytes to send.
 */
#include "web/request_head.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace corvane {

namespace {

// What Qt's server skips before a request line.
bool leading_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v';
}

// A method's characters: visible ASCII (Qt's server takes any such word and
// the routes answer an unknown one with 405).
bool method_char(char c)
{
    return c > 0x20 && c < 0x7f;
}

// The longest method word read before the space that must follow it.
constexpr qsizetype MAX_METHOD = 32;

// A header name's characters (a token).
bool token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Empty text fails, and so does a sign or a space, which toInt() would accept; callers test with
// this before they convert.
bool all_digits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool same_text(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether the comma-separated list names `token`.
bool list_names(QByteArrayView list, QByteArrayView token)
{
    qsizetype from = 0;
    // When no comma is left, from becomes size + 1 and ends the loop. "keep-alive, Upgrade" is
    // compared as "keep-alive" and then as "Upgrade".
    while (from <= list.size()) {
        qsizetype comma = list.indexOf(',', from);
        if (comma < 0)
            comma = list.size();
        if (same_text(trimmed(list.sliced(from, comma - from)), token))
            return true;
        from = comma + 1;
    }
    return false;
}

// Repeated fields are joined into one comma-separated list, while the line count lets later checks
// still insist on a single field.
void add_value(HeadField &field, QByteArrayView value)
{
    if (field.lines++ > 0)
        field.value += ", ";
    field.value += value;
}

HeadReading refused(int status)
{
    HeadReading reading;
    reading.state = HeadReading::State::Refused;
    reading.status = status;
    return reading;
}

// The request line, whole and without its line end; the status it is
// refused with, or 0.
int read_request_line(QByteArrayView line, RequestHead &head)
{
    QList<QByteArrayView> parts;
    qsizetype at = 0;
    // A run of spaces counts as one separator, and spaces at either end are ignored, so "GET  /
    // HTTP/1.1" still gives three parts.
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        qsizetype end = line.indexOf(' ', at);
        if (end < 0)
            end = line.size();
        parts.append(line.sliced(at, end - at));
        at = end;
    }
    if (parts.size() != 3)
        return 400;
    for (const char c : parts[0]) {
        if (!method_char(c))
            return 400;
    }
    const QByteArrayView version = parts[2];
    const bool numbered = version.size() == 8 && version.startsWith("HTTP/") && version[5] >= '0' &&
                          version[5] <= '9' && version[6] == '.' && version[7] >= '0' &&
                          version[7] <= '9';
    if (!numbered)
        return 400;
    // A well-formed version with another major number, such as HTTP/2.0, gets 505; a malformed one
    // has already got 400.
    if (version[5] != '1')
        return 505;
    head.method = parts[0].toByteArray();
    head.target = parts[1].toByteArray();
    // Minor versions 1 to 9 are all handled as 1.
    head.minor_version = version[7] == '0' ? 0 : 1;
    return 0;
}

// One header line, whole and without its line end; the status it is refused
// with, or 0.
int read_field(QByteArrayView line, RequestHead &head)
{
    if (line.front() == ' ' || line.front() == '\t')
        return 400; // a folded line, which HTTP/1.1 no longer allows
    const qsizetype colon = line.indexOf(':');
    // Covers both a line without a colon (-1) and an empty name (0).
    if (colon <= 0)
        return 400;
    const QByteArrayView name = line.first(colon);
    // A space is no token character, so "Host : box" is refused here too.
    for (const char c : name) {
        if (!token_char(c))
            return 400;
    }
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    // A length of -1 marks the field as unusable, and request_refusal() answers it with 400. At
    // most 18 digits fit a 64-bit integer, so the conversion cannot overflow. The line count keeps
    // the length at -1 for a third field as well.
    if (same_text(name, "content-length")) {
        // A second field, even of the same length, is one too many.
        if (++head.content_length_lines > 1 || !all_digits(value) || value.size() > 18)
            head.content_length = -1;
        else
            head.content_length = value.toLongLong();
        return 0;
    }
    // Only these fields are kept; any other header is checked for its form and then dropped.
    const std::pair<QByteArrayView, HeadField *> fields[] = {
        {"host", &head.host},
        {"origin", &head.origin},
        {"connection", &head.connection},
        {"upgrade", &head.upgrade},
        {"expect", &head.expect},
        {"transfer-encoding", &head.transfer_encoding},
        {"sec-websocket-key", &head.websocket_key},
        {"sec-websocket-version", &head.websocket_version},
    };
    for (const auto &[field_name, field] : fields) {
        if (same_text(name, field_name)) {
            add_value(*field, value);
            break;
        }
    }
    return 0;
}

// A host and port as written in a Host field or an origin ("[v6]:port" too);
// none when it is no such thing.
struct HostPort
{
    QByteArrayView host;
    QByteArrayView port; // empty: not written
};

std::optional<HostPort> split_host_port(QByteArrayView authority)
{
    HostPort parts;
    // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port "8080".
    // host_allowed() relies on them to recognise an IPv6 literal.
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        parts.host = authority.first(close + 1);
        const QByteArrayView rest = authority.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            parts.port = rest.sliced(1);
        }
    } else {
        const qsizetype colon = authority.indexOf(':');
        // With several colons outside brackets there is no telling where the host ends and the
        // port begins.
        if (colon >= 0 && authority.lastIndexOf(':') != colon)
            return std::nullopt;
        parts.host = colon < 0 ? authority : authority.first(colon);
        if (colon >= 0)
            parts.port = authority.sliced(colon + 1);
    }
    if (parts.host.isEmpty())
        return std::nullopt;
    for (const char c : parts.host) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first
        // comparison; where it is unsigned, the second one catches them.
        if (c <= ' ' || c >= 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\')
            return std::nullopt;
    }
    // "box:" passes with an empty port, just as if no port had been written. Five digits at most
    // keep toInt() in range.
    if (!parts.port.isEmpty() && (!all_digits(parts.port) || parts.port.size() > 5))
        return std::nullopt;
    return parts;
}

} // namespace

bool RequestHead::opens_websocket() const
{
    // A loose test for the word anywhere in the value; websocket_refusal() looks for it again as a
    // whole list entry.
    return connection.value.toLower().contains("upgrade") &&
           upgrade.value.compare("websocket", Qt::CaseInsensitive) == 0;
}

bool RequestHead::keeps_alive() const
{
    // An HTTP/1.0 connection is not kept open, even when its Connection field asks for that.
    return minor_version >= 1 && !list_names(connection.value, "close");
}

QString RequestHead::path() const
{
    // The query is left out and percent-encoding is decoded: "/history.json?x=1" gives
    // "/history.json".
    return QUrl::fromEncoded(target).path();
}

HeadReading read_request_head(QByteArrayView bytes, const RequestLimits &limits)
{
    HeadReading reading;
    RequestHead &head = reading.head;
    qsizetype at = 0;
    while (at < bytes.size() && leading_space(bytes[at]))
        ++at;
    // Bounds the skipped whitespace, so a client sending nothing else is refused in the end
    // instead of being waited for without limit.
    if (at > limits.max_line)
        return refused(400);
    if (at == bytes.size())
        return reading;

    // The request line. What is not HTTP (binary, a TLS hello) is refused
    // as soon as its first bytes show it, without waiting for a line end.
    qsizetype end = bytes.indexOf('\n', at);
    {
        // Without a line end yet, this is the part received so far, and the checks on the method
        // and length already apply to it.
        const QByteArrayView line = bytes.sliced(at, (end < 0 ? bytes.size() : end) - at);
        const qsizetype space = line.indexOf(' ');
        QByteArrayView method = space < 0 ? line : line.first(space);
        if (end >= 0 && space < 0 && method.endsWith('\r'))
            method.chop(1);
        for (const char c : method) {
            if (!method_char(c))
                return refused(400);
        }
        if (method.size() > MAX_METHOD)
            return refused(400);
        // The extra 1 leaves room for a CR that is taken off further down. With a limit of 100, a
        // line of 101 bytes passes here and is refused below unless its last byte is a CR.
        if (line.size() > limits.max_line + 1)
            return refused(414);
        if (end < 0)
            return reading;
        QByteArrayView whole = line;
        // A bare LF ends a line too, but crlf remembers it because websocket_refusal() insists on
        // CR LF throughout.
        if (whole.endsWith('\r'))
            whole.chop(1);
        else
            head.crlf = false;
        if (whole.size() > limits.max_line)
            return refused(414);
        if (const int status = read_request_line(whole, head))
            return refused(status);
    }
    at = end + 1;

    // The header lines, up to the blank line.
    int fields = 0;
    for (;;) {
        end = bytes.indexOf('\n', at);
        if (end < 0) {
            // An unfinished line is refused as soon as it is too long, without waiting for its
            // end; the extra 1 is again for a CR.
            if (bytes.size() - at > limits.max_line + 1 || bytes.size() > limits.max_head)
                return refused(431);
            return reading;
        }
        QByteArrayView line = bytes.sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        else
            head.crlf = false;
        at = end + 1;
        // Tested before the blank line ends the loop, so that line's own bytes count towards
        // max_head as well.
        if (at > limits.max_head || line.size() > limits.max_line)
            return refused(431);
        if (line.isEmpty())
            break;
        if (++fields > limits.max_fields)
            return refused(431);
        if (const int status = read_field(line, head))
            return refused(status);
    }
    // The offset just past the blank line, counting any skipped whitespace at the start; a body
    // would begin here.
    head.size = at;
    reading.state = HeadReading::State::Complete;
    return reading;
}

int request_refusal(const RequestHead &head, const RequestLimits &limits)
{
    // HTTP/1.1 needs exactly one Host field; HTTP/1.0 may leave it out but not repeat it.
    if (head.host.lines > 1 || (head.minor_version >= 1 && head.host.lines == 0))
        return 400;
    if (head.content_length < 0)
        return 400;
    const bool bodiless = head.method == "GET" || head.method == "HEAD";
    // No transfer coding is accepted: a method that may have a body is told to send a
    // Content-Length instead. This comes before the length checks, so a request with both fields
    // is refused here.
    if (head.transfer_encoding.lines > 0)
        return bodiless ? 400 : 411;
    // "Content-Length: 0" on a GET or HEAD is let through, as it announces no body.
    if (head.content_length > 0 && bodiless)
        return 400;
    if (head.content_length > limits.max_body)
        return 413;
    // Any Expect field is refused, "100-continue" included.
    if (head.expect.lines > 0)
        return 417;
    return 0;
}

int websocket_refusal(const RequestHead &head, const QList<QString> &paths)
{
    // The path is compared decoded and without its query, and an unknown path gets 404 before the
    // handshake is looked at.
    if (!paths.contains(head.path()))
        return 404;
    // What Qt's WebSocket server reads of an opening: the first Connection,
    // Upgrade and key fields, its lines up to CR LF CR LF, and a host.
    if (head.method != "GET" || head.minor_version < 1 || !head.crlf ||
        head.connection.lines != 1 || head.upgrade.lines != 1 || head.websocket_key.lines != 1 ||
        head.websocket_key.value.isEmpty() || !list_names(head.connection.value, "upgrade"))
        return 400;
    QUrl url = QUrl::fromEncoded(head.target);
    // A target such as "/live" has no host of its own, so the Host field supplies it; an absolute
    // target keeps the one it names.
    if (url.isRelative()) {
        url.setAuthority(QString::fromLatin1(head.host.value));
        // setAuthority() would split "user@box" into a user name and a host, so a Host field with
        // a user part is refused.
        if (!url.userName().isNull())
            return 400;
    }
    if (url.host().isEmpty())
        return 400;
    // Two flags tell a missing or empty version list (400) from one without 13 (426): "8, 13"
    // passes, "8" gives 426 and "," gives 400.
    bool offered = false;
    bool any = false;
    for (const QByteArray &version : head.websocket_version.value.split(',')) {
        const QByteArrayView number = trimmed(version);
        if (number.isEmpty())
            continue;
        // Nine digits at most always fit an int.
        if (!all_digits(number) || number.size() > 9)
            return 400;
        any = true;
        offered = offered || number.toInt() == 13;
    }
    if (!any)
        return 400;
    if (!offered)
        return 426;
    // An opening without an Origin field passes; one that has it must match the Host field.
    if (head.origin.lines > 1 ||
        (head.origin.lines == 1 && !same_origin(head.origin.value, head.host.value)))
        return 403;
    return 0;
}

bool same_origin(QByteArrayView origin, QByteArrayView host)
{
    origin = trimmed(origin);
    QByteArrayView default_port;
    if (origin.startsWith("http://")) {
        origin = origin.sliced(7);
        default_port = "80";
    } else if (origin.startsWith("https://")) {
        origin = origin.sliced(8);
        default_port = "443";
    } else {
        return false;
    }
    const auto ours = split_host_port(trimmed(host));
    const auto theirs = split_host_port(origin);
    if (!ours || !theirs)
        return false;
    const auto port_number = [&default_port](QByteArrayView port) {
        return (port.isEmpty() ? default_port : port).toInt();
    };
    return same_text(ours->host, theirs->host) &&
           port_number(ours->port) == port_number(theirs->port);
}

bool host_allowed(const HeadField &host, const QStringList &names)
{
    // An HTTP/1.0 client may send none; a browser always sends one.
    if (host.lines == 0)
        return true;
    const auto parts = split_host_port(trimmed(host.value));
    if (!parts)
        return false;
    QByteArrayView name = parts->host;
    if (name.startsWith('[')) {
        // An IPv6 literal.
        QHostAddress address;
        return address.setAddress(QString::fromLatin1(name.sliced(1, name.size() - 2))) &&
               address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    // The dot that may end a full domain name is dropped here and from the listed names below, so
    // "box." and "box" match either way.
    if (name.endsWith('.'))
        name.chop(1);
    // An IPv4 literal: four decimal numbers of at most 255 each.
    const QList<QByteArray> numbers = name.toByteArray().split('.');
    const bool ipv4 = numbers.size() == 4 &&
                      std::all_of(numbers.begin(), numbers.end(), [](const QByteArray &number) {
                          return !number.isEmpty() && number.size() <= 3 && all_digits(number) &&
                                 number.toInt() <= 255;
                      });
    // An address literal passes whatever its value; only names are held against the list.
    if (ipv4)
        return true;
    if (same_text(name, "localhost"))
        return true;
    const QString text = QString::fromLatin1(name);
    return std::any_of(names.begin(), names.end(), [&text](const QString &allowed) {
        QString plain = allowed.trimmed();
        if (plain.endsWith(QLatin1Char('.')))
            plain.chop(1);
        // A blank entry in the list is skipped, or it would match a Host of ".", whose name is
        // empty by now.
        return !plain.isEmpty() && plain.compare(text, Qt::CaseInsensitive) == 0;
    });
}

QByteArray refusal_answer(int status, bool head_request)
{
    static const std::pair<int, const char *> reasons[] = {
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {408, "Request Timeout"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {426, "Upgrade Required"},
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
    };
    // Stands for a status that is not in the table.
    QByteArray reason = "Refused";
    for (const auto &[code, text] : reasons) {
        if (code == status)
            reason = text;
    }
    // The body repeats the status line's words: 404 gives "404 Not Found" and a newline, 14 bytes.
    const QByteArray body = QByteArray::number(status) + ' ' + reason + '\n';
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                        "\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size()) + "\r\n";
    // Tells the client which version to try again with.
    if (status == 426)
        answer += "Sec-WebSocket-Version: 13\r\n";
    answer += "Connection: close\r\n\r\n";
    // The answer to a HEAD request still states the length of the body it leaves out.
    if (!head_request)
        answer += body;
    return answer;
}

} // namespace corvane
