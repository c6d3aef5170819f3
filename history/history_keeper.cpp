/*
 * Runs a HistoryStore on a thread of its own and brings the outcomes back to the thread the keeper
 * lives on. A call wraps its arguments in a job, _post() queues it to the worker, and a job with
 * something to report queues a lambda back, where the signals are emitted. The store, the held
 * performances and the retry timer are used on the history thread, the summaries and the _told and
 * _ready flags on the keeper's own. Queue order carries the rules: the opening is posted first,
 * and finish() last, before the thread is waited for and the worker deleted.
 */
#include "history/history_keeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace corvane {

namespace {

// How often a performance that could be kept nowhere is tried again.
constexpr int RETRY_MS = 30000;

// A second name for the same file (not a symbolic link: the name must keep
// the file's present content when the state file is replaced).
bool hard_link(const QString &existing, const QString &name)
{
#ifdef Q_OS_UNIX
    // link() returns 0 on success. It fails when the new name is taken or lies on another file
    // system, and keep() then tries a copy.
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(name).constData()) ==
           0;
#else
    Q_UNUSED(existing);
    Q_UNUSED(name);
    return false;
#endif
}

// An empty second reason adds nothing: "locked" alone stays "locked", while "locked" and "disk
// full" give "locked; disk full".
QString join_reasons(const QString &first, const QString &second)
{
    return second.isEmpty() ? first : first + QStringLiteral("; ") + second;
}

} // namespace

// Lives on the history thread and owns the store there: a database
// connection belongs to the thread that made it.
class HistoryWorker : public QObject
{
public:
    // Runs on the keeper's thread, so it stores settings and must not make the store yet. The
    // session id lets an import leave this process's own journals alone.
    HistoryWorker(QString folder, QString session) : _folder(std::move(folder))
    {
        _options.live_session = std::move(session);
    }

    HistoryStore &store()
    {
        // Made at the first call, which has to come from a job on the history thread so that the
        // connection belongs there.
        if (!_store)
            _store = std::make_unique<HistoryStore>(_folder, _options);
        return *_store;
    }

    // A performance on its way to the store, with the path of its journal (empty when none was
    // made). The performance is shared and const, so copying a job does not copy its rows.
    struct Unsaved
    {
        std::shared_ptr<const KeptPerformance> performance;
        QString journal;
    };

    // Keeps it, or holds it for the next try when it could go nowhere.
    HistoryKeepResult keep(const Unsaved &job)
    {
        HistoryKeepResult result = store().keep(*job.performance);
        // A pending file counts as kept, because a later open takes it in, so the journal has done
        // its work. When neither came about the journal has to stay.
        if (result.id || !result.pending_path.isEmpty()) {
            if (!job.journal.isEmpty())
                QFile::remove(job.journal);
        } else {
            _unsaved.push_back(job);
            schedule_retry();
        }
        return result;
    }

    // Tries the held performances again; returns how many were kept.
    int retry_unsaved()
    {
        if (_unsaved.empty())
            return 0;
        std::vector<Unsaved> waiting;
        // keep() puts a failing job back into _unsaved, so the loop must not walk that vector
        // itself. With three held and one failing again, the result is 2 and _unsaved ends with 1.
        waiting.swap(_unsaved);
        int kept = 0;
        for (const Unsaved &job : waiting) {
            const HistoryKeepResult result = keep(job);
            kept += result.id || !result.pending_path.isEmpty() ? 1 : 0;
        }
        return kept;
    }

    bool has_unsaved() const { return !_unsaved.empty(); }

    void schedule_retry()
    {
        // Made on first need, on the history thread, where a QTimer has to be started and stopped.
        if (!_retry) {
            _retry = new QTimer(this);
            _retry->setSingleShot(true);
            _retry->setInterval(RETRY_MS);
            connect(_retry, &QTimer::timeout, this, [this] {
                // The callback hears of timed retries alone. HistoryKeeper::keep() and finish()
                // call retry_unsaved() directly, and the former reports the number itself.
                if (const int kept = retry_unsaved(); kept > 0 && on_retried)
                    on_retried(kept);
                if (has_unsaved())
                    schedule_retry();
            });
        }
        // A running timer is not restarted, so a new failure does not put off the next try: a job
        // failing 20 seconds after another is tried 10 seconds later.
        if (!_retry->isActive())
            _retry->start();
    }

