/*
 * Keeps the portal account on top of AppSettings. Every getter reads the settings afresh. sign_in
 * and sign_out each write the settings, sync them and then emit changed once. When the token is
 * not yet loaded at construction, a hook on the settings emits changed when it arrives, unless a
 * write is under way or the loaded token is empty.
 */
#include "core/cloud/cloud_account.h"

#include "core/settings/app_settings.h"

namespace tavelo {

CloudAccount::CloudAccount(AppSettings* settings, QObject* parent) : QObject(parent), _settings(settings)
{
    if (!_settings->token_loaded()) {
        // Never waited for: the store may keep its unlock prompt open for as long as the user likes.
        _settings->when_token_loaded(this, [this] { on_token_loaded(); });
    }
}

void CloudAccount::on_token_loaded()
{
    // A load that comes back empty changes nothing the observers show, so it emits nothing.
    if (!_writing && is_signed_in()) {
        emit changed();
    }
}

QString CloudAccount::token() const
{
    return _settings->tavelo_token();
}

bool CloudAccount::is_signed_in() const
{
    return !token().isEmpty();
}

bool CloudAccount::is_known() const
{
    return _settings->token_loaded();
}

QString CloudAccount::name() const
{
    return _settings->tavelo_name();
}

QString CloudAccount::login() const
{
    return _settings->tavelo_login();
}

QString CloudAccount::avatar() const
{
    return _settings->tavelo_avatar();
}

QString CloudAccount::user_id() const
{
    return _settings->tavelo_user_id();
}

void CloudAccount::sign_in(const QString& token, const CloudProfile& profile, const QString& callback_user_id)
{
    // The flag is held across every setter and the sync, since any of them may settle the pending
    // load and so call on_token_loaded.
    _writing = true;
    _settings->set_tavelo_token(token);
    // The login falls back to the name when the portal gave no e-mail, just as the user id falls
    // back to the callback's.
    _settings->set_tavelo_login(!profile.email.isEmpty() ? profile.email : profile.name);
    _settings->set_tavelo_name(profile.name);
    _settings->set_tavelo_avatar(profile.avatar);
    _settings->set_tavelo_user_id(!profile.user_id.isEmpty() ? profile.user_id : callback_user_id);
    _settings->sync();
    _writing = false;
    emit changed();
}

void CloudAccount::sign_out()
{
    _writing = true;
    _settings->clear_tavelo_auth();
    _settings->sync();
    _writing = false;
    emit changed();
}

} // namespace tavelo
