/*
 * Runs the web view's worker on a thread of its own and steers it from the thread this object
 * lives on. Commands travel as queued calls, which the worker runs in the order they were posted;
 * snapshots wait in a shared mailbox, where a newer one replaces an older. Reports come back as
 * signals that carry the number of the start() they answer, and one with an outdated number is
 * dropped. _status and _generation have no lock, so the methods that use them belong on the
 * owner's thread.
 */
#include "web/web_view_server.h"

#include "web/web_link.h"
#include "web/web_view_worker.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSysInfo>

namespace corvane {

WebViewServer::WebViewServer(QObject *parent) : WebViewServer(WebViewLimits{}, parent)
{
}

WebViewServer::WebViewServer(const WebViewLimits &limits, QObject *parent)
    : QObject(parent), _mailbox(std::make_shared<SnapshotMailbox>()),
      _viewers(std::make_shared<std::atomic<int>>(0))
{
    _thread.setObjectName(QStringLiteral("Corvane web view"));
    _worker = new WebViewWorker(_mailbox, _viewers, limits);
    _worker->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
    connect(_worker, &WebViewWorker::listening, this, &WebViewServer::_listening);
    connect(_worker, &WebViewWorker::failed, this, &WebViewServer::_failed);
    _thread.start();
}

WebViewServer::~WebViewServer()
{
    // The worker shuts its server down as it is deleted, on its own thread,
    // once the thread's loop has ended.
    _thread.quit();
    // Destroying a QThread that still runs aborts the program, so this has to come before the
    // members go.
    _thread.wait();
}

void WebViewServer::set_link(std::unique_ptr<WebLink> link)
{
    if (!link)
        return;
    _has_link = true;
    // Must be called on the thread the link lives on, and the link must have no parent, or Qt does
    // not move it.
    link->moveToThread(&_thread);
    // Held by the call until the worker takes it, so a call that never runs
    // (the server gone first) still deletes the link.
    auto held = std::make_shared<std::unique_ptr<WebLink>>(std::move(link));
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, held] { worker->set_link(held->release()); },
        Qt::QueuedConnection);
}

void WebViewServer::set_allowed_hosts(const QStringList &names)
{
    // Even an empty list counts as set: from now on start() no longer reads the settings file.
    _allowed_hosts = names;
}

QStringList web_view_host_names(const QStringList &allowed)
{
    QStringList names;
    const auto add = [&names](QString name) {
        name = name.trimmed().toLower();
        if (name.endsWith(QLatin1Char('.')))
            name.chop(1);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    };
    for (const QString &host : {QHostInfo::localHostName(), QSysInfo::machineHostName()}) {
        add(host);
        // A host called "booth.lan" gives "booth.lan", "booth" and "booth.local"; the test for an
        // empty label keeps a bare ".local" out.
        const QString first = host.section(QLatin1Char('.'), 0, 0);
        add(first);
        if (!first.isEmpty())
            add(first + QStringLiteral(".local"));
    }
    for (const QString &name : allowed)
        add(name);
    return names;
}

void WebViewServer::start(const WebViewSettings &settings, bool pages)
{
    const QStringList host_names = web_view_host_names(
        _allowed_hosts ? *_allowed_hosts
                       : read_network_settings(network_settings_path()).web_view_allowed_hosts);
    // Two starts in a row take, say, the numbers 1 and 2; the report for 1 is then ignored when it
    // arrives.
    const std::uint64_t generation = ++_generation;
    _pages = pages;
    WebViewStatus status;
    status.state = WebViewStatus::State::Starting;
    status.port = settings.port;
    status.all_interfaces = settings.all_interfaces;
    _set_status(status);
    QMetaObject::invokeMethod(
        _worker,
        [worker = _worker, generation, all = settings.all_interfaces, port = settings.port, pages,
         host_names] { worker->listen(generation, all, port, pages, host_names); },
        Qt::QueuedConnection);
}

