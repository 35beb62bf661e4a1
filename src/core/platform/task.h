#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavelo {

// Asked by a background job between its steps, and handed to the HTTP client as its abort check, so
// that cancelling ends a transfer that waits on the network instead of waiting its time-out out.
// Copies share one flag.
class CancelToken
{
public:
    void cancel() const { _flag->store(true); }
    bool is_cancelled() const { return _flag->load(); }
    // For HttpOptions::should_abort and the like; keeps the flag alive on its own.
    std::function<bool()> abort_check() const
    {
        return [flag = _flag] { return flag->load(); };
    }

    friend bool operator==(const CancelToken& a, const CancelToken& b) { return a._flag == b._flag; }

private:
    std::shared_ptr<std::atomic<bool>> _flag = std::make_shared<std::atomic<bool>>(false);
};

// The background jobs of one owner (a panel, a dialog, a controller), run on the application's
// private thread pool. A job's result, or its failure, comes back on the thread that made the group,
// through that thread's event loop; nothing of a job touches the owner on the pool's thread.
//
// Ending is in one place: close() cancels every job, waits a bounded time for them and drops what
// they report from then on; the destructor does the same without waiting. A job that outlives the
// wait is never destroyed: it runs on in the pool until its own check or time-out ends it, and
// whatever it reports then is dropped.
class TaskGroup
{
    struct State;

public:
    using Failed = std::function<void(std::exception_ptr error)>;

    // What a job reports on its way (a line of output, a progress step), for a job to keep by value:
    // post() runs `report` on the group's thread after whatever the job posted before and before its
    // result, unless the job was cancelled or the group closed or gone by then.
    class Reporter
    {
    public:
        void post(const CancelToken& token, std::function<void()> report) const;

    private:
        friend class TaskGroup;
        explicit Reporter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs job(token) on the pool. Its return value goes to done (done() for a void job), or the
    // exception it threw to failed; both run on this group's thread, unless the job was cancelled
    // or the group closed meanwhile. The returned token cancels this job alone.
    template <typename Job, typename Done> CancelToken run(Job job, Done done, Failed failed = {})
    {
        using Result = std::invoke_result_t<Job&, const CancelToken&>;
        CancelToken token;
        const quint64 generation = begin(token);
        submit(token, generation,
               [job = std::move(job), done = std::move(done), failed = std::move(failed),
                token]() mutable -> std::function<void()> {
                   try {
                       if constexpr (std::is_void_v<Result>) {
                           job(token);
                           return [done]() mutable { done(); };
                       } else {
                           return [done, result = job(token)]() mutable { done(std::move(result)); };
                       }
                   } catch (...) {
                       return [failed, error = std::current_exception()] {
                           if (failed) {
                               failed(error);
                           }
                       };
                   }
               });
        return token;
    }

    // For the jobs of this group that report on their way.
    Reporter reporter() const { return Reporter(_state); }

    // Cancels every job of the group; what they report from now on is dropped. Jobs started later
    // run as usual.
    void cancel_all();
    // cancel_all(), then waits up to timeout_ms for the group's jobs to end. True when none runs.
    // Blocks the calling thread for that bound: meant for closing.
    bool close(int timeout_ms);
    // Jobs of this group that have not ended yet.
    int running() const;

private:
    quint64 begin(const CancelToken& token);
    void submit(const CancelToken& token, quint64 generation, std::function<std::function<void()>()> work);

    std::shared_ptr<State> _state;
};

// Jobs of every group that have not ended yet, also those whose group is gone.
int running_task_count();

} // namespace tavelo
