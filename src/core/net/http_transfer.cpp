/*
 * Runs one HTTP request through a libcurl easy handle, driven by its own multi handle so that the
 * thread waits in steps of at most 50 ms. run() loops over hops. Each perform() resets per-hop
 * state, sets the method, URL and headers, and blocks. libcurl's header, body, progress and
 * pre-request callbacks update the shared members: _response, _received, _last_activity_ms,
 * _connected and _stop. Redirects are followed by run(), not by libcurl: it checks the scheme, the
 * hop count and HTTPS-to-HTTP steps, and drops credentials once the origin changes. An exception
 * cannot pass through libcurl, so callbacks store the first one with keep(), and perform()
 * rethrows it before turning the curl code into a "net.*" error.
 */
#include "core/net/http_transfer.h"

#include "core/net/netssl.h"

#include <QFile>

#include <algorithm>
#include <mutex>

namespace tavelo {

namespace {

// The size of each piece handed to a sink, whatever libcurl's own buffer holds.
constexpr qint64 SINK_PIECE_BYTES = 65536;
// libcurl's receive buffer (its largest): fewer, larger pieces keep a fast link from paying per call.
constexpr long RECEIVE_BUFFER_BYTES = 512 * 1024;
// A deadline is "reached" when a time-out ends the transfer this close to it or later.
constexpr qint64 DEADLINE_SLACK_MS = 50;
// The longest a transfer waits for its sockets before it looks at the abort check and the silence
// again (libcurl's own blocking call would wait up to a second).
constexpr int POLL_MS = 50;

// curl_global_init must run once per process before any handle is made. call_once also makes
// concurrent first callers on other threads wait until it finishes.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These are the statuses run() follows. Any other 3xx, such as 300 or 304, is returned as an
// ordinary response.
bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const HttpHeaders& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(), [&name](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Headers that speak for the user: they go to the address the caller named and nowhere else.
bool is_credential(const QByteArray& name)
{
    for (const char* credential : {"Authorization", "Cookie", "Proxy-Authorization"}) {
        if (name.compare(credential, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    const auto default_port = [](const QUrl& url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && default_port(a) == default_port(b);
}

// Removes the user name and password from an address before it goes into a message.
QString display(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// A line break or NUL in a header would end it early and start another: whatever follows would go out
// as a header of its own (a token read from outside, say, smuggling one in).
void check_headers(const HttpHeaders& headers, const QByteArray& user_agent)
{
    const auto unsafe = [](const QByteArray& text) {
        return text.contains('\r') || text.contains('\n') || text.contains('\0');
    };
    for (const auto& [name, value] : headers) {
        // Empty names are refused. A colon in a name is refused too, since it would move the split
        // between name and value.
        if (name.isEmpty() || unsafe(name) || unsafe(value) || name.contains(':')) {
            throw HttpError(Message{QStringLiteral("net.bad_header"),
                                    {{QStringLiteral("name"), QString::fromLatin1(name)}}});
        }
    }
    if (unsafe(user_agent)) {
        throw HttpError(Message{QStringLiteral("net.bad_header"),
                                {{QStringLiteral("name"), QStringLiteral("User-Agent")}}});
    }
}

void check_scheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Anything but http or https fails before a connection is tried, both for the first address
    // and, through run(), for each redirect target.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        throw HttpError(
            Message{QStringLiteral("net.unsupported_scheme"), {{QStringLiteral("address"), display(url)}}});
    }
}

Message message(const char* key, const QVariantMap& args = {})
{
    return Message{QString::fromLatin1(key), args};
}

// The status goes into the message and into HttpError::status(). The reason phrase is added only
// when the server sent one.
HttpError status_error(int status, const QString& reason)
{
    if (reason.isEmpty()) {
        return HttpError(message("net.status", {{QStringLiteral("status"), status}}), status);
    }
    return HttpError(message("net.status_reason",
                             {{QStringLiteral("status"), status}, {QStringLiteral("reason"), reason}}),
                     status, reason);
}

// Certificate, handshake and pinning failures all become one "net.tls" message, with libcurl's own
// text as the detail.
bool is_tls_failure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

} // namespace

HttpTransfer::HttpTransfer(const HttpOptions& options, const HttpSink& sink) : _options(options), _sink(sink)
{
    init_curl_once();
    _curl.reset(curl_easy_init());
    _multi.reset(curl_multi_init());
    if (!_curl || !_multi) {
        throw HttpError(
            message("net.failed", {{QStringLiteral("detail"), QStringLiteral("curl_easy_init")}}));
    }
    // With deadline_ms at 0, a sink selects the one-hour download deadline and no sink the
    // two-minute call deadline.
    _deadline_ms = options.deadline_ms > 0 ? options.deadline_ms
                   : sink                  ? DEFAULT_DOWNLOAD_DEADLINE_MS
                                           : DEFAULT_CALL_DEADLINE_MS;
    CURL* curl = _curl.get();
    // Keeps libcurl from using signals for its time-outs, which a caller running many threads
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only the web's two schemes, and redirects are ours to judge: see run().
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/1.1 keeps the reason phrase that error messages quote.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // As before libcurl: no proxy from the environment, so a loopback peer is always reached directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    // The value is at least 1 ms, because libcurl reads 0 as "use its own default".
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1, options.connect_timeout_ms)));
    // libcurl writes detailed error text into _error_text, which must live as long as the handle.
    // reset_hop empties it before each hop.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, _error_text);
    // The file name is read per transfer, so a change to trusted_ca_file() takes effect on the
    // next call. With an empty name, CAINFO stays at libcurl's default.
    const QByteArray ca_file = QFile::encodeName(trusted_ca_file());
    if (!ca_file.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.constData()); // libcurl copies the text
    }
    if (!options.user_agent.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.constData());
    }
    // Every callback receives this object as its user pointer, so the HttpTransfer must stay at
    // one address while a transfer runs.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // libcurl disables progress callbacks by default. Enabling them gives progress() the regular
    // calls it needs for the abort and silence checks.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // This callback fires once the connection is made. That is how _connected tells a connect
    // time-out from a read time-out.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &HttpTransfer::on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

