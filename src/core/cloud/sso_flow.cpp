/*
 * Runs one browser sign-in. start() words the pages on the caller's thread and spawns a thread
 * running serve(), whose SsoListener hands each complete request head to respond(). respond()
 * sends "/start/<key>" to respond_start(), which gives out a one-use redirect and cookie, and
 * sends "/sso" with the right state and cookie to respond_callback(), which checks the token.
 * Every outcome goes through finish(), which records it and sets _done under _mutex and wakes
 * wait() through _changed; close() then quits the serving loop and joins the thread. Shared state
 * is read and written under _mutex, except _pages, which is written before the thread exists and
 * only read afterwards.
 */
#include "core/cloud/sso_flow.h"

#include "base/i18n.h"
#include "core/cloud/sso_error.h"
#include "core/net/endpoints.h"
#include "core/platform/browser_launcher.h"

#include <QEventLoop>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

namespace tavelo {

namespace {

// The kinds of failure (catalogue keys); the flow records the kind and throws it as an SsoError.
const QString PORT_ERROR = QStringLiteral("cloud.sso_port_failed");
const QString NO_TOKEN_ERROR = QStringLiteral("cloud.sso_no_token");
const QString TIMEOUT_ERROR = QStringLiteral("cloud.sso_timed_out");
const QString CANCELLED_ERROR = QStringLiteral("cloud.sso_cancelled");
const QString START_REUSED_ERROR = QStringLiteral("cloud.sso_start_reused");
const QString BAD_TOKEN_ERROR = QStringLiteral("cloud.sso_bad_token");
// respond_callback files the result under this provider when the callback's sso_provider is
// missing or empty.
const QString DEFAULT_PROVIDER = QStringLiteral("tavelo");

// What the pages say, as catalogue kinds; start() words them in the interface's language.
const QString PAGE_NOT_FOUND = QStringLiteral("cloud.page_not_found");
const QString PAGE_REUSED = QStringLiteral("cloud.page_reused");
const QString PAGE_OTHER_BROWSER = QStringLiteral("cloud.page_other_browser");
const QString PAGE_BAD_TOKEN_TEXT = QStringLiteral("cloud.page_bad_token_text");
const QString PAGE_NO_TOKEN_TITLE = QStringLiteral("cloud.page_no_token_title");
const QString PAGE_NO_TOKEN_TEXT = QStringLiteral("cloud.page_no_token_text");
const QString PAGE_DONE_TITLE = QStringLiteral("cloud.page_done_title");
const QString PAGE_DONE_TEXT = QStringLiteral("cloud.page_done_text");

// %1 and %2 take the title and text, HTML-escaped by page(); %3 takes the language code as given.
constexpr const char* PAGE_TEMPLATE =
    "<!DOCTYPE html>\n<html lang=\"%3\"><head><meta charset=\"utf-8\"><title>Tavelo Studio</title><style>"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#f4f7fd;color:#16203a;font:16px/1.5 -apple-system,Segoe UI,Roboto,sans-serif;}"
    ".c{background:#fff;border-radius:18px;padding:34px 40px;text-align:center;"
    "box-shadow:0 18px 50px -24px rgba(15,25,55,.45);max-width:420px;}"
    ".c h1{margin:0 0 8px;font-size:20px;}"
    ".c p{margin:0;color:#46546e;}"
    "</style></head><body><div class=\"c\"><h1>%1</h1><p>%2</p></div>"
    // The address that brought the browser here may carry the token: it leaves the address bar and
    // the history entry at once.
    "<script>history.replaceState(null,\"\",location.pathname)</script></body></html>\n";

// Headers every answer carries: nothing is cached, and no address of ours travels on as a referrer.
constexpr const char* COMMON_HEADERS = "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                       "Connection: close\r\n";

// Draws each byte uniformly from 0 to 255 with the system generator and returns unpadded
// base64url, which fits a path, query or cookie without more encoding. For example 24 bytes give
// 32 characters, 18 give 24 and 9 give 12.
QString random_key(int byte_count)
{
    QByteArray bytes(byte_count, Qt::Uninitialized);
    QRandomGenerator* source = QRandomGenerator::system();
    for (char& byte : bytes) {
        byte = static_cast<char>(source->bounded(256));
    }
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Strips whitespace and every trailing slash so auth_url can append SIGN_IN_PATH directly: "
// portal// " becomes "portal". An input that is empty, or holds only slashes, falls back to
// DEFAULT_PORTAL_URL.
QString normalised_portal(const QString& portal)
{
    QString base = portal.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = QString::fromLatin1(DEFAULT_PORTAL_URL);
    }
    return base;
}

// Form-encoded pairs: "+" is a space, every key keeps its first value.
QHash<QString, QString> parse_query(const QByteArray& query)
{
    // "+" turns into a space before percent-decoding, so an encoded "%2B" survives as a literal
    // plus, which tokens may contain. A pair with no "=" gets an empty value: "a=1&a=2&b" gives a
    // = "1" and b = "".
    QHash<QString, QString> values;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.first(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.sliced(equals + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString name = QUrl::fromPercentEncoding(key);
        if (!values.contains(name)) {
            values.insert(name, QUrl::fromPercentEncoding(value));
        }
    }
    return values;
}

// Content-Length counts the body's UTF-8 bytes, not its characters, so a title in a non-Latin
// script still gets the right length.
QByteArray page(int status, const char* reason, const QString& language, const QString& title,
                const QString& text)
{
    const QByteArray body = QString::fromLatin1(PAGE_TEMPLATE)
                                .arg(title.toHtmlEscaped(), text.toHtmlEscaped(), language)
                                .toUtf8();
    QByteArray response = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += COMMON_HEADERS;
    return response + "\r\n" + body;
}

// A bodiless 302 that sets the flow's cookie as the browser leaves for the portal; respond_start
// sends it only on a key's first visit.
QByteArray redirect(const QString& location, const QByteArray& cookie)
{
    return "HTTP/1.0 302 Found\r\nLocation: " + location.toLatin1() + "\r\nSet-Cookie: " + cookie +
           "\r\nContent-Length: 0\r\n" + COMMON_HEADERS + "\r\n";
}

// The values of the cookies named `name` in a request head's Cookie headers.
QList<QByteArray> cookie_values(const QByteArray& head, const QByteArray& name)
{
    // Looks at each line whose name, trimmed and in any case, is Cookie, and splits its value on
    // ";". Every pair whose trimmed name matches exactly adds its trimmed value, so same-named
    // cookies from one line or several are all returned. A pair such as "=x", with an empty name,
    // is skipped because equals must be above 0.
    QList<QByteArray> values;
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.first(colon).trimmed().compare("Cookie", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& pair : line.sliced(colon + 1).split(';')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0 && pair.first(equals).trimmed() == name) {
                values.append(pair.sliced(equals + 1).trimmed());
            }
        }
    }
    return values;
}

// Compares code units against ASCII ranges, so letters outside ASCII are rejected.
bool is_token_character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'.' || u == u'_' || u == u'~' || u == u'+' || u == u'/';
}

} // namespace

