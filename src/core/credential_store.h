#pragma once

#include <QHash>
#include <QString>

namespace QKeychain {
class Job;
}

namespace tavelo {

// Secrets (the portal token) in the operating system's credential store: Secret Service on Linux,
// Keychain on macOS, Credential Manager on Windows, reached through QtKeychain.
//
// The calls are synchronous because the settings store reads the token like any other value. Each
// one runs its QtKeychain job in a local QEventLoop on the calling thread, bounded by JOB_TIMEOUT_MS.
// That nested loop is deliberate and narrow: the store answers over D-Bus (or its platform
// equivalent) in milliseconds, and only needs longer when it shows its own unlock prompt in another
// process. User input is held back while the loop runs, so no click or key can re-enter the caller.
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

    // Why the latest call fell back to memory (empty when it did not). Never contains a secret.
    QString last_error() const { return _last_error; }

    QString service() const { return _service; }
    Backend backend() const { return _backend; }

private:
    struct Outcome;
    Outcome run(QKeychain::Job* job);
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
};

} // namespace tavelo