HttpResponse HttpTransfer::run(const QByteArray& method, const QUrl& url, const QByteArray& body)
{
    check_scheme(url);
    check_headers(_options.headers, _options.user_agent);
    _clock.start();
    // Upper-cased once, so the comparisons with "GET", "HEAD" and "POST" here and in perform()
    // also hold for "get".
    QByteArray current_method = method.toUpper();
    QByteArray current_body = body;
    QUrl current_url = url;
    // True until a hop leaves the first address's origin. From then on, credential headers are
    // left out of every later hop, even one that returns to that origin.
    bool credentials = true;
    // hop counts the redirects already followed. With max_redirects 5, five redirects are followed
    // and a sixth redirect response fails.
    for (int hop = 0;; ++hop) {
        HttpResponse response = perform(current_method, current_url, current_body, credentials);
        // With follow_redirects false, a redirect is returned as it stands, like any other
        // response.
        if (!_options.follow_redirects || !is_redirect(response.status)) {
            return response;
        }
        if (hop >= _options.max_redirects) {
            throw HttpError(message("net.too_many_redirects"));
        }
        const QByteArray location = response.header("Location");
        const QUrl next = current_url.resolved(QUrl::fromEncoded(location));
        if (!next.isValid()) {
            throw HttpError(
                message("net.bad_redirect", {{QStringLiteral("address"), QString::fromLatin1(location)}}));
        }
        check_scheme(next); // file:, data: and the like are never read on a server's word
        // A step from https to http is refused outright; a step from http to https is allowed.
        if (current_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            throw HttpError(message("net.insecure_redirect"));
        }
        // Once the call has left the caller's server, its credentials stay behind for good.
        credentials = credentials && same_origin(url, next);
        // 303 always, and 301/302 for anything but GET and HEAD, continue as a GET without body,
        // as browsers do; 307 and 308 repeat the request as it was.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) &&
                                       current_method != "GET" && current_method != "HEAD")) {
            // A 303 in answer to HEAD keeps HEAD; any other case switches to GET. For example, a
            // POST answered with 302 is repeated as a GET with no body.
            current_method = current_method == "HEAD" ? QByteArray("HEAD") : QByteArray("GET");
            current_body.clear();
        }
        current_url = next;
    }
}

// Clears all per-hop state so that one hop's response, counters and stop reason cannot carry into
// the next. The silence clock restarts here, so the read time-out counts from the start of each
// hop. _error is left alone, because a stored exception is always rethrown before another hop
// begins.
void HttpTransfer::reset_hop()
{
    _response = HttpResponse{};
    _in_head = false;
    _head_done = false;
    _discard_body = false;
    _connected = false;
    _received = 0;
    _last_activity_ms = _clock.elapsed();
    _last_down = 0;
    _last_up = 0;
    _stop = Stop::None;
    _error_text[0] = '\0';
}

