#pragma once

#include <QString>

namespace tavelo {

// What a finished browser sign-in hands back.
struct SsoResult
{
    QString token;    // never empty in a returned result
    QString user_id;  // as the callback gave it; may be empty
    QString provider; // "tavelo" when the callback named none
};

} // namespace tavelo