// The state and the cookie name are drawn once per flow. The name's random suffix of 12 characters
// keeps the cookies of two flows apart, since both are set on the same loopback host.
SsoFlow::SsoFlow(const QString& portal, std::chrono::milliseconds timeout)
    : _portal(normalised_portal(portal)), _timeout(timeout), _state(random_key(STATE_BYTES)),
      _cookie_name(QStringLiteral("tavelo_sso_") + random_key(9))
{}

SsoFlow::~SsoFlow()
{
    // Joins the serving thread before the members it reads are destroyed.
    close();
}

// Checks in two phases: a non-empty run of token characters, then nothing but "=" to the end.
// "ab+/==" passes; "==ab" fails at i == 0; "ab=c" stops at "c" short of the end and fails.
bool SsoFlow::is_valid_token(const QString& token)
{
    if (token.isEmpty() || token.size() > MAX_TOKEN_CHARS) {
        return false;
    }
    qsizetype i = 0;
    while (i < token.size() && is_token_character(token[i])) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < token.size() && token[i] == u'=') {
        ++i;
    }
    return i == token.size();
}

quint16 SsoFlow::port() const
{
    // The serving thread sets and clears _port, so it is read under the lock.
    std::lock_guard lock(_mutex);
    return _port;
}

QString SsoFlow::return_url() const
{
    // While no server is open port() gives 0, so this address only works while serving.
    return QStringLiteral("http://127.0.0.1:%1%2?state=%3")
        .arg(port())
        .arg(QLatin1String(CALLBACK_PATH))
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(_state)));
}

