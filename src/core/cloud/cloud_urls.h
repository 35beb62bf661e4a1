#pragma once

#include <QString>

namespace tavelo {

// The cloud API and CDN base addresses the application uses: TAVELO_API_URL / TAVELO_CDN_URL when set
// and not empty, else the built-in defaults. Read afresh on every call.
QString cloud_api_url();
QString cloud_cdn_url();

} // namespace tavelo
