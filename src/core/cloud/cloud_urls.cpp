/*
 * Reads each address from its environment variable, trimmed, on every call; when the variable is
 * unset or blank, the built-in default is used.
 */
#include "core/cloud/cloud_urls.h"

#include "core/net/endpoints.h"

namespace tavelo {

namespace {

QString from_environment(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString cloud_api_url()
{
    return from_environment(API_URL_ENV, DEFAULT_API_URL);
}

QString cloud_cdn_url()
{
    return from_environment(CDN_URL_ENV, DEFAULT_CDN_URL);
}

} // namespace tavelo
