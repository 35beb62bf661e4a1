#pragma once

#include "core/firmware/firmware.h"
#include "core/net/download_to_file.h"
#include "core/net/endpoints.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// The official MicroPython images of the download site: the boards offered, where each board's image
// goes in flash, which board a chip name reported by the flashing tool means, the images listed on a
// board's page, and downloading one of them.
//
// Every function keeps no state and may run on any thread; the two fetching ones block and belong on
// background threads. Their failures are std::runtime_error: HttpError (core/http_client.h) for a
// failed transfer of an image, FirmwareError (core/firmware_error.h) for everything else.
namespace tavelo {

struct BoardChoice
{
    const char* id; // the site's own board name, as in its page paths and image file names
    const char* label;
};

// In the order the flash dialog lists them.
inline constexpr std::array<BoardChoice, 6> ESP32_BOARDS{{
    {"ESP32_GENERIC", "ESP32 (WROOM / classic)"},
    {"ESP32_GENERIC_S2", "ESP32-S2"},
    {"ESP32_GENERIC_S3", "ESP32-S3"},
    {"ESP32_GENERIC_C3", "ESP32-C3"},
    {"ESP32_GENERIC_C6", "ESP32-C6"},
    {"ESP32_GENERIC_C2", "ESP32-C2"},
}};

inline constexpr const char* FIRMWARE_USER_AGENT = "Mozilla/5.0 (Tavelo Studio firmware downloader)";
inline constexpr int LIST_TIMEOUT_S = 20;     // connection and each read
inline constexpr int DOWNLOAD_TIMEOUT_S = 60; // connection and each read
inline constexpr qint64 DOWNLOAD_CHUNK_BYTES = 65536;
inline constexpr qint64 FIRMWARE_MAX_BYTES = qint64(16) << 20; // the largest ESP32-family flash

// The download site to use: TAVELO_FIRMWARE_SITE when it is set and not empty (a mirror on a school's
// own network, any scheme), otherwise DEFAULT_FIRMWARE_SITE. A trailing "/" is dropped.
QString firmware_site();

// Where the board's image goes: "0x0" for the boards whose chip starts its firmware at the beginning
// of flash, "0x1000" for the ESP32 and ESP32-S2 boards and every id outside the list. In the form the
// flashing tool takes on its command line.
QString default_address(const QString& board_id);

// The chip family of a board of the list ("ESP32_GENERIC_S3" -> "ESP32-S3"); empty for other ids.
QString board_chip(const QString& board_id);

// The board of the list a user's text names, its case aside ("esp32_generic_s3"); no value for
// anything else.
std::optional<QString> find_board(const QString& text);

// The ids of the list, in its order.
QStringList board_ids();

// The board id for a chip name as the flashing tool reports it ("ESP32-S3", "esp32_c3",
// "ESP32-C3(beta)"); "ESP32_GENERIC" for the classic chip and for every chip not offered.
QString chip_to_board(const QString& chip);

// The images of board_id that a board page of `site` links, stable builds first, then newer before
// older; each image once. A page that does not look as expected gives an empty list.
QList<Firmware> parse_firmware_page(const QString& html, const QString& board_id, const QString& site);

// Fetches and parses the board's page. Fails with FirmwareError "flash.list_failed", which quotes
// the transfer's failure.
// should_abort: polled while the transfer runs; true ends it with a failure (a closed dialog).
QList<Firmware> list_firmware(const QString& board_id, const QString& site = DEFAULT_FIRMWARE_SITE,
                              int timeout_s = LIST_TIMEOUT_S, std::function<bool()> should_abort = {});

// Downloads url into the file dest, reporting progress (bytes written so far, total or -1) after every
// chunk of DOWNLOAD_CHUNK_BYTES (and after the last, shorter one). The image goes to a temporary file
// beside dest and replaces dest only when the whole body was written and its length matches the
// announced size; on any failure (DownloadError, HttpError) dest is left as it was. Only one download at a
// time may write a given dest in this process: a second one fails at once instead of writing into the same
// file.
void download_firmware(const QString& url, const QString& dest, const DownloadProgress& progress = {},
                       int timeout_s = DOWNLOAD_TIMEOUT_S, std::function<bool()> should_abort = {});

// The local file name for an image: board, date and version from the catalogue, in letters, digits,
// ".", "-" and "_" only, never a name the server's address chose.
QString image_file_name(const QString& board_id, const Firmware& image);

} // namespace tavelo