HttpResponse HttpTransfer::perform(const QByteArray& method, const QUrl& url, const QByteArray& body,
                                   bool credentials)
{
    // The abort check and the deadline are tested before every hop, so a chain of redirects also
    // stops between hops.
    if (_options.should_abort && _options.should_abort()) {
        throw HttpError(message("net.aborted"));
    }
    if (remaining_ms() <= 0) {
        // The message gives whole seconds: 120000 ms shows as 120.
        throw HttpError(message("net.deadline", {{QStringLiteral("seconds"), _deadline_ms / 1000}}));
    }
    reset_hop();
    _head_request = method == "HEAD";
    _response.url = url;
    CURL* curl = _curl.get();
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    set_method(method, body);
    // The list must stay alive while libcurl performs, so it is held here, and the option is
    // cleared right after the transfer.
    const CurlList headers = header_list(method, credentials);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Each hop's libcurl time-out is the time left for the whole call, so all redirects share one
    // deadline.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining_ms()));

    const CURLcode code = perform_blocking();
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // An exception kept by a callback takes precedence over libcurl's code, which then only says
    // that a callback refused.
    if (_error) {
        std::rethrow_exception(_error);
    }
    if (code != CURLE_OK) {
        throw failure(code, url);
    }
    // No final head was completed: the connection ended before a full status line and header block
    // arrived.
    if (!_head_done) {
        throw HttpError(message("net.cut"));
    }
    // libcurl reports a short body itself; this covers a peer that closes a body without framing.
    const qint64 expected = _response.content_length();
    // Skipped for a discarded redirect body, and for HEAD, whose Content-Length describes a body
    // that is never sent.
    if (!_discard_body && expected >= 0 && _received < expected && !_head_request) {
        throw HttpError(message("net.truncated", {{QStringLiteral("received"), _received},
                                                  {QStringLiteral("expected"), expected}}));
    }
    return std::move(_response);
}

// Alternates curl_multi_perform with a wait of at most POLL_MS for socket activity until nothing
// is running. Control therefore returns to libcurl, and to progress(), at short intervals. A
// failure at the multi level becomes CURLE_RECV_ERROR unless a DONE message reports the transfer's
// own result.
CURLcode HttpTransfer::perform_blocking()
{
    CURLM* multi = _multi.get();
    if (curl_multi_add_handle(multi, _curl.get()) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    int running = 1;
    CURLMcode state = CURLM_OK;
    while (running > 0 && state == CURLM_OK) {
        state = curl_multi_perform(multi, &running);
        if (running > 0 && state == CURLM_OK) {
            state = curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
        }
    }
    CURLcode result = state == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
    int left = 0;
    while (const CURLMsg* done = curl_multi_info_read(multi, &left)) {
        if (done->msg == CURLMSG_DONE) {
            result = done->data.result;
        }
    }
    // The handle is removed after each hop so that the same easy handle can be added again for the
    // next redirect.
    curl_multi_remove_handle(multi, _curl.get());
    return result;
}

void HttpTransfer::set_method(const QByteArray& method, const QByteArray& body)
{
    CURL* curl = _curl.get();
    // Both options are reset first because the easy handle is reused across hops. Otherwise an
    // earlier hop's custom method or HEAD's NOBODY would stay set.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        return;
    }
    // A GET that has a body takes the POSTFIELDS path below and goes out with CUSTOMREQUEST set to
    // "GET".
    if (method == "GET" && body.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        return;
    }
    // The body stays the caller's and outlives the transfer; libcurl sends it without a copy.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    // POSTFIELDS alone makes a POST. Any other method, such as PUT, sets CUSTOMREQUEST to replace
    // the verb while keeping the body.
    if (method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    }
}

CurlList HttpTransfer::header_list(const QByteArray& method, bool credentials) const
{
    curl_slist* list = nullptr;
    const auto add = [&list](const QByteArray& line) {
        // If appending fails it returns null, and the list built so far is kept; that one line is
        // dropped rather than the whole list lost.
        curl_slist* longer = curl_slist_append(list, line.constData());
        if (longer) {
            list = longer;
        }
    };
    for (const auto& [name, value] : _options.headers) {
        // Once the origin has changed, Authorization, Cookie and Proxy-Authorization are skipped;
        // every other header still goes.
        if (credentials || !is_credential(name)) {
            add(name + ": " + value);
        }
    }
    // A request other than GET or HEAD gets a default Content-Type when the caller gave none.
    if (method != "GET" && method != "HEAD" && !has_header(_options.headers, "Content-Type")) {
        add("Content-Type: application/octet-stream");
    }
    // The body goes at once: waiting for "100 Continue" costs a round trip or a second on every upload.
    add("Expect:");
    return CurlList(list);
}

