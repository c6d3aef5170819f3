#pragma once

// The least of HTTP/1.1 that the web view reads itself before a request
// reaches Qt's HTTP server: where a request's head ends, whether it keeps to
// the limits, and the few header fields that decide whether it is served at
// all (Host, Origin, Connection, Expect, Content-Length, Transfer-Encoding,
// Upgrade and a WebSocket opening's key and version). Everything else about
// a request is Qt's server's business. Lines end with CR LF or a bare LF,
// and white space before a request is skipped, as Qt's server reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

struct RequestLimits
{
    // The request line, and each header line.
    qsizetype max_line = 8 * 1024;
    // The whole head, the blank line included.
    qsizetype max_head = 64 * 1024;
    // Header lines (Qt's parser takes no more than 100).
    int max_fields = 100;
    // A declared body (no page sends one; other methods are refused anyway).
    qint64 max_body = 64 * 1024;
};

// A header field that matters here: its values joined with ", " as Qt's
// server joins them, and how many lines gave it.
struct HeadField
{
    QByteArray value;
    int lines = 0;
};

struct RequestHead
{
    QByteArray method;
    QByteArray target;
    int minor_version = 1; // of HTTP/1.x
    HeadField host;
    HeadField origin;
    HeadField connection;
    HeadField upgrade;
    HeadField expect;
    HeadField transfer_encoding;
    HeadField websocket_key;
    HeadField websocket_version;
    // The declared body's length (0 when none is declared); -1 when the
    // field is not a number or is given twice.
    qint64 content_length = 0;
    int content_length_lines = 0;
    // Every line ended with CR LF (a WebSocket opening must: Qt's WebSocket
    // server looks for CR LF CR LF).
    bool crlf = true;
    // The head's bytes, from the first byte read (white space before the
    // request line included) through the blank line.
    qsizetype size = 0;

    bool is_head_request() const { return method == "HEAD"; }
    // What Qt's server hands to its WebSocket server: a Connection field
    // that names "upgrade" and Upgrade: websocket.
    bool opens_websocket() const;
    // HTTP/1.1 without "Connection: close"; HTTP/1.0 always closes.
    bool keeps_alive() const;
    // The target's path, decoded as Qt reads it (the query left out).
    QString path() const;
};

struct HeadReading
{
    enum class State {
        Incomplete, // more bytes are needed, and may come
        Complete,   // `head` holds the whole head (its body may still come)
        Refused,    // answer `status` and close
    };
    State state = State::Incomplete;
    int status = 0;
    RequestHead head;
};

// Reads the head at the start of `bytes` (all that has arrived of a request
// so far). It is refused at once when it cannot become a request the limits
// allow: 400 for what is not HTTP (a TLS hello, binary), 414 for a request
// line too long, 431 for a header line too long, too many of them or a head
// too large, 505 for an HTTP version other than 1.x.
HeadReading read_request_head(QByteArrayView bytes, const RequestLimits &limits = {});

// The status a whole head is refused with, 0 when Qt's server may have it:
// 400 for HTTP/1.1 without a Host or with two, a length that is no number,
// or a body on GET or HEAD; 411 for a chunked body; 413 for a body beyond
// the limit; 417 for any Expect (Corvane never asks for a body).
int request_refusal(const RequestHead &head, const RequestLimits &limits = {});

// The status a WebSocket opening is refused with, 0 when it may open: 404
// for a path that is not among `paths`; 400 for an opening Qt's WebSocket
// server would not take (not GET, HTTP/1.0, lines ending in a bare LF, no
// key, a version that is no number); 426 when it does not offer version 13;
// 403 when a browser sends it from a page of another site (an Origin not
// the view's own, see same_origin).
int websocket_refusal(const RequestHead &head, const QList<QString> &paths);

// Whether `origin` (a browser's Origin field) is the view's own page: the
// same host and port as the request's Host field, with the scheme's default
// port when none is written; host names compare without regard to case. Only
// http and https origins can be.
bool same_origin(QByteArrayView origin, QByteArrayView host);

// Whether a request with this Host field is meant for this server: an IP
// literal (IPv4, or IPv6 in brackets), "localhost", or one of `names` (this
// machine's names and those the operator allows), with or without a port,
// in any case, with or without a final dot. Anything else is the name of
// another site, and a browser sends it when a page of that site resolves
// its own name to this machine (DNS rebinding): it is answered 421. A
// request without the field (HTTP/1.0) is allowed.
bool host_allowed(const HeadField &host, const QStringList &names);

// The whole answer for a refusal: status line, a plain text body naming the
// status (none for a HEAD request), and "Connection: close".
QByteArray refusal_answer(int status, bool head_request = false);

} // namespace corvane
