#pragma once

#include <QString>

namespace tavelo {

// One official MicroPython image of the download site, as the version list shows it.
struct Firmware
{
    // "v1.2.3 · 20240222", with " (preview)" after it for a preview build.
    QString label;
    // Absolute address of the image file.
    QString url;
    // From the file name, without a leading "v".
    QString version;
    // Eight digits, year month day, from the file name.
    QString date;
    // A preview or unstable build.
    bool preview = false;

    bool operator==(const Firmware&) const = default;
};

} // namespace tavelo
