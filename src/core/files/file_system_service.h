#pragma once

#include "core/files/dir_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringConverter>

#include <exception>

#include <functional>
#include <utility>

namespace tavelo {

class MicroPythonTransport;

// Files and directories on the board. There is no file protocol: every operation is a short board
// program run through the transport's exec(), with every path written into it as a string literal
// (python_string_literal), and the answer is what that program prints. Content crosses the text
// channel as Base64, CHUNK bytes per block in both directions.
//
// Needs the transport in the raw REPL. Failures: MicroPythonError when the board program raises
// (a missing file: its message is the board's OSError line), TransportError when the exchange fails
// or the board's answer cannot be read, the port's SerialPortError unchanged, and for df()
// BoardOsError. Used on one thread, inside one operation at a time; holds no state of its own.
class FileSystemService
{
public:
    // Bytes of file content per Base64 block, both directions.
    static constexpr qsizetype CHUNK = 512;
    // Uploads above this size ask the board for its free space first (one more exchange).
    static constexpr qsizetype LARGE_UPLOAD_BYTES = 8 * CHUNK;
    static inline const QString ROOT = QStringLiteral("/");

    // Told how far a transfer has come: content bytes moved so far, and of how many (-1 when the
    // total is not known, as for a download, whose program does not announce the file's size).
    using Progress = std::function<void(qint64 done_bytes, qint64 total_bytes)>;

    explicit FileSystemService(MicroPythonTransport& transport);

    // Entries of a directory, directories first, each group in case-insensitive name order (ties
    // keep the board's order). One exchange, however many entries.
    QList<DirEntry> listdir(const QString& path = ROOT);
    bool exists(const QString& path);
    // The whole file, byte for byte; an empty file gives empty bytes. progress, when given, hears of
    // each block as its Base64 line is decoded (total -1); an empty file reports nothing.
    QByteArray get(const QString& path, const Progress& progress = {});
    // The file decoded from `encoding`; undecodable bytes become U+FFFD.
    QString get_text(const QString& path, QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // Creates or replaces the file, never leaving it half-written: the content goes to a temporary
    // file beside it (upload_temp_path), which replaces the target only once every block is written
    // and the file closed. On a failure the target is as it was, and the temporary file is removed
    // when the board still answers. An upload over LARGE_UPLOAD_BYTES is first compared with the
    // free space of the board, when the board reports it, and refused with BoardSpaceError when it
    // cannot fit. progress, when given, hears of each block once the board has written it (total:
    // the size of data); empty data reports nothing. progress may end the upload between two blocks
    // by throwing TransferCancelled: the target stays as it was and the temporary file is removed.
    void put(const QString& path, const QByteArray& data, const Progress& progress = {});
    void put_text(const QString& path, const QString& text,
                  QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // Deletes a file.
    void remove(const QString& path);
    // Deletes an empty directory.
    void rmdir(const QString& path);
    // Every entry below a directory, at any depth, as one exchange: names are paths relative to it
    // ("umqtt/simple.py"), each folder listed before what it holds.
    QList<DirEntry> walk(const QString& path);
    // Deletes a directory with everything in it, as one exchange; on_removed, when given, hears of
    // each file as the board removes it (the path as the board printed it).
    void remove_tree(const QString& path, const std::function<void(const QString&)>& on_removed = {});
    // Creates a directory; an entry of that name that exists already is no error.
    void mkdir(const QString& path);
    void rename(const QString& src, const QString& dst);
    // (total bytes, used bytes) of the file system holding path. Fails with BoardOsError
    // "os.statvfs недоступен на данном устройстве ({path})" when the board cannot tell (no statvfs
    // in the firmware, the call raised, the exchange failed, an unreadable answer); a lost port
    // still fails with SerialPortError.
    std::pair<qint64, qint64> df(const QString& path = ROOT);

    // The board programs, exactly as sent. Public so that tests can hold the exchanges to them.
    static QString listdir_program(const QString& path);
    static QString exists_program(const QString& path);
    static QString get_program(const QString& path);
    static QString upload_import_program();
    static QString upload_open_program(const QString& path);
    static QString upload_block_program(const QByteArray& block);
    static QString upload_close_program();
    // Puts the finished temporary file in the target's place: a rename, or, where the file system
    // will not rename over an existing file, a removal and then the rename.
    static QString upload_commit_program(const QString& temp_path, const QString& path);
    // The temporary name an upload to path is written under, beside it.
    static QString upload_temp_path(const QString& path);
    static QString remove_program(const QString& path);
    static QString rmdir_program(const QString& path);
    static QString walk_program(const QString& path);
    static QString remove_tree_program(const QString& path);
    static QString mkdir_program(const QString& path);
    static QString rename_program(const QString& src, const QString& dst);
    static QString df_program(const QString& path);

private:
    using OutputHandler = std::function<void(const QByteArray&)>;

    // The single place a board program is sent.
    QByteArray _run(const QString& program, const OutputHandler& on_stdout = {});
    // Refuses an upload the board reports it has no room for; a board that cannot tell is let be.
    void _check_room(const QString& path, qsizetype size);
    // Removes an upload's temporary file, then reports the upload's failure.
    [[noreturn]] void _discard_temp(const QString& temp_path, const std::exception_ptr& failure);
    // Writes data block by block into the file open on the board as _f, and closes it whatever
    // happens; when the close fails too, its error is the one reported.
    void _write_blocks(const QByteArray& data, const Progress& progress);

    MicroPythonTransport& _transport;
};

} // namespace tavelo
