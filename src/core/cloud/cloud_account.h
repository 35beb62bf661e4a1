#pragma once

#include "core/cloud/cloud_item.h"

#include <QObject>
#include <QString>

namespace tavelo {

class AppSettings;

// The portal account of the application: the token, whether it is signed in, and the profile the
// portal gave at sign-in. The cloud panel, the profile button and the sign-in dialog observe it
// instead of reading the settings, so a saved sign-in that the credential store hands over late
// reaches every one of them where they stand: nothing is rebuilt for it.
//
// The token lives in the settings' credential store and the profile in the settings; this is their
// one writer. GUI thread only, like the settings.
class CloudAccount : public QObject
{
    Q_OBJECT

public:
    explicit CloudAccount(AppSettings* settings, QObject* parent = nullptr);

    // Empty while signed out, and until the credential store has answered.
    QString token() const;
    bool is_signed_in() const;
    // Whether the stored token is known yet (the store answered, or a sign-in or sign-out came first).
    bool is_known() const;

    QString name() const;
    // The e-mail address, else the name, as remembered at sign-in.
    QString login() const;
    // The avatar value of the profile: a full address or a CDN key.
    QString avatar() const;
    QString user_id() const;

    // A sign-in whose profile call succeeded: the token and the profile are stored. The user id is the
    // profile's, else the one the sign-in callback gave.
    void sign_in(const QString& token, const CloudProfile& profile, const QString& callback_user_id);
    // Forgets the token and the profile; the portal address stays.
    void sign_out();

signals:
    // Signed in or out, or a saved sign-in became known.
    void changed();

private:
    void on_token_loaded();

    AppSettings* _settings = nullptr;
    // Set while sign_in or sign_out writes, so that the store's answer they settle is not a second change.
    bool _writing = false;
};

} // namespace tavelo
