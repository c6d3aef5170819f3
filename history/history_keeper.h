#pragma once

// The show history for the window: a HistoryStore on a thread of its own, so
// keeping a long performance never holds the main thread. Every call returns
// at once; the work is done in order on the history thread, and its results
// come back on the thread that owns the keeper (the main thread) as signals
// or callbacks.
//
// Nothing is lost on the way: keep() first links the saved state file (which
// holds the rows being cleared) into the pending folder as a journal, before
// the clear's own save replaces it. The journal goes when the performance is
// in the database or in a pending file of its own; a process killed before
// then finds it at the next open and takes it in.

#include "history/history_store.h"
#include "show/kept_performance.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace corvane {

class HistoryWorker;

// What the operator is told when performances held for want of room (see
// problem()) have been kept after all.
QString history_held_kept_text(int count);

// What the operator is told of a damaged history set aside: where it is
// kept, and how many performances went into the new one (and how many
// could not be read).
QString history_salvage_text(const QString &set_aside_path, int recovered, int unrecovered);

class HistoryKeeper : public QObject
{
    Q_OBJECT
public:
    // Starts the history thread, which opens the database in `folder` (and
    // takes in pending files) at once.
    explicit HistoryKeeper(QString folder, QObject *parent = nullptr);
    // Finishes the work handed over so far, then ends the thread.
    ~HistoryKeeper() override;

    // Keeps a performance. `saved_state_file`, when given, is the state file
    // as last saved, which holds the performance's rows: it is linked into
    // the pending folder as the journal until the performance is kept. The
    // caller may replace the state file as soon as this returns.
    //
    // `replaces`: the key of a kept performance this one is a new version
    // of (the performance the log was reopened from, as reopen_key() gave
    // it): it takes that one's place under the same id instead of being
    // kept a second time. Empty (or a key no longer kept): kept as new.
    void keep(KeptPerformance performance, const QString &saved_state_file = {},
              const QString &replaces = {});
    // Deletes a kept performance.
    void remove(std::int64_t id);
    // Replaces a kept performance's details (title, kind, notes, hold
    // reasons, left out of the medians); changed() follows.
    void set_details(std::int64_t id, PerformanceDetails details);

    // The kept performances, newest first, as of the last change the
    // history thread reported (empty until the first open has been read).
    const std::vector<PerformanceSummary> &summaries() const { return _summaries; }
    // Whether the history has been read once (summaries() is the
    // database's, not an empty list for want of it).
    bool ready() const { return _ready; }

    // Reads on the history thread and calls `done` on `context`'s thread
    // (not at all when `context` is gone by then).
    void load(std::int64_t id, QObject *context,
              std::function<void(std::optional<StoredPerformance>)> done);
    void load_all(QObject *context, std::function<void(std::vector<StoredPerformance>)> done);

    // The key to pass as `replaces` to the keep after reopening this
    // performance.
    static QString reopen_key(const StoredPerformance &performance)
    {
        return performance.performance.key;
    }

    // Blocks until everything handed over so far is done and its signals
    // have been delivered (tests, benchmarks, shutdown).
    void wait_idle();

    QString database_path() const;
    QString pending_folder() const;

Q_SIGNALS:
    // summaries() changed: a performance was kept, taken in or deleted, or
    // the history was read for the first time.
    void changed();
    // A performance was handed to the history thread and is done with: its
    // id when it went into the database, none when it went to a pending
    // file or is held for another try.
    void kept(const QString &key, std::optional<std::int64_t> id);
    // Pending performances were taken into the history when it opened.
    void imported(int count);
    // Performances held in memory (they could be written nowhere, which
    // problem() told) have now been kept: the all-clear, in plain words.
    void held_kept(const QString &message);
    // Something the operator must hear, in plain words. Said once per
    // fault: a further fault of the same kind stays quiet until the
    // history works again.
    void problem(const QString &message);

private:
    // Runs a job on the history thread, after those posted before it.
    void _post(std::function<void()> job);
    // `read`: the list is the database's (not an empty one for want of it).
    void _apply_summaries(std::vector<PerformanceSummary> summaries, bool read);
    void _opened(const HistoryOpenResult &opened);
    void _kept(const QString &key, const HistoryKeepResult &result);
    // Tells the operator of a fault, once until the history works again.
    void _report_fault(const QString &message);

    QString _folder;
    // Names this process's journals, which the store leaves alone.
    QString _session;
    QThread *_thread = nullptr;
    HistoryWorker *_worker = nullptr; // lives on _thread
    std::vector<PerformanceSummary> _summaries;
    bool _told = false;
    bool _ready = false;
};

} // namespace corvane
