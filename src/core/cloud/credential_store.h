#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace QKeychain {
class Job;
}

namespace tavelo {

// Secrets (the portal token) in the operating system's credential store: Secret Service on Linux,
// Keychain on macOS, Credential Manager on Windows, reached through QtKeychain.
//
// Two forms of each call:
// - read_async and write_async start the QtKeychain job and return at once; the answer arrives later
//   through the calling thread's event loop. The GUI thread uses these only: the store may show its own
//   unlock prompt and wait for the user for as long as it likes, and a nested loop on the GUI thread
//   would re-enter the window (timers, board output) all that time.
// - read, write and remove run the job in a local QEventLoop on the calling thread, bounded by
//   JOB_TIMEOUT_MS, for callers that must have the answer in hand: a console program, a thread of its
//   own, tests. User input is held back while the loop runs.
// QtKeychain runs jobs one after another in the order they were started, so a later write (or a
// removal) always lands after an earlier one, whichever form started them.
//
// When no store answers (no backend, access refused, time-out), a secret is kept in this object's
// memory for the rest of the run. It is never written to a file (QtKeychain's plain-text fallback
// stays off) and never logged; error texts describe the failure, not the secret.
class CredentialStore
{
public:
    enum class Backend {
        System,     // the operating system's store, memory when it fails
        MemoryOnly, // behave as if no store were installed (tests, and callers that must not persist)
    };

    // Long enough for a user to answer the store's unlock prompt.
    static constexpr int JOB_TIMEOUT_MS = 30000;

    // `timeout_ms` bounds each call to the system store (tests shorten it).
    explicit CredentialStore(QString service, Backend backend = Backend::System,
                             int timeout_ms = JOB_TIMEOUT_MS);
    virtual ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The secret filed under `key`, or the empty text when there is none or the store cannot be read.
    QString read(const QString& key);

    // Files `secret` under `key`; an empty secret removes the entry. Returns whether the system store
    // took it; false means it is kept in memory for this run only (see last_error()).
    bool write(const QString& key, const QString& secret);

    // Removes the entry. Returns whether the system store confirmed it; when it did not, the key
    // still reads as empty for the rest of the run, so a sign-out cannot be undone by a stale entry.
    bool remove(const QString& key);

    // Starts reading `key`; `done` gets the secret (empty when there is none or the store cannot be
    // read) on this thread, from its event loop once the store answers or JOB_TIMEOUT_MS has passed.
    // When the store is not asked (memory only, or known to hang) `done` runs before this returns.
    // Nothing runs after this object is gone. Virtual so that a test can hold the answer back the way
    // a store with its unlock prompt open does.
    virtual void read_async(const QString& key, std::function<void(const QString& secret)> done);

    // Starts filing `secret` under `key` (an empty secret removes the entry) and returns at once.
    // Until the store confirms, and for good when it fails, the value is kept in memory, so read and
    // read_async answer with it. `done`, when given, gets whether the system store took it.
    void write_async(const QString& key, const QString& secret, std::function<void(bool stored)> done = {});

    // Why the latest call fell back to memory (empty when it did not). Never contains a secret.
    QString last_error() const { return _last_error; }

    QString service() const { return _service; }
    Backend backend() const { return _backend; }

private:
    struct Outcome;
    Outcome run(QKeychain::Job* job);
    // Starts the job without waiting; `finished` gets its outcome from the event loop, at most once.
    void start(QKeychain::Job* job, std::function<void(const Outcome&)> finished);
    static Outcome timed_out(int timeout_ms);
    bool use_system() const;
    void note_failure(const Outcome& outcome);

    QString _service;
    Backend _backend = Backend::System;
    int _timeout_ms = JOB_TIMEOUT_MS;
    // Values the system store could not take, newest first in authority: a key present here wins
    // over the system store; an empty value here means "removed".
    QHash<QString, QString> _memory;
    // Set after a job timed out: the store is hung, and QtKeychain runs jobs one after another, so
    // every further call would wait out the time-out too.
    bool _system_unresponsive = false;
    QString _last_error;
    // Receiver of the asynchronous jobs' answers; going with this object, it drops those still due.
    std::unique_ptr<QObject> _async_context;
};

} // namespace tavelo