    // Runs on the history thread as its last job: a last try for what is
    // held, the timer and the connection ended on their own thread, and
    // the thread's event loop told to end.
    void finish()
    {
        retry_unsaved();
        delete _retry;
        _retry = nullptr;
        _store.reset();
        QThread::currentThread()->quit();
    }

    std::function<void(int)> on_retried;

private:
    QString _folder;
    HistoryStoreOptions _options;
    std::unique_ptr<HistoryStore> _store;
    std::vector<Unsaved> _unsaved;
    QTimer *_retry = nullptr;
};

HistoryKeeper::HistoryKeeper(QString folder, QObject *parent)
    : QObject(parent), _folder(std::move(folder)),
      _session(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("Corvane-History"));
    // Has no parent, since moveToThread() refuses an object with one; the destructor deletes it
    // instead.
    _worker = new HistoryWorker(_folder, _session);
    _worker->moveToThread(_thread);
    // Runs on the history thread, so it reads the list there and leaves the keeper's fields to the
    // queued lambda. Clearing _told lets the next fault be told.
    _worker->on_retried = [this](int kept) {
        std::vector<PerformanceSummary> list = _worker->store().list();
        QMetaObject::invokeMethod(
            this,
            [this, list = std::move(list), kept]() mutable {
                _apply_summaries(std::move(list), true);
                _told = false;
                Q_EMIT held_kept(history_held_kept_text(kept));
            },
            Qt::QueuedConnection);
    };
    _thread->start();

    _post([this] {
        HistoryOpenResult opened = _worker->store().open();
        // Open for reading even when pending files could not go in (locked,
        // read-only): the history it holds is shown.
        std::vector<PerformanceSummary> list;
        // list() gives an empty vector both for an empty history and for one that could not be
        // opened; is_open() tells them apart.
        const bool listed = _worker->store().is_open();
        if (listed)
            list = _worker->store().list();
        QMetaObject::invokeMethod(
            this,
            [this, opened = std::move(opened), list = std::move(list), listed]() mutable {
                _opened(opened);
                _apply_summaries(std::move(list), listed);
            },
            Qt::QueuedConnection);
    });
}

HistoryKeeper::~HistoryKeeper()
{
    // Every job posted so far runs first; the last one ends the thread.
    _post([this] { _worker->finish(); });
    // Once the thread has ended, no job can still be using the worker. This wait delivers no
    // events, so results queued to the keeper meanwhile are dropped with it and emit no signal.
    _thread->wait();
    delete _worker;
}

QString HistoryKeeper::database_path() const
{
    return history_database_path(_folder);
}

QString HistoryKeeper::pending_folder() const
{
    return history_pending_folder(_folder);
}

void HistoryKeeper::_post(std::function<void()> job)
{
    QMetaObject::invokeMethod(_worker, std::move(job), Qt::QueuedConnection);
}

void HistoryKeeper::keep(KeptPerformance performance, const QString &saved_state_file,
                         const QString &replaces)
{
    // The key decides whether the store replaces or adds. `replaces` wins over the performance's
    // own key, and with neither a new UUID is made. This has to come before the journal, whose
    // file name carries the key.
    if (!replaces.isEmpty())
        performance.key = replaces;
    if (performance.key.isEmpty())
        performance.key = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The journal: the saved state file holds these rows until the clear's
    // own save replaces it. A second name for the same file costs no
    // copying, and it keeps the rows whatever happens to this process.
    QString journal;
    if (!saved_state_file.isEmpty() && QFileInfo(saved_state_file).isFile()) {
        const QString folder = pending_folder();
        if (QDir().mkpath(folder)) {
            const QString path =
                folder + QLatin1Char('/') + history_journal_name(_session, performance);
            // Both ways fail when the name already exists. If neither works, the job goes on with
            // an empty journal path.
            if (hard_link(saved_state_file, path) || QFile::copy(saved_state_file, path))
                journal = path;
        }
    }

    HistoryWorker::Unsaved job{std::make_shared<const KeptPerformance>(std::move(performance)),
                               journal};
    _post([this, job = std::move(job)] {
        // Held performances go ahead of the new one, as the store may be writable again. Their
        // number travels apart from this job's result, so both can be told.
        const int retried = _worker->retry_unsaved();
        HistoryKeepResult result = _worker->keep(job);
        // A failed write closes the store; it opens again for reading.
        std::vector<PerformanceSummary> list = _worker->store().list();
        const bool listed = _worker->store().is_open();
        // The order on arrival is held_kept(), then _kept(), then the list, so a listener to
        // kept() still sees the summaries from before this performance.
        QMetaObject::invokeMethod(
            this,
            [this, key = job.performance->key, result = std::move(result), list = std::move(list),
             listed, retried]() mutable {
                if (retried > 0)
                    Q_EMIT held_kept(history_held_kept_text(retried));
                _kept(key, result);
                if (listed)
                    _apply_summaries(std::move(list), true);
            },
            Qt::QueuedConnection);
    });
}

