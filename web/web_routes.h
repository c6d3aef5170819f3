#pragma once

// What the web view answers to a request: its own page files, compiled in
// under the resource folder ":/web", the state at /state, the show history at
// /history.json, and 404 for anything else. Nothing here reads the file system: a request's path is
// only ever compared with the fixed names of the built-in files.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace corvane {

class HistoryFeed;

// The path a page opens its live WebSocket at.
inline constexpr QStringView LIVE_PATH = u"/live";
// The path of the current state as JSON.
inline constexpr QStringView STATE_PATH = u"/state";

struct WebFile
{
    QByteArray content_type;
    QByteArray body;
};

// The page files, read once from the compiled-in resources: each at
// "/<name>", index.html also at "/", timer.html also at "/timer",
// history.html also at "/history", log.html also at "/log" and plan.html
// also at "/plan".
class WebFiles
{
public:
    // Reads every file under the resource folder (":/web" for the program).
    explicit WebFiles(const QString &resource_folder = QStringLiteral(":/web"));
    const WebFile *find(const QString &path) const;
    QList<QString> paths() const { return _files.keys(); }

private:
    QHash<QString, WebFile> _files;
};

// The Content-Type of a page file by its name's suffix.
QByteArray content_type_for(const QString &file_name);

enum class WebMethod { Get, Head, Other };

struct WebResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Length
    QByteArray body;
    // A HEAD request: the headers (Content-Length of the body) and no body.
    bool head_only = false;
};

// The answer to a request for `path` (the URL's decoded path, no query).
// `state_json` is the current state, for /state; `history` the show
// history, for /history.json (an empty history without one), which is
// answered "304 Not Modified" when `if_none_match` names its current ETag,
// and gzip-compressed when `accept_encoding` allows it (its ETag then ends
// in "-gzip", and either ETag is taken as current).
WebResponse web_response(const WebFiles &files, WebMethod method, const QString &path,
                         const QByteArray &state_json, HistoryFeed *history = nullptr,
                         QByteArrayView if_none_match = {}, QByteArrayView accept_encoding = {});

} // namespace corvane
