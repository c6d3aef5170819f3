/*
 * Turns a request's method, path and two of its headers into a finished WebResponse, without
 * touching a socket. WebFiles loads the page files into a hash keyed by URL path, and web_response
 * looks there before it tries the two JSON paths. The order of its checks settles the status: an
 * unknown path is 404 whatever the method, a known one asked with neither GET nor HEAD is 405, and
 * only then does the history branch choose between 503, 304 and 200.
 */
#include "web/web_routes.h"

#include "web/gzip_body.h"
#include "web/history_json.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace corvane {

namespace {

// Lets a client keep a copy but makes it ask again before each use, so the history's ETag gets its
// chance to save a transfer.
const QByteArray NO_CACHE = QByteArrayLiteral("no-cache");

WebResponse plain_text(int status, const QByteArray &text)
{
    WebResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                        {"Cache-Control", NO_CACHE},
                        {"X-Content-Type-Options", "nosniff"}};
    response.body = text;
    return response;
}

} // namespace

QByteArray content_type_for(const QString &file_name)
{
    // Takes only what follows the last dot, so "page.min.JS" gives "js"; a name without a dot
    // gives an empty suffix and ends at the fallback.
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    if (suffix == QLatin1String("html"))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (suffix == QLatin1String("css"))
        return QByteArrayLiteral("text/css; charset=utf-8");
    if (suffix == QLatin1String("js"))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (suffix == QLatin1String("json"))
        return QByteArrayLiteral("application/json");
    if (suffix == QLatin1String("svg"))
        return QByteArrayLiteral("image/svg+xml");
    if (suffix == QLatin1String("png"))
        return QByteArrayLiteral("image/png");
    if (suffix == QLatin1String("ico"))
        return QByteArrayLiteral("image/x-icon");
    // Page files are sent with "nosniff", so a browser will not guess a better type: a new kind of
    // page file needs its own case above.
    return QByteArrayLiteral("application/octet-stream");
}

WebFiles::WebFiles(const QString &resource_folder)
{
    // Without the Subdirectories flag only files directly in the folder are found.
    QDirIterator it(resource_folder, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that does not open is left out, and its path is then answered 404.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString name = it.fileName();
        const WebFile web_file{content_type_for(name), file.readAll()};
        _files.insert(QLatin1Char('/') + name, web_file);
        if (name == QLatin1String("index.html"))
            _files.insert(QStringLiteral("/"), web_file);
        else if (name == QLatin1String("timer.html"))
            _files.insert(QStringLiteral("/timer"), web_file);
        else if (name == QLatin1String("history.html"))
            _files.insert(QStringLiteral("/history"), web_file);
        else if (name == QLatin1String("log.html"))
            _files.insert(QStringLiteral("/log"), web_file);
        else if (name == QLatin1String("plan.html"))
            _files.insert(QStringLiteral("/plan"), web_file);
    }
}

const WebFile *WebFiles::find(const QString &path) const
{
    const auto it = _files.constFind(path);
    // Points into the hash, so it holds only while this WebFiles lives; nothing is inserted after
    // the constructor.
    return it == _files.cend() ? nullptr : &*it;
}

namespace {

// Whether an If-None-Match header names the ETag (one of a list, or "*").
bool names_etag(QByteArrayView if_none_match, const QByteArray &etag)
{
    for (const QByteArray &candidate : if_none_match.toByteArray().split(',')) {
        const QByteArray tag = candidate.trimmed();
        // The tag is compared with its quotes on. A weak tag counts too: for the ETag "b2", the
        // header "a1", W/"b2" matches at its second entry.
        if (tag == "*" || tag == etag || tag == "W/" + etag)
            return true;
    }
    return false;
}

} // namespace

WebResponse web_response(const WebFiles &files, WebMethod method, const QString &path,
                         const QByteArray &state_json, HistoryFeed *history,
                         QByteArrayView if_none_match, QByteArrayView accept_encoding)
{
    const WebFile *file = files.find(path);
    const bool is_state = path == STATE_PATH;
    const bool is_history = path == HISTORY_JSON_PATH;
    if (!file && !is_state && !is_history) {
        WebResponse response = plain_text(404, QByteArrayLiteral("Not found\n"));
        response.head_only = method == WebMethod::Head;
        return response;
    }
    if (method == WebMethod::Other) {
        WebResponse response = plain_text(405, QByteArrayLiteral("Method not allowed\n"));
        response.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return response;
    }
    if (is_history) {
        HistoryFeed empty;
        // Both operands are lvalues, so the feed itself is used and not a copy.
        const HistoryFeed::Body body = (history ? *history : empty).current();
        if (!body.ready) {
            // Still being read: an empty list now would be a wrong answer.
            WebResponse response =
                plain_text(503, QByteArrayLiteral("The show history is still being read\n"));
            response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
            response.head_only = method == WebMethod::Head;
            return response;
        }
        // The gzip form is another representation of the same history: an
        // ETag of its own, and either names the current history.
        const bool gzip = !body.gzip.isEmpty() && accepts_gzip(accept_encoding);
        // Puts the suffix inside the quotes: "abc" loses its closing quote and becomes "abc-gzip".
        const QByteArray gzip_etag = body.etag.chopped(1) + "-gzip\"";
        WebResponse response;
        response.head_only = method == WebMethod::Head;
        response.headers = {{"Content-Type", "application/json"},
                            {"Cache-Control", NO_CACHE},
                            {"ETag", gzip ? gzip_etag : body.etag},
                            {"Vary", "Accept-Encoding"},
                            {"X-Content-Type-Options", "nosniff"}};
        if (!if_none_match.isEmpty() &&
            (names_etag(if_none_match, body.etag) || names_etag(if_none_match, gzip_etag))) {
            response.status = 304;
            response.head_only = true;
            // Drops Content-Type, so that entry must stay first in the list above.
            response.headers.removeFirst();
            response.body = body.json;
            return response;
        }
        if (gzip)
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        response.body = gzip ? body.gzip : body.json;
        return response;
    }
    WebResponse response;
    response.head_only = method == WebMethod::Head;
    // `file` is null here only for the state: unknown paths and the history have returned by now.
    // So is_state has to be tested before `file` is read.
    response.headers = {
        {"Content-Type", is_state ? QByteArrayLiteral("application/json") : file->content_type},
        {"Cache-Control", NO_CACHE},
        {"X-Content-Type-Options", "nosniff"}};
    response.body = is_state ? state_json : file->body;
    return response;
}

} // namespace corvane