HttpError HttpTransfer::failure(CURLcode code, const QUrl& url) const
{
    const QString host = url.host();
    // Prefers libcurl's detailed error buffer over the generic text for the code.
    const QString detail =
        QString::fromUtf8(_error_text[0] != '\0' ? _error_text : curl_easy_strerror(code)).trimmed();
    // Both of progress()'s stops end this way; _stop tells silence apart from the caller's abort.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return HttpError(message(_stop == Stop::Idle ? "net.read_timeout" : "net.aborted"));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // A libcurl time-out within 50 ms of the overall deadline, or past it, counts as the
        // deadline. Earlier time-outs are a connect or read time-out, told apart by _connected.
        if (remaining_ms() <= DEADLINE_SLACK_MS) {
            return HttpError(message("net.deadline", {{QStringLiteral("seconds"), _deadline_ms / 1000}}));
        }
        return HttpError(message(_connected ? "net.read_timeout" : "net.connect_timeout"));
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST) {
        return HttpError(message("net.resolve", {{QStringLiteral("host"), host}}));
    }
    if (code == CURLE_COULDNT_CONNECT) {
        return HttpError(message("net.refused", {{QStringLiteral("host"), host}}));
    }
    if (is_tls_failure(code)) {
        return HttpError(
            message("net.tls", {{QStringLiteral("host"), host}, {QStringLiteral("detail"), detail}}));
    }
    if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
        code == CURLE_GOT_NOTHING) {
        const qint64 expected = _response.content_length();
        // A connection cut partway through an announced body reports the counts, for example 400
        // of 1000 bytes. Without an announced length it is a plain cut.
        if (_head_done && expected >= 0 && _received < expected) {
            return HttpError(message("net.truncated", {{QStringLiteral("received"), _received},
                                                       {QStringLiteral("expected"), expected}}));
        }
        return HttpError(message("net.cut"));
    }
    return HttpError(message("net.failed", {{QStringLiteral("detail"), detail}}));
}

// Returning fewer bytes than libcurl passed makes it stop with a write error; that is how a false
// from header_line aborts the transfer.
size_t HttpTransfer::on_header(char* data, size_t size, size_t count, void* self)
{
    const size_t bytes = size * count;
    return static_cast<HttpTransfer*>(self)->header_line(QByteArray(data, static_cast<qsizetype>(bytes)))
               ? bytes
               : 0;
}

size_t HttpTransfer::on_body(char* data, size_t size, size_t count, void* self)
{
    const size_t bytes = size * count;
    return static_cast<HttpTransfer*>(self)->body_piece(data, static_cast<qint64>(bytes)) ? bytes : 0;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. Only the download and
// upload counts so far are used; the totals are ignored.
int HttpTransfer::on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    return static_cast<HttpTransfer*>(self)->progress(down, up) ? 0 : 1;
}

// Marks the connection as made and restarts the silence clock, so time spent connecting never
// counts as read silence.
int HttpTransfer::on_connected(void* self, char*, char*, int, int)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    transfer->_connected = true;
    transfer->_last_activity_ms = transfer->_clock.elapsed();
    return CURL_PREREQFUNC_OK;
}

bool HttpTransfer::header_line(const QByteArray& line)
{
    _last_activity_ms = _clock.elapsed();
    if (_head_done) {
        return true; // trailers after a chunked body
    }
    const QByteArray text = line.trimmed();
    // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". "HTTP/2 200", having no
    // second space, gives 200 and an empty reason.
    if (line.startsWith("HTTP/")) {
        // A status line starts a head: interim answers (100 Continue) have their own.
        const qsizetype status_start = text.indexOf(' ') + 1;
        const qsizetype reason_start = status_start > 0 ? text.indexOf(' ', status_start) + 1 : 0;
        _response.status =
            text.mid(status_start, reason_start > 0 ? reason_start - 1 - status_start : -1).toInt();
        _response.reason = reason_start > 0 ? QString::fromLatin1(text.sliced(reason_start)) : QString();
        // Clearing at each status line keeps an interim head's headers out of the final head.
        _response.headers.clear();
        _in_head = true;
        return true;
    }
    if (!text.isEmpty()) {
        const qsizetype colon = text.indexOf(':');
        if (colon > 0) {
            _response.headers.append({text.first(colon).trimmed(), text.sliced(colon + 1).trimmed()});
        }
        return true;
    }
    // A blank line that ends a 1xx head, or a stray blank line, only closes it; the next status
    // line starts the real head.
    if (!_in_head || _response.status < 200) {
        _in_head = false;
        return true;
    }
    return head_complete();
}

