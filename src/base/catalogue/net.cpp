/*
 * Lists the wording of HTTP transfer failures (cancellation, timeouts, redirect problems,
 * unexpected sizes, unreachable hosts and TLS errors), each key paired with a Russian and an
 * English text. net_rows hands the table to i18n.cpp, where all_rows appends it last, so these
 * rows come after every other area in catalogue().
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// Why an HTTP call failed, as the catalogue, the cloud, update and firmware messages quote it.
constexpr Row ROWS[] = {
    {"net.aborted", "прервано", "cancelled"},
    {"net.connect_timeout", "истекло время ожидания соединения", "the connection timed out"},
    {"net.read_timeout", "истекло время ожидания ответа", "the server stopped answering"},
    {"net.deadline", "сервер не ответил полностью за {seconds} с",
     "the server did not finish answering within {seconds} s"},
    {"net.too_many_redirects", "слишком много перенаправлений", "too many redirects"},
    {"net.insecure_redirect", "перенаправление с https на http запрещено",
     "a redirect from https to http is not allowed"},
    {"net.bad_redirect", "недопустимый адрес перенаправления: {address}",
     "invalid redirect address: {address}"},
    {"net.redirect_without_address", "сервер ответил перенаправлением ({status}) без адреса",
     "the server answered with a redirect ({status}) without an address"},
    {"net.unsupported_scheme", "неподдерживаемый адрес: {address}", "unsupported address: {address}"},
    {"net.status", "{status}", "{status}"},
    {"net.status_reason", "{status} {reason}", "{status} {reason}"},
    {"net.not_a_download", "сервер не прислал файл (ответ {status})",
     "the server sent no file (answer {status})"},
    {"net.too_large", "ответ сервера больше допустимых {limit} байт",
     "the server's answer exceeds the allowed {limit} bytes"},
    {"net.truncated", "соединение оборвалось: получено {received} из {expected} байт",
     "the connection broke: {received} of {expected} bytes received"},
    {"net.overlong", "сервер прислал больше, чем объявил: {received} из {expected} байт",
     "the server sent more than it announced: {received} of {expected} bytes"},
    {"net.cut", "соединение оборвалось", "the connection broke"},
    {"net.resolve", "не удалось найти сервер {host}", "could not find the server {host}"},
    {"net.refused", "не удалось подключиться к {host}", "could not connect to {host}"},
    {"net.tls", "не удалось установить защищённое соединение с {host}: {detail}",
     "could not set up a secure connection to {host}: {detail}"},
    {"net.failed", "ошибка сети: {detail}", "network error: {detail}"},
    {"net.bad_header", "недопустимый заголовок запроса «{name}»", "invalid request header “{name}”"},
};

} // namespace

// Returns a view of the static constexpr array, so the span stays valid for the whole run;
// i18n.cpp copies only the Row structs, whose pointers keep referring to these literals.
std::span<const Row> net_rows()
{
    // net.status and net.status_reason carry no words of their own: for net.status_reason with
    // status 404 and reason Not Found, fill yields "404 Not Found" in either language.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
