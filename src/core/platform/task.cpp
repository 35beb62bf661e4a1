#include "core/platform/task.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>
#include <QWaitCondition>

#include <QDeadlineTimer>
#include <QList>

namespace tavelo {

namespace {

// Blocking network calls and the sign-in wait, not computation: more than the cores.
constexpr int MAX_POOL_THREADS = 16;

std::atomic<int> g_running{0};

// Made on first use and never destroyed: a job that outlives its owner's wait must neither be
// destroyed while it runs nor hold up the end of the process.
QThreadPool& task_pool()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(MAX_POOL_THREADS);
        return made;
    }();
    return *pool;
}

} // namespace

struct TaskGroup::State
{
    mutable QMutex mutex;
    QWaitCondition ended;
    int running = 0;
    QList<CancelToken> tokens;
    // Results are delivered only while this matches the job's; cancel_all moves it on. Read and
    // written on the group's thread only.
    quint64 generation = 0;
    // Where results go: an object on the group's thread, deleted (under the mutex) with the group, so
    // that a job ending later posts nothing.
    QObject* receiver = nullptr;
};

TaskGroup::TaskGroup() : _state(std::make_shared<State>())
{
    _state->receiver = new QObject;
}

TaskGroup::~TaskGroup()
{
    cancel_all();
    QMutexLocker lock(&_state->mutex);
    delete std::exchange(_state->receiver, nullptr);
}

quint64 TaskGroup::begin(const CancelToken& token)
{
    QMutexLocker lock(&_state->mutex);
    ++_state->running;
    _state->tokens.append(token);
    return _state->generation;
}

void TaskGroup::submit(const CancelToken& token, quint64 generation,
                       std::function<std::function<void()>()> work)
{
    ++g_running;
    std::shared_ptr<State> state = _state;
    task_pool().start([state, token, generation, work = std::move(work)] {
        std::function<void()> report = work();
        QMutexLocker lock(&state->mutex);
        if (state->receiver && !token.is_cancelled()) {
            QMetaObject::invokeMethod(
                state->receiver,
                // A token cancelled after the result was posted still drops it: the caller
                // cancelled because it no longer wants this answer.
                [state, token, generation, report = std::move(report)] {
                    if (state->generation == generation && !token.is_cancelled()) {
                        report();
                    }
                },
                Qt::QueuedConnection);
        }
        state->tokens.removeOne(token);
        --state->running;
        --g_running;
        state->ended.wakeAll();
    });
}

void TaskGroup::Reporter::post(const CancelToken& token, std::function<void()> report) const
{
    QMutexLocker lock(&_state->mutex);
    if (!_state->receiver || token.is_cancelled()) {
        return;
    }
    // Queued to the same receiver as the result, so it arrives first; a cancel meanwhile drops it.
    QMetaObject::invokeMethod(
        _state->receiver,
        [token, report = std::move(report)] {
            if (!token.is_cancelled()) {
                report();
            }
        },
        Qt::QueuedConnection);
}

void TaskGroup::cancel_all()
{
    QMutexLocker lock(&_state->mutex);
    ++_state->generation;
    for (const CancelToken& token : std::as_const(_state->tokens)) {
        token.cancel();
    }
}

bool TaskGroup::close(int timeout_ms)
{
    cancel_all();
    QDeadlineTimer deadline(timeout_ms);
    QMutexLocker lock(&_state->mutex);
    while (_state->running > 0) {
        if (!_state->ended.wait(&_state->mutex, deadline)) {
            break;
        }
    }
    return _state->running == 0;
}

int TaskGroup::running() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->running;
}

int running_task_count()
{
    return g_running.load();
}

} // namespace tavelo
