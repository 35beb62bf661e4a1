#include "core/cloud/credential_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>
#include <utility>

namespace tavelo {

namespace {
const QString UNRESPONSIVE_TEXT =
    QStringLiteral("the credential store stopped answering earlier in this run");
}

struct CredentialStore::Outcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString data;
};

CredentialStore::CredentialStore(QString service, Backend backend, int timeout_ms)
    : _service(std::move(service)), _backend(backend), _timeout_ms(timeout_ms),
      _async_context(std::make_unique<QObject>())
{}

CredentialStore::~CredentialStore() = default;

bool CredentialStore::use_system() const
{
    return _backend == Backend::System && !_system_unresponsive;
}

CredentialStore::Outcome CredentialStore::run(QKeychain::Job* job)
{
    // Never the plain-text QSettings store QtKeychain can fall back to: the token must not reach a file.
    job->setInsecureFallback(false);
    // The job deletes itself once finished. After a time-out it may still be running inside the
    // backend, whose callbacks hold on to it, so it must outlive this call.
    job->setAutoDelete(true);

    Outcome outcome;
    QEventLoop loop;
    const auto connection =
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
            outcome.finished = true;
            outcome.error = done->error();
            outcome.error_text = done->errorString();
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                outcome.data = reader->textData();
            }
            loop.quit();
        });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(_timeout_ms);
    job->start();
    if (!outcome.finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // A job that finishes after the time-out must not reach the loop and locals that are gone by then.
    QObject::disconnect(connection);
    if (!outcome.finished) {
        // Only a real time-out condemns the store; the loop also ends when the application quits.
        _system_unresponsive = !timer.isActive();
        return timed_out(_timeout_ms);
    }
    return outcome;
}

CredentialStore::Outcome CredentialStore::timed_out(int timeout_ms)
{
    Outcome outcome;
    outcome.error = QKeychain::OtherError;
    outcome.error_text = QStringLiteral("the credential store did not answer within %1 ms").arg(timeout_ms);
    return outcome;
}

void CredentialStore::start(QKeychain::Job* job, std::function<void(const Outcome&)> finished)
{
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    // Whichever comes first, the answer or the time-out, is the only one heard.
    auto answered = std::make_shared<bool>(false);
    auto* timer = new QTimer(_async_context.get());
    timer->setSingleShot(true);
    QObject::connect(job, &QKeychain::Job::finished, _async_context.get(),
                     [answered, timer, finished](QKeychain::Job* done) {
                         if (*answered) {
                             return;
                         }
                         *answered = true;
                         timer->deleteLater();
                         Outcome outcome;
                         outcome.finished = true;
                         outcome.error = done->error();
                         outcome.error_text = done->errorString();
                         if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                             outcome.data = reader->textData();
                         }
                         finished(outcome);
                     });
    QObject::connect(timer, &QTimer::timeout, _async_context.get(), [this, answered, timer, finished] {
        if (*answered) {
            return;
        }
        *answered = true;
        timer->deleteLater();
        _system_unresponsive = true;
        finished(timed_out(_timeout_ms));
    });
    timer->start(_timeout_ms);
    job->start();
}

void CredentialStore::read_async(const QString& key, std::function<void(const QString&)> done)
{
    _last_error.clear();
    const auto remembered = _memory.constFind(key);
    if (remembered != _memory.cend() || !use_system()) {
        if (remembered == _memory.cend() && _backend == Backend::System) {
            _last_error = UNRESPONSIVE_TEXT;
        }
        done(remembered != _memory.cend() ? *remembered : QString());
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    start(job, [this, key, done](const Outcome& outcome) {
        // A value written meanwhile is newer than what the store held when asked.
        const auto written = _memory.constFind(key);
        if (written != _memory.cend()) {
            done(*written);
            return;
        }
        if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
            note_failure(outcome);
        }
        done(outcome.error == QKeychain::NoError ? outcome.data : QString());
    });
}

void CredentialStore::write_async(const QString& key, const QString& secret, std::function<void(bool)> done)
{
    _last_error.clear();
    // Remembered at once: a read before the store confirms answers with the new value, and a removal
    // is not undone by the entry still in the store.
    _memory.insert(key, secret);
    if (!use_system()) {
        if (_backend == Backend::System) {
            _last_error = UNRESPONSIVE_TEXT;
        }
        if (done) {
            done(false);
        }
        return;
    }
    QKeychain::Job* job = nullptr;
    if (secret.isEmpty()) {
        auto* remover = new QKeychain::DeletePasswordJob(_service);
        remover->setKey(key);
        job = remover;
    } else {
        auto* writer = new QKeychain::WritePasswordJob(_service);
        writer->setKey(key);
        writer->setTextData(secret);
        job = writer;
    }
    start(job, [this, key, secret, done](const Outcome& outcome) {
        const bool stored = outcome.error == QKeychain::NoError ||
                            (secret.isEmpty() && outcome.error == QKeychain::EntryNotFound);
        if (!stored) {
            note_failure(outcome);
        } else if (_memory.value(key) == secret) {
            // The store holds what memory holds; a later write still pending keeps its own value.
            _memory.remove(key);
        }
        if (done) {
            done(stored);
        }
    });
}

void CredentialStore::note_failure(const Outcome& outcome)
{
    _last_error = outcome.error_text.isEmpty()
                      ? QStringLiteral("credential store error %1").arg(static_cast<int>(outcome.error))
                      : outcome.error_text;
}

QString CredentialStore::read(const QString& key)
{
    _last_error.clear();
    const auto remembered = _memory.constFind(key);
    if (remembered != _memory.cend()) {
        return *remembered;
    }
    if (!use_system()) {
        if (_backend == Backend::System) {
            _last_error = UNRESPONSIVE_TEXT;
        }
        return QString();
    }
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const Outcome outcome = run(job);
    if (outcome.error == QKeychain::NoError) {
        return outcome.data;
    }
    if (outcome.error != QKeychain::EntryNotFound) {
        note_failure(outcome);
    }
    return QString();
}

bool CredentialStore::write(const QString& key, const QString& secret)
{
    if (secret.isEmpty()) {
        return remove(key);
    }
    _last_error.clear();
    if (!use_system()) {
        _memory.insert(key, secret);
        if (_backend == Backend::System) {
            _last_error = UNRESPONSIVE_TEXT;
        }
        return false;
    }
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(secret);
    const Outcome outcome = run(job);
    if (outcome.error == QKeychain::NoError) {
        _memory.remove(key);
        return true;
    }
    note_failure(outcome);
    _memory.insert(key, secret);
    return false;
}

bool CredentialStore::remove(const QString& key)
{
    _last_error.clear();
    if (_backend == Backend::MemoryOnly) {
        _memory.remove(key);
        return false;
    }
    if (_system_unresponsive) {
        _memory.insert(key, QString());
        _last_error = UNRESPONSIVE_TEXT;
        return false;
    }
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const Outcome outcome = run(job);
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) {
        _memory.remove(key);
        return true;
    }
    note_failure(outcome);
    // The old entry may still be in the system store; the empty value here keeps it from coming back.
    _memory.insert(key, QString());
    return false;
}

} // namespace tavelo