QString SsoFlow::auth_url() const
{
    return _portal + QLatin1String(SIGN_IN_PATH) + QStringLiteral("?return=") +
           QString::fromLatin1(QUrl::toPercentEncoding(return_url()));
}

// The key is drawn before locking, so the lock covers only the check and the insert. Each call
// adds one more key, so several start addresses can be live at once until each is visited.
QString SsoFlow::start_url()
{
    const QString key = random_key(START_KEY_BYTES);
    std::lock_guard lock(_mutex);
    if (_port == 0) {
        return QString();
    }
    _start_keys.insert(key);
    return QStringLiteral("http://127.0.0.1:%1%2%3").arg(_port).arg(QLatin1String(START_PATH), key);
}

QUrl SsoFlow::browser_url()
{
    const QString address = start_url();
    if (address.isEmpty()) {
        return {};
    }
    // The key is the text after the last "/", the one start_url just registered; the page is filed
    // under it so respond_start can remove it on the first visit.
    const QString key = address.mid(address.lastIndexOf(u'/') + 1);
    return _start_pages.write(key, address);
}

QString SsoFlow::start()
{
    QString failure;
    {
        std::unique_lock lock(_mutex);
        if (!_thread) {
            word_pages(); // before the serving thread exists, which only reads them
        }
        if (_done) {
            throw SsoError({CANCELLED_ERROR, {}}); // single use: closed or finished already
        }
        if (!_thread) { // a second start only returns the address
            _thread = QThread::create([this] { serve(); });
            _thread->setObjectName(QStringLiteral("tavelo-sso"));
            _thread->start();
        }
        // Blocks until serve() has tried to listen, so the port and error read next are final.
        _changed.wait(lock, [this] { return _server_ready; });
        failure = _listen_error;
    }
    // Success hands out a fresh start address. A failure closes the flow, which sets _done so
    // later starts throw, and it throws PORT_ERROR with the listener's message.
    if (failure.isEmpty()) {
        return start_url();
    }
    close();
    throw SsoError({PORT_ERROR, {{QStringLiteral("error"), failure}}});
}

void SsoFlow::word_pages()
{
    // The browser shows these pages, so they speak the interface's language; the catalogue is read
    // here, on the owner's thread, never on the serving thread.
    _pages.language = current_language();
    _pages.not_found = tr(PAGE_NOT_FOUND);
    _pages.reused = tr(PAGE_REUSED);
    _pages.other_browser = tr(PAGE_OTHER_BROWSER);
    _pages.no_token_title = tr(PAGE_NO_TOKEN_TITLE);
    _pages.no_token_text = tr(PAGE_NO_TOKEN_TEXT);
    _pages.bad_token_text = tr(PAGE_BAD_TOKEN_TEXT);
    _pages.done_title = tr(PAGE_DONE_TITLE);
    _pages.done_text = tr(PAGE_DONE_TEXT);
}

QByteArray SsoFlow::answer(int status, const char* reason, const QString& title, const QString& text) const
{
    return page(status, reason, _pages.language, title, text);
}

bool SsoFlow::open_browser()
{
    try {
        const QUrl address = browser_url();
        // An invalid address, meaning no server or no page written, skips the launcher; any
        // exception is swallowed so callers only see false.
        return address.isValid() && open_in_browser(address);
    } catch (...) {
        return false;
    }
}

