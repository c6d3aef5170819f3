#pragma once

// A second kind of WebSocket peer beside the pages, on the web view's
// server: the server hands it every connection opened at its path and every
// snapshot of the show. It lives on the server's thread (the server moves it
// there) and must never touch a widget.

#include "show/show_snapshot.h"

#include <QObject>
#include <QString>

#include <memory>

class QWebSocket;

namespace corvane {

class WebLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The WebSocket path it serves.
    virtual QString path() const = 0;
    // A connection opened at the path; the link becomes its parent.
    virtual void accept(QWebSocket *socket) = 0;
    // The newest show (snapshots may be skipped when they come fast).
    virtual void publish(const std::shared_ptr<const ShowSnapshot> &snapshot) = 0;
    // The server stopped listening: every connection goes.
    virtual void shut() = 0;
};

} // namespace corvane
