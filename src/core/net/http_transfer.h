#pragma once

#include "core/net/http_client.h"

#include <QElapsedTimer>

#include <curl/curl.h>

#include <exception>
#include <memory>

namespace tavelo {

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// One call of HttpClient: the first request and the redirects it follows, on one libcurl handle so
// that a redirect to the same server reuses the connection. libcurl's callbacks never let an exception
// through libcurl's C frames: a failure is kept, the transfer stopped, and the failure thrown after.
class HttpTransfer
{
public:
    HttpTransfer(const HttpOptions& options, const HttpSink& sink);

    HttpResponse run(const QByteArray& method, const QUrl& url, const QByteArray& body);

private:
    enum class Stop { None, Idle, Aborted };

    HttpResponse perform(const QByteArray& method, const QUrl& url, const QByteArray& body, bool credentials);
    void set_method(const QByteArray& method, const QByteArray& body);
    CurlList header_list(const QByteArray& method, bool credentials) const;
    // Runs the configured request to its end on this thread, checking the abort and the silence
    // every POLL_MS; libcurl's result.
    CURLcode perform_blocking();
    HttpError failure(CURLcode code, const QUrl& url) const;
    void reset_hop();
    qint64 remaining_ms() const { return _deadline_ms - _clock.elapsed(); }

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
    static int on_connected(void* self, char*, char*, int, int);
    bool header_line(const QByteArray& line);
    bool head_complete();
    bool body_piece(const char* data, qint64 size);
    bool progress(curl_off_t down, curl_off_t up);
    bool keep(std::exception_ptr error);

    const HttpOptions& _options;
    const HttpSink& _sink;
    CurlHandle _curl;
    CurlMulti _multi;
    QElapsedTimer _clock;
    qint64 _deadline_ms = 0;
    char _error_text[CURL_ERROR_SIZE] = {};

    // The hop under way.
    HttpResponse _response;
    bool _in_head = false;
    bool _head_done = false;
    bool _discard_body = false;
    bool _head_request = false;
    bool _connected = false;
    qint64 _received = 0;
    qint64 _last_activity_ms = 0;
    curl_off_t _last_down = 0;
    curl_off_t _last_up = 0;
    Stop _stop = Stop::None;
    std::exception_ptr _error;
};

} // namespace tavelo
