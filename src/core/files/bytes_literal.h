#pragma once

#include <QByteArray>
#include <QString>

namespace tavelo {

// Received bytes as a byte-string literal, the form error messages show them in: b'...' (or b"..."
// when the bytes hold an apostrophe and no double quote), with \\, \t, \n, \r, an escaped quote,
// \xhh for every other control or non-ASCII byte, and printable ASCII as it is.
QString bytes_literal(const QByteArray& bytes);

} // namespace tavelo
