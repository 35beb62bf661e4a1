#include "core/credential_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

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
    : _service(std::move(service)), _backend(backend), _timeout_ms(timeout_ms)
{}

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
        outcome.error = QKeychain::OtherError;
        outcome.error_text =
            QStringLiteral("the credential store did not answer within %1 ms").arg(_timeout_ms);
    }
    return outcome;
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
