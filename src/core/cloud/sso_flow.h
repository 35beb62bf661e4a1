#pragma once

#include "core/cloud/sso_listener.h"
#include "core/cloud/sso_result.h"
#include "core/cloud/sso_start_pages.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class QEventLoop;
class QThread;

namespace tavelo {

// One browser sign-in by loopback redirect: a one-shot HTTP server on 127.0.0.1 (a free port) that
// waits for the portal to send the browser back to "/sso" with the flow's random state and a token.
// The password never reaches the application, and a callback without the right state changes nothing,
// so another local program cannot push a token of its own into the flow.
//
// Nothing secret stands on a command line, where any local user reads it: the browser is started on a
// page in a private folder (see SsoStartPages) that sends it on to a loopback start address
// ("/start/<key>"). That address answers once, with a redirect to the portal and a random cookie; the
// callback is accepted only from the browser that carries it back, so whoever learns the state some
// other way still cannot finish the flow. A key asked for a second time means someone raced the
// browser to it, and ends the flow as failed.
//
// Calling order: construct, start, open_browser (once or more), wait on a worker thread; cancel from
// the owner's thread to abort. Single use. start/open_browser/cancel/close may be called from any
// thread; the serving thread is the flow's own.
class SsoFlow
{
public:
    static constexpr const char* SIGN_IN_PATH = "/lk/auth.php";
    static constexpr const char* CALLBACK_PATH = "/sso";
    static constexpr const char* START_PATH = "/start/";
    static constexpr int START_KEY_BYTES = 18;
    static constexpr int COOKIE_BYTES = 24;
    static constexpr std::chrono::milliseconds DEFAULT_WAIT{300000};
    static constexpr int STATE_BYTES = 24;
    // The longest token accepted; a token goes into a header of every cloud call.
    static constexpr int MAX_TOKEN_CHARS = 4096;

    // An empty portal means the built-in default portal.
    explicit SsoFlow(const QString& portal = {}, std::chrono::milliseconds timeout = DEFAULT_WAIT);
    ~SsoFlow();
    SsoFlow(const SsoFlow&) = delete;
    SsoFlow& operator=(const SsoFlow&) = delete;

    QString portal() const { return _portal; }
    std::chrono::milliseconds timeout() const { return _timeout; }
    // 0 while no server is open.
    quint16 port() const;
    // "http://127.0.0.1:{port}/sso?state={state}"
    QString return_url() const;
    // "{portal}/lk/auth.php?return=" + the return URL with every byte but A-Z a-z 0-9 - . _ ~ encoded.
    QString auth_url() const;
    // A new start address, "http://127.0.0.1:{port}/start/{key}", good for one visit that redirects to
    // auth_url(). Empty while no server is open.
    QString start_url();
    // A new private page that leads the browser to a new start_url(): the address to start the browser
    // on. Invalid while no server is open or when no private page can be written.
    QUrl browser_url();

    // Opens the server and its thread; returns a start_url() to show for copying by hand. Throws
    // SsoError when no loopback port opens. Call it on the thread that reads the catalogue (the GUI
    // thread): the pages the browser is shown are worded then, in the interface's language.
    QString start();
    // Asks the platform to open a new browser_url() in the default browser; false on any failure.
    bool open_browser();
    // Blocks until a callback finished the flow, it was cancelled, or the time-out passed (absent:
    // the flow's own). Always leaves the server closed. Throws SsoError.
    SsoResult wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Ends the flow as cancelled unless it already finished, and closes the server.
    void cancel();
    // Closes the server (and waits for its thread to end) and removes the flow's pages; idempotent.
    void close();

    // A token as the portal issues them (RFC 6750's token characters: letters, digits, "-", ".", "_",
    // "~", "+", "/", then "=" padding), at most MAX_TOKEN_CHARS long: nothing that could break out of
    // the header it is sent in.
    static bool is_valid_token(const QString& token);

private:
    void serve();
    SsoListener::Reply respond(const QByteArray& head);
    SsoListener::Reply respond_start(const QString& key);
    SsoListener::Reply respond_callback(const QHash<QString, QString>& query);
    // Whether the request carries a cookie one of this flow's start addresses gave out.
    bool from_starting_browser(const QByteArray& head) const;
    // First call wins; the outcome and the done flag change together.
    void finish(std::optional<SsoResult> result, const QString& error);
    // Words the pages the browser is shown, in the interface's current language.
    void word_pages();
    QByteArray answer(int status, const char* reason, const QString& title, const QString& text) const;

    // The pages' words, fixed at start for the flow's life.
    struct Pages
    {
        QString language;
        QString not_found;
        QString reused;
        QString other_browser;
        QString no_token_title;
        QString no_token_text;
        QString bad_token_text;
        QString done_title;
        QString done_text;
    };

    QString _portal;
    std::chrono::milliseconds _timeout;
    QString _state;
    QString _cookie_name;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    bool _server_ready = false; // the serving thread has listened or failed to
    quint16 _port = 0;
    QString _listen_error;
    std::optional<SsoResult> _result;
    QString _error;
    QThread* _thread = nullptr;
    QEventLoop* _loop = nullptr; // the serving thread's, while it runs
    Pages _pages;
    QSet<QString> _start_keys; // handed out, not visited yet
    QSet<QString> _used_start_keys;
    QSet<QString> _cookies; // given out by visited start addresses
    SsoStartPages _start_pages;
};

} // namespace tavelo