void HistoryKeeper::remove(std::int64_t id)
{
    _post([this, id] {
        HistoryProblem problem;
        // An id that is not there is no fault: the problem stays empty, and an unchanged list
        // makes _apply_summaries() emit nothing.
        _worker->store().remove(id, &problem);
        std::vector<PerformanceSummary> list = _worker->store().list();
        const bool listed = _worker->store().is_open();
        QMetaObject::invokeMethod(
            this,
            [this, problem, list = std::move(list), listed]() mutable {
                if (problem)
                    _report_fault(QStringLiteral("The performance could not be deleted from "
                                                 "the show history (%1).")
                                      .arg(problem.problem));
                if (listed)
                    _apply_summaries(std::move(list), true);
            },
            Qt::QueuedConnection);
    });
}

void HistoryKeeper::set_details(std::int64_t id, PerformanceDetails details)
{
    _post([this, id, details = std::move(details)] {
        HistoryProblem problem;
        _worker->store().set_details(id, details, &problem);
        QMetaObject::invokeMethod(
            this,
            [this, problem] {
                if (problem)
                    _report_fault(QStringLiteral("The performance's details could not be "
                                                 "written to the show history (%1).")
                                      .arg(problem.problem));
                else
                    Q_EMIT changed(); // the list is the same; what it shows is not
            },
            Qt::QueuedConnection);
    });
}

void HistoryKeeper::load(std::int64_t id, QObject *context,
                         std::function<void(std::optional<StoredPerformance>)> done)
{
    // The pointer turns null when the context is destroyed, which the job checks after reading.
    // The queued call is addressed to the context and not to the keeper, so `done` runs on the
    // context's thread.
    QPointer<QObject> target(context);
    _post([this, id, target, done = std::move(done)] {
        std::optional<StoredPerformance> stored = _worker->store().load(id);
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [done, stored = std::move(stored)]() mutable { done(std::move(stored)); },
            Qt::QueuedConnection);
    });
}

void HistoryKeeper::load_all(QObject *context,
                             std::function<void(std::vector<StoredPerformance>)> done)
{
    QPointer<QObject> target(context);
    _post([this, target, done = std::move(done)] {
        std::vector<StoredPerformance> all = _worker->store().load_all();
        if (!target)
            return;
        // The lambda is mutable so that the rows can be moved into `done`; a const capture would
        // be copied.
        QMetaObject::invokeMethod(
            target.data(), [done, all = std::move(all)]() mutable { done(std::move(all)); },
            Qt::QueuedConnection);
    });
}

void HistoryKeeper::wait_idle()
{
    // The release is posted last, so acquire() returns once the earlier jobs have run;
    // sendPostedEvents() then delivers their results on this thread. Called from the history
    // thread, this would wait for itself. Held performances waiting for the timer are not waited
    // for.
    QSemaphore done;
    _post([&done] { done.release(); });
    done.acquire();
    QCoreApplication::sendPostedEvents();
}

void HistoryKeeper::_apply_summaries(std::vector<PerformanceSummary> summaries, bool read)
{
    // The first read emits changed() even for an empty history: the list equals the one already
    // here, but ready() has turned true. After that an equal list emits nothing.
    const bool first = read && !_ready;
    _ready = _ready || read;
    if (summaries == _summaries && !first)
        return;
    _summaries = std::move(summaries);
    Q_EMIT changed();
}