SsoResult SsoFlow::wait(std::optional<std::chrono::milliseconds> timeout)
{
    bool finished = false;
    {
        std::unique_lock lock(_mutex);
        // Waits on _done alone, with the flow's own time-out unless one is given; close runs
        // either way, so the server is shut before a result or error leaves.
        finished = _changed.wait_for(lock, timeout.value_or(_timeout), [this] { return _done; });
    }
    close();
    if (!finished) {
        throw SsoError({TIMEOUT_ERROR, {}});
    }
    std::lock_guard lock(_mutex);
    // A recorded error comes first. With no error and no result, for example after close() alone,
    // the flow counts as cancelled.
    if (!_error.isEmpty()) {
        throw SsoError({_error, {}});
    }
    if (!_result) {
        throw SsoError({CANCELLED_ERROR, {}});
    }
    return *_result;
}

void SsoFlow::cancel()
{
    // finish does nothing when a callback already finished the flow, so a late cancel leaves that
    // result for wait.
    finish(std::nullopt, CANCELLED_ERROR);
    close();
}

void SsoFlow::close()
{
    QThread* thread = nullptr;
    {
        std::lock_guard lock(_mutex);
        _done = true;
        _changed.notify_all();
        // The thread is swapped out under the lock so that only one caller joins and deletes it;
        // the join runs outside the lock because the serving thread takes _mutex itself.
        std::swap(thread, _thread);
        if (_loop) {
            // Posted: the serving thread's loop ends as soon as it looks, even if it has not started.
            QMetaObject::invokeMethod(_loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }
    _start_pages.remove_all();
    // Called on the serving thread, close does not wait for itself.
    if (thread && thread != QThread::currentThread()) {
        thread->wait();
        delete thread;
    }
}

void SsoFlow::finish(std::optional<SsoResult> result, const QString& error)
{
    std::lock_guard lock(_mutex);
    // For example, a reused start key records START_REUSED_ERROR, and a later good callback's
    // finish returns here, so wait throws the reuse error.
    if (_done) {
        return;
    }
    _result = std::move(result);
    _error = error;
    _done = true;
    _changed.notify_all();
    if (_loop) {
        // A finished flow serves nobody else: later connections are refused.
        QMetaObject::invokeMethod(_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

void SsoFlow::serve()
{
    // The listener and the loop live on this thread's stack, so its sockets are made and destroyed
    // here; an oversized head gets a 431 with the not-found title.
    SsoListener listener(
        [this](const QByteArray& head) { return respond(head); },
        [this] { return answer(431, "Request Header Fields Too Large", _pages.not_found, QString()); });
    QEventLoop loop;
    const bool listening = listener.listen();
    bool run = false;
    {
        std::lock_guard lock(_mutex);
        _listen_error = listening ? QString() : listener.error_string();
        _port = listening ? listener.port() : 0;
        _server_ready = true;
        // Closed before the loop could run: it never starts.
        run = listening && !_done;
        _loop = run ? &loop : nullptr;
        _changed.notify_all();
    }
    if (run) {
        loop.exec();
    }
    // Clearing both under the lock stops close from posting to a destroyed loop and stops
    // start_url from handing out keys.
    std::lock_guard lock(_mutex);
    _loop = nullptr;
    _port = 0;
}

SsoListener::Reply SsoFlow::respond(const QByteArray& head)
{
    // The listener passes only complete heads, which contain a newline, so line_end is found.
    const qsizetype line_end = head.indexOf('\n');
    const QList<QByteArray> parts = head.first(line_end).trimmed().split(' ');
    if (parts.size() < 2 || parts[0] != "GET") {
        return {answer(501, "Not Implemented", _pages.not_found, QString()), {}};
    }
    const QByteArray& target = parts[1];
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.first(question);
    // The start path matches by prefix; the rest of the path is the key and the query is ignored.
    if (path.startsWith(START_PATH)) {
        return respond_start(QString::fromLatin1(path.sliced(qstrlen(START_PATH))));
    }
    const QHash<QString, QString> query =
        parse_query(question < 0 ? QByteArray() : target.sliced(question + 1));
    // A wrong path and a wrong state get the same 404.
    if (path != CALLBACK_PATH || query.value(QStringLiteral("state")) != _state) {
        return {answer(404, "Not Found", _pages.not_found, QString()), {}};
    }
    if (!from_starting_browser(head)) {
        // The right state from a client that did not start the flow: whoever it is learnt the state
        // some other way. It changes nothing; the flow waits for its own browser.
        return {answer(403, "Forbidden", _pages.no_token_title, _pages.other_browser), {}};
    }
    return respond_callback(query);
}

bool SsoFlow::from_starting_browser(const QByteArray& head) const
{
    // Values are gathered before locking; any one that matches a cookie this flow gave out is
    // enough, so extra or stale same-named cookies do not shut the browser out.
    const QList<QByteArray> values = cookie_values(head, _cookie_name.toLatin1());
    std::lock_guard lock(_mutex);
    for (const QByteArray& value : values) {
        if (_cookies.contains(QString::fromLatin1(value))) {
            return true;
        }
    }
    return false;
}

SsoListener::Reply SsoFlow::respond_start(const QString& key)
{
    bool first_visit = false;
    bool reused = false;
    // Drawn for every request but stored only on a first visit. Two requests for the same key: the
    // first gets the redirect and cookie, the second a 409 that ends the flow; an unknown key gets
    // 404.
    const QString cookie = random_key(COOKIE_BYTES);
    {
        std::lock_guard lock(_mutex);
        first_visit = _start_keys.remove(key);
        reused = !first_visit && _used_start_keys.contains(key);
        if (first_visit) {
            _used_start_keys.insert(key);
            _cookies.insert(cookie);
        }
    }
    if (first_visit) {
        _start_pages.remove(key); // it has served its one purpose
        // Sent back only to the callback path of this loopback address, never readable by a script.
        const qint64 lifetime_s = std::chrono::duration_cast<std::chrono::seconds>(_timeout).count();
        const QByteArray set_cookie = (_cookie_name + u'=' + cookie).toLatin1() + "; Path=" + CALLBACK_PATH +
                                      "; Max-Age=" + QByteArray::number(lifetime_s) +
                                      "; HttpOnly; SameSite=Lax";
        return {redirect(auth_url(), set_cookie), {}};
    }
    if (reused) {
        // Either the browser or someone else came second: the other one may hold the state, so no
        // callback of this flow is trusted any more.
        return {answer(409, "Conflict", _pages.no_token_title, _pages.reused),
                [this] { finish(std::nullopt, START_REUSED_ERROR); }};
    }
    return {answer(404, "Not Found", _pages.not_found, QString()), {}};
}

SsoListener::Reply SsoFlow::respond_callback(const QHash<QString, QString>& query)
{
    const QString token = query.value(QStringLiteral("sso_token"));
    // Each failed page goes out first; the follow-up ending the flow runs once the connection
    // closes or the write times out.
    if (token.isEmpty()) {
        return {answer(400, "Bad Request", _pages.no_token_title, _pages.no_token_text),
                [this] { finish(std::nullopt, NO_TOKEN_ERROR); }};
    }
    if (!is_valid_token(token)) {
        return {answer(400, "Bad Request", _pages.no_token_title, _pages.bad_token_text),
                [this] { finish(std::nullopt, BAD_TOKEN_ERROR); }};
    }
    const QString provider = query.value(QStringLiteral("sso_provider"));
    // sso_id may be empty; the result is captured by value in the follow-up, so it outlives the
    // query.
    SsoResult result{token, query.value(QStringLiteral("sso_id")),
                     provider.isEmpty() ? DEFAULT_PROVIDER : provider};
    return {answer(200, "OK", _pages.done_title, _pages.done_text),
            [this, result] { finish(result, QString()); }};
}

} // namespace tavelo