void WebViewServer::stop()
{
    // Without a new number, a report already on its way could set a stopped server back to Running
    // or Failed.
    ++_generation;
    QMetaObject::invokeMethod(
        _worker, [worker = _worker] { worker->shut(); }, Qt::QueuedConnection);
    _set_status(WebViewStatus{});
}

void WebViewServer::publish(std::shared_ptr<const ShowSnapshot> snapshot)
{
    if (!snapshot)
        return;
    {
        const std::lock_guard lock(_mailbox->mutex);
        _mailbox->snapshot = std::move(snapshot);
        // Set under the same lock as the snapshot, so that number and snapshot belong together.
        _mailbox->seq = ++_seq;
    }
    // One call on its way is enough: it takes whatever is newest.
    if (!_mailbox->posted.exchange(true)) {
        // exchange gives back the old flag: of three calls before the flag is cleared, only the
        // first sees false and posts. The mailbox is filled before the test, so a call still
        // waiting finds the newest snapshot.
        QMetaObject::invokeMethod(
            _worker, [worker = _worker] { worker->take_snapshot(); }, Qt::QueuedConnection);
    }
}

void WebViewServer::publish_history(std::shared_ptr<const HistoryOverview> overview)
{
    _mailbox->history.publish(std::move(overview));
}

int WebViewServer::viewer_count() const
{
    return _viewers->load();
}

qint64 WebViewServer::unsent_bytes() const
{
    return _mailbox->unsent_bytes.load();
}

void WebViewServer::_listening(std::uint64_t generation, int port)
{
    if (generation != _generation)
        return;
    // Starts from the current status to keep all_interfaces as start() set it, which the address
    // depends on.
    WebViewStatus status = _status;
    status.state = WebViewStatus::State::Running;
    status.port = port;
    status.address = web_view_address(status.all_interfaces, port);
    status.error.clear();
    _set_status(status);
}

void WebViewServer::_failed(std::uint64_t generation, const QString &error)
{
    if (generation != _generation)
        return;
    WebViewStatus status = _status;
    status.state = WebViewStatus::State::Failed;
    status.address.clear();
    status.error = error;
    _set_status(status);
}

void WebViewServer::_set_status(const WebViewStatus &status)
{
    if (status == _status)
        return;
    // Stored before the signal, so a slot that asks status() gets the new one.
    _status = status;
    Q_EMIT status_changed(_status);
}

QString web_view_listen_error(int port, bool address_in_use, bool access_denied,
                              const QString &detail)
{
    // Checked first, so 70000 is called no port number whatever the two flags say.
    if (port < 1 || port > 65535)
        return QStringLiteral("Port %1 is not a port number; choose one from 1 to 65535.")
            .arg(port);
    if (address_in_use)
        return QStringLiteral("Port %1 is already in use by another program. Choose another port.")
            .arg(port);
    if (access_denied)
        return QStringLiteral("This computer does not allow Corvane to use port %1. Choose a "
                              "port from 1024 to 65535.")
            .arg(port);
    // The port is filled in first, so a "%1" inside `detail` stays as it is.
    return QStringLiteral("The web view could not use port %1 (%2). Choose another port.")
        .arg(port)
        .arg(detail);
}

QString web_view_address(bool all_interfaces, int port)
{
    QString host = QStringLiteral("127.0.0.1");
    if (all_interfaces) {
        // The first IPv4 address of an interface that is up and is not the
        // loopback: the one other screens on the show network reach.
        const auto interfaces = QNetworkInterface::allInterfaces();
        bool found = false;
        for (const QNetworkInterface &interface : interfaces) {
            const auto flags = interface.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) ||
                !flags.testFlag(QNetworkInterface::IsRunning) ||
                flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            // IPv6 and link-local addresses are passed over; if nothing else turns up, the
            // loopback address set above stays.
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                const QHostAddress address = entry.ip();
                if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
                    !address.isLinkLocal()) {
                    host = address.toString();
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    return QStringLiteral("http://%1:%2/").arg(host).arg(port);
}

} // namespace corvane