QString history_held_kept_text(int count)
{
    return count == 1 ? QStringLiteral("The performance Corvane held has now been kept in the "
                                       "show history.")
                      : QStringLiteral("The %1 performances Corvane held have now been kept in "
                                       "the show history.")
                            .arg(count);
}

QString history_salvage_text(const QString &set_aside_path, int recovered, int unrecovered)
{
    const QString kept = QDir::toNativeSeparators(set_aside_path);
    const QString count = recovered == 1 ? QStringLiteral("1 performance")
                                         : QStringLiteral("%1 performances").arg(recovered);
    // One arg() call puts in both values, so a percent sign and digit inside the path is not taken
    // for a placeholder. With 3 recovered and 1 unrecovered, the text names "3 performances" and
    // ends with " 1 performance could not be read."
    QString text = QStringLiteral("The show history was damaged. It has been kept aside as %1, "
                                  "and a new history has been started with the %2 that could "
                                  "still be read.")
                       .arg(kept, count);
    if (recovered == 0)
        text = QStringLiteral("The show history was damaged. It has been kept aside as %1, and "
                              "a new history has been started; no performance could be read "
                              "from it.")
                   .arg(kept);
    if (unrecovered > 0)
        text += unrecovered == 1
                    ? QStringLiteral(" 1 performance could not be read.")
                    : QStringLiteral(" %1 performances could not be read.").arg(unrecovered);
    return text;
}

void HistoryKeeper::_opened(const HistoryOpenResult &opened)
{
    if (!opened.set_aside_path.isEmpty())
        Q_EMIT problem(
            history_salvage_text(opened.set_aside_path, opened.recovered, opened.unrecovered));
    for (const QString &file : opened.unreadable_pending)
        Q_EMIT problem(QStringLiteral("A performance waiting to go into the show history could "
                                      "not be read. It has been kept aside as %1.")
                           .arg(QDir::toNativeSeparators(file)));
    // Tested before the plain problem below, since both have one set and `readable` tells them
    // apart. Returning here leaves _told set, so a keep failing soon after stays quiet.
    if (opened.problem && opened.readable) {
        _report_fault(QStringLiteral("Performances waiting in %2 cannot go into the show history "
                                     "yet (%1). The history is shown as it stands; they go in "
                                     "once it can be written.")
                          .arg(opened.problem.problem, QDir::toNativeSeparators(pending_folder())));
        return;
    }
    if (opened.problem) {
        _report_fault(QStringLiteral("The show history cannot be opened (%1). Performances you "
                                     "clear are kept in %2 and go into the history once it "
                                     "opens again.")
                          .arg(opened.problem.problem, QDir::toNativeSeparators(pending_folder())));
        return;
    }
    // Reached when the opening had no problem, so a fault told earlier counts as over.
    _told = false;
    if (opened.imported > 0)
        Q_EMIT imported(opened.imported);
}

void HistoryKeeper::_kept(const QString &key, const HistoryKeepResult &result)
{
    if (!result.set_aside_path.isEmpty())
        Q_EMIT problem(
            history_salvage_text(result.set_aside_path, result.recovered, result.unrecovered));
    // Three outcomes: in the database, in a pending file, or held in memory. The first ends a told
    // fault and the others report one. kept() follows in all three, with an id in the first alone.
    if (result.id) {
        _told = false;
    } else if (!result.pending_path.isEmpty()) {
        _report_fault(
            QStringLiteral("The show history could not be written (%1). The "
                           "performance is safe in %2 and goes into the history the "
                           "next time it opens.")
                .arg(result.problem.problem, QDir::toNativeSeparators(result.pending_path)));
    } else {
        _report_fault(QStringLiteral("The show history could not be written, nor a file in its "
                                     "place (%1). Corvane holds the performance and tries again "
                                     "every 30 seconds: keep Corvane open until it has been "
                                     "kept.")
                          .arg(join_reasons(result.problem.problem, result.pending_problem)));
    }
    Q_EMIT kept(key, result.id);
}

void HistoryKeeper::_report_fault(const QString &message)
{
    if (_told)
        return;
    _told = true;
    Q_EMIT problem(message);
}

} // namespace corvane