bool HttpTransfer::head_complete()
{
    _head_done = true;
    const int status = _response.status;
    // A followed redirect's body is read and dropped, and run() then sends the next hop.
    if (_options.follow_redirects && is_redirect(status)) {
        if (_response.header("Location").isEmpty()) {
            return keep(std::make_exception_ptr(
                HttpError(message("net.redirect_without_address", {{QStringLiteral("status"), status}}))));
        }
        _discard_body = true;
        return true;
    }
    // The checks go in order: redirect, error status, not a download, size limit, and then the
    // caller's on_headers. The caller's hook therefore only sees responses that passed every other
    // check.
    if (status >= 400 && !_options.accept_error_status) {
        return keep(std::make_exception_ptr(status_error(status, _response.reason)));
    }
    // With a sink, a 204, a 304, or any 3xx when redirects are not followed fails here.
    if (_sink && (status == 204 || status == 205 || status < 200 || (status >= 300 && status < 400))) {
        return keep(std::make_exception_ptr(
            HttpError(message("net.not_a_download", {{QStringLiteral("status"), status}}), status)));
    }
    // The announced length is checked before any body arrives. A body with no announced length is
    // checked piece by piece in body_piece.
    if (!_sink && !_head_request && _response.content_length() > _options.max_body_bytes) {
        return keep(std::make_exception_ptr(
            HttpError(message("net.too_large", {{QStringLiteral("limit"), _options.max_body_bytes}}))));
    }
    if (_options.on_headers) {
        try {
            _options.on_headers(_response);
        } catch (...) {
            return keep(std::current_exception());
        }
    }
    return true;
}

bool HttpTransfer::body_piece(const char* data, qint64 size)
{
    _last_activity_ms = _clock.elapsed();
    if (_discard_body) {
        return true;
    }
    // Every byte is counted before the checks, so the errors quote the running total, such as 1100
    // received against 1000 expected.
    _received += size;
    const qint64 expected = _response.content_length();
    if (expected >= 0 && _received > expected) {
        return keep(std::make_exception_ptr(
            HttpError(message("net.overlong", {{QStringLiteral("received"), _received},
                                               {QStringLiteral("expected"), expected}}))));
    }
    // Without a sink the body is held in memory, capped by max_body_bytes even when no length was
    // announced.
    if (!_sink) {
        if (_received > _options.max_body_bytes) {
            return keep(std::make_exception_ptr(
                HttpError(message("net.too_large", {{QStringLiteral("limit"), _options.max_body_bytes}}))));
        }
        _response.body.append(data, size);
        return true;
    }
    try {
        // libcurl's buffer can hold up to 512 KiB, so a piece is split into 64 KiB calls. For
        // example, 200000 bytes go to the sink as 65536, 65536, 65536 and 3392.
        for (qint64 offset = 0; offset < size; offset += SINK_PIECE_BYTES) {
            _sink(data + offset, std::min(SINK_PIECE_BYTES, size - offset));
        }
    } catch (...) {
        // A sink's exception is kept and rethrown by perform(), so its own type, such as
        // DownloadError, reaches the caller unchanged.
        return keep(std::current_exception());
    }
    return true;
}

bool HttpTransfer::progress(curl_off_t down, curl_off_t up)
{
    const qint64 now = _clock.elapsed();
    // Activity means either byte count changed since the last call. An unchanged count lets the
    // silence grow.
    if (down != _last_down || up != _last_up) {
        _last_down = down;
        _last_up = up;
        _last_activity_ms = now;
    }
    // should_abort runs inside libcurl's callback, so an exception it throws is kept like any
    // other.
    try {
        if (_options.should_abort && _options.should_abort()) {
            _stop = Stop::Aborted;
            return false;
        }
    } catch (...) {
        return keep(std::current_exception());
    }
    // Silence counts once connected; the connection itself has its own time-out.
    if (_connected && now - _last_activity_ms > _options.read_timeout_ms) {
        // With read_timeout_ms at 30000, more than 30 s without a header line, body piece or
        // change in counts stops here; failure() reports it as net.read_timeout.
        _stop = Stop::Idle;
        return false;
    }
    return true;
}

// Only the first exception is kept, so a later callback failing during the same stop cannot
// replace the cause. It always returns false, so a callback can hand its result straight back to
// libcurl as a refusal.
bool HttpTransfer::keep(std::exception_ptr error)
{
    if (!_error) {
        _error = std::move(error);
    }
    return false;
}

} // namespace tavelo
