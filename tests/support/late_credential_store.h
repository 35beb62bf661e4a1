#pragma once

#include "core/cloud/credential_store.h"

#include <QString>

#include <functional>
#include <utility>

namespace tavelo::test {

// A credential store that holds its answer to a read until the test releases it, as the system store
// does for as long as its unlock prompt stays open; the application must go on meanwhile. Writes
// stay in memory.
class LateCredentialStore : public CredentialStore
{
public:
    explicit LateCredentialStore(QString stored)
        : CredentialStore(QStringLiteral("Tavelo Studio Tests"), Backend::MemoryOnly),
          _stored(std::move(stored))
    {}

    void read_async(const QString&, std::function<void(const QString&)> done) override
    {
        _pending = std::move(done);
    }

    bool waiting() const { return static_cast<bool>(_pending); }

    // The store answers the read it was asked with the token it holds.
    void answer()
    {
        if (auto done = std::exchange(_pending, {})) {
            done(_stored);
        }
    }

private:
    QString _stored;
    std::function<void(const QString&)> _pending;
};

} // namespace tavelo::test
