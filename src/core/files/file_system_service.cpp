/*
 * Carries out file operations on the board by generating small MicroPython programs, running each
 * through the transport's exec and reading what they print. Listings return one tuple per line,
 * parsed into DirEntry values. Downloads stream Base64 lines into a sink that decodes them as they
 * arrive. Uploads write Base64 blocks to a temporary file beside the target, close it, then rename
 * it into place. Those upload programs share the board's globals _f and ubinascii, so they must
 * run in order: import, open, blocks, close, commit.
 */
#include "core/files/file_system_service.h"

#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/transport_error.h"
#include "core/files/board_os_error.h"
#include "core/files/board_space_error.h"
#include "core/files/py_literal.h"
#include "core/files/transfer_cancelled.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace tavelo {

namespace {

// Joins program lines, each ending with a line feed.
QString program(std::initializer_list<QString> lines)
{
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += u'\n';
    }
    return text;
}

// What an upload's temporary file is called, beside its target.
const QString UPLOAD_TEMP_SUFFIX = QStringLiteral(".tavelo-part");

QString lit(const QString& text)
{
    return python_string_literal(text);
}

// Sort key of a listing: directories first, then the name in lower case, compared by code point.
struct ListingKey
{
    bool is_file = false;
    QList<uint> name;

    friend bool operator<(const ListingKey& a, const ListingKey& b)
    {
        // When exactly one side is a file, a comes first only if a is the directory.
        if (a.is_file != b.is_file) {
            return !a.is_file;
        }
        // QList compares code points lexicographically, so "a" precedes "ab". "B" and "b" are
        // equal after lowering, which leaves stable_sort to keep the board's order.
        return a.name < b.name;
    }
};

// Splits the download's output into Base64 lines as it streams, decoding each line on its own, so
// the padding of one block never meets the next and the Base64 of the whole file is never kept.
class Base64LineSink
{
public:
    explicit Base64LineSink(const FileSystemService::Progress& progress) : _progress(progress) {}

    void feed(const QByteArray& piece)
    {
        _line += piece;
        qsizetype start = 0;
        // Each complete line, ended by CR or LF, is decoded and its bytes dropped; a partial line
        // waits in _line for the next piece. A CRLF yields an empty line that _decode ignores.
        for (qsizetype i = 0; i < _line.size(); ++i) {
            if (_line[i] == '\n' || _line[i] == '\r') {
                _decode(QByteArrayView(_line).sliced(start, i - start));
                start = i + 1;
            }
        }
        _line.remove(0, start);
    }

    QByteArray finish()
    {
        _decode(_line);
        _line.clear();
        return std::move(_content);
    }

private:
    void _decode(QByteArrayView line)
    {
        // Characters outside the alphabet are skipped by the decoder; a blank line adds nothing.
        if (!line.trimmed().isEmpty()) {
            // Each line from b2a_base64 encodes one block with its own padding, so decoding line
            // by line gives the same bytes as the board read.
            _content += QByteArray::fromBase64(line.toByteArray());
            if (_progress) {
                _progress(_content.size(), -1);
            }
        }
    }

    // Held by reference, so the sink must not outlive the Progress it was built with, as in get().
    const FileSystemService::Progress& _progress;
    QByteArray _line;
    QByteArray _content;
};

Message df_failure(const QString& path)
{
    return {QStringLiteral("board.no_statvfs"), {{QStringLiteral("path"), path}}};
}

} // namespace

FileSystemService::FileSystemService(MicroPythonTransport& transport) : _transport(transport) {}

QString FileSystemService::listdir_program(const QString& path)
{
    // Prints one (name, is_dir, size) tuple per entry, the form DirEntry::from_listing_line reads.
    // is_dir comes from mode bit 0x4000 and size from stat field 6; in the root, each full path is
    // "/name".
    return program({
        QStringLiteral("import os"),
        QStringLiteral("_p = %1").arg(lit(path)),
        QStringLiteral("for _n in os.listdir(_p):"),
        QStringLiteral("    _full = (_p.rstrip('/') + '/' + _n) if _p != '/' else '/' + _n"),
        QStringLiteral("    _st = os.stat(_full)"),
        QStringLiteral("    print((_n, bool(_st[0] & 0x4000), _st[6]))"),
    });
}

QString FileSystemService::exists_program(const QString& path)
{
    // Any OSError prints 0, so a path the board cannot stat for another reason also reads as
    // absent.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("try:"),
        QStringLiteral("    os.stat(%1); print(1)").arg(lit(path)),
        QStringLiteral("except OSError:"),
        QStringLiteral("    print(0)"),
    });
}

QString FileSystemService::get_program(const QString& path)
{
    // Reads CHUNK bytes at a time and writes each block as its own Base64 line, so the board holds
    // one block at a time and Base64LineSink can decode line by line.
    return program({
        QStringLiteral("import sys, ubinascii"),
        QStringLiteral("with open(%1, 'rb') as _f:").arg(lit(path)),
        QStringLiteral("    while True:"),
        QStringLiteral("        _b = _f.read(%1)").arg(CHUNK),
        QStringLiteral("        if not _b:"),
        QStringLiteral("            break"),
        QStringLiteral("        sys.stdout.write(ubinascii.b2a_base64(_b))"),
    });
}

QString FileSystemService::upload_import_program()
{
    return program({QStringLiteral("import ubinascii")});
}

QString FileSystemService::upload_open_program(const QString& path)
{
    // Leaves _f open in the board's globals for the block and close programs. Those also use
    // ubinascii from upload_import_program, so both programs must run first.
    return program({QStringLiteral("_f = open(%1, 'wb')").arg(lit(path))});
}

QString FileSystemService::upload_block_program(const QByteArray& block)
{
    return program({QStringLiteral("_f.write(ubinascii.a2b_base64(%1))")
                        .arg(lit(QString::fromLatin1(block.toBase64())))});
}

QString FileSystemService::upload_close_program()
{
    return program({QStringLiteral("_f.close()")});
}

QString FileSystemService::upload_commit_program(const QString& temp_path, const QString& path)
{
    // When the first rename raises OSError, the target is removed and the rename is tried again; a
    // failure of either step propagates as the board's error.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("try:"),
        QStringLiteral("    os.rename(%1, %2)").arg(lit(temp_path), lit(path)),
        QStringLiteral("except OSError:"),
        QStringLiteral("    os.remove(%1)").arg(lit(path)),
        QStringLiteral("    os.rename(%1, %2)").arg(lit(temp_path), lit(path)),
    });
}

QString FileSystemService::upload_temp_path(const QString& path)
{
    // "/main.py" uploads to "/main.py.tavelo-part" in the same folder, so the commit renames
    // within one directory.
    return path + UPLOAD_TEMP_SUFFIX;
}

QString FileSystemService::remove_program(const QString& path)
{
    return program({QStringLiteral("import os"), QStringLiteral("os.remove(%1)").arg(lit(path))});
}

QString FileSystemService::rmdir_program(const QString& path)
{
    return program({QStringLiteral("import os"), QStringLiteral("os.rmdir(%1)").arg(lit(path))});
}

QString FileSystemService::walk_program(const QString& path)
{
    // Recursive, so a tree costs one exchange; the helper's name starts with "_" like the others.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("def _walk(_p, _r):"),
        QStringLiteral("    for _n in os.listdir(_p):"),
        QStringLiteral("        _full = (_p.rstrip('/') + '/' + _n) if _p != '/' else '/' + _n"),
        QStringLiteral("        _st = os.stat(_full)"),
        QStringLiteral("        _d = bool(_st[0] & 0x4000)"),
        QStringLiteral("        print((_r + _n, _d, _st[6]))"),
        QStringLiteral("        if _d:"),
        QStringLiteral("            _walk(_full, _r + _n + '/')"),
        QStringLiteral("_walk(%1, '')").arg(lit(path)),
    });
}

QString FileSystemService::remove_tree_program(const QString& path)
{
    // Depth first: each file is removed and its path printed, and each folder is removed once
    // emptied. Folders are not printed, so on_removed sees only files.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("def _rmtree(_p):"),
        QStringLiteral("    for _n in os.listdir(_p):"),
        QStringLiteral("        _full = _p.rstrip('/') + '/' + _n"),
        QStringLiteral("        if os.stat(_full)[0] & 0x4000:"),
        QStringLiteral("            _rmtree(_full)"),
        QStringLiteral("        else:"),
        QStringLiteral("            os.remove(_full)"),
        QStringLiteral("            print(_full)"),
        QStringLiteral("    os.rmdir(_p)"),
        QStringLiteral("_rmtree(%1)").arg(lit(path)),
    });
}

QString FileSystemService::mkdir_program(const QString& path)
{
    // An existing file of that name therefore also counts as success.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("try:"),
        QStringLiteral("    os.mkdir(%1)").arg(lit(path)),
        QStringLiteral("except OSError as _e:"),
        QStringLiteral("    if _e.args[0] != 17:"), // EEXIST: any entry of that name already exists
        QStringLiteral("        raise"),
    });
}

QString FileSystemService::rename_program(const QString& src, const QString& dst)
{
    return program(
        {QStringLiteral("import os"), QStringLiteral("os.rename(%1, %2)").arg(lit(src), lit(dst))});
}

QString FileSystemService::df_program(const QString& path)
{
    // Block size (field 0) times the total and the free block counts (fields 2 and 3), printed as
    // (total, used) for df() to parse.
    return program({
        QStringLiteral("import os"),
        QStringLiteral("_s = os.statvfs(%1)").arg(lit(path)),
        QStringLiteral("_total = _s[0] * _s[2]"),
        QStringLiteral("_free = _s[0] * _s[3]"),
        QStringLiteral("print((_total, _total - _free))"),
    });
}

QByteArray FileSystemService::_run(const QString& program, const OutputHandler& on_stdout)
{
    return _transport.exec(program, on_stdout);
}

namespace {

QList<DirEntry> read_entries(const QString& output)
{
    QList<DirEntry> entries;
    for (const QStringView raw_line : QStringView(output).split(u'\n')) {
        const QStringView line = raw_line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        // Blank lines are skipped, but any other line that is not a tuple throws TransportError,
        // so a stray print fails the whole listing instead of dropping an entry.
        std::optional<DirEntry> entry = DirEntry::from_listing_line(line);
        if (!entry) {
            throw TransportError(
                {QStringLiteral("board.bad_listing"), {{QStringLiteral("line"), line.toString()}}});
        }
        entries.append(std::move(*entry));
    }
    return entries;
}

} // namespace

QList<DirEntry> FileSystemService::walk(const QString& path)
{
    // Entries come back in the board's order, each folder before its contents, without listdir's
    // sorting.
    return read_entries(QString::fromUtf8(_run(walk_program(path))));
}

void FileSystemService::remove_tree(const QString& path,
                                    const std::function<void(const QString&)>& on_removed)
{
    QByteArray line;
    // Bytes are gathered up to each line feed before decoding, so a UTF-8 name split across pieces
    // is decoded whole; trimming drops a carriage return.
    _run(remove_tree_program(path), [&](const QByteArray& piece) {
        for (const char byte : piece) {
            if (byte != '\n') {
                line += byte;
                continue;
            }
            const QString removed = QString::fromUtf8(line).trimmed();
            line.clear();
            if (on_removed && !removed.isEmpty()) {
                on_removed(removed);
            }
        }
    });
}

QList<DirEntry> FileSystemService::listdir(const QString& path)
{
    const QString output = QString::fromUtf8(_run(listdir_program(path)));
    // Each entry's key is built once, so lowering and the UCS-4 conversion are not repeated on
    // every comparison.
    QList<std::pair<ListingKey, DirEntry>> keyed;
    for (DirEntry& entry : read_entries(output)) {
        keyed.append({ListingKey{!entry.is_dir(), entry.name().toLower().toUcs4()}, std::move(entry)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<DirEntry> entries;
    entries.reserve(keyed.size());
    for (auto& [key, entry] : keyed) {
        entries.append(std::move(entry));
    }
    return entries;
}

bool FileSystemService::exists(const QString& path)
{
    return _run(exists_program(path)).trimmed() == "1";
}

QByteArray FileSystemService::get(const QString& path, const Progress& progress)
{
    Base64LineSink sink(progress);
    // The sink, and with it its reference to progress, lives on the stack through the whole
    // exchange.
    _run(get_program(path), [&sink](const QByteArray& piece) { sink.feed(piece); });
    return sink.finish();
}

QString FileSystemService::get_text(const QString& path, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding);
    // The whole file is fetched as bytes and decoded in one pass, so no character is split at a
    // block boundary.
    return decoder.decode(get(path));
}

void FileSystemService::put(const QString& path, const QByteArray& data, const Progress& progress)
{
    // Only uploads above LARGE_UPLOAD_BYTES pay for the extra statvfs exchange.
    if (data.size() > LARGE_UPLOAD_BYTES) {
        _check_room(path, data.size());
    }
    const QString temp_path = upload_temp_path(path);
    _run(upload_import_program());
    _run(upload_open_program(temp_path));
    // From here on the temporary file exists on the board.
    try {
        _write_blocks(data, progress);
        _run(upload_commit_program(temp_path, path));
    } catch (const MicroPythonError&) {
        // The board answered (a full file system, an interrupt): it can take the temporary file away.
        // A lost port, a time-out or an abort leave it; it never stands in the target's place.
        _discard_temp(temp_path, std::current_exception());
    } catch (const TransferCancelled&) {
        _discard_temp(temp_path, std::current_exception());
    }
}

void FileSystemService::_discard_temp(const QString& temp_path, const std::exception_ptr& failure)
{
    try {
        _run(remove_program(temp_path));
    } catch (...) {
        // The upload's own failure is the one to report.
    }
    // rethrow_exception keeps the original type, so callers still see MicroPythonError or
    // TransferCancelled.
    std::rethrow_exception(failure);
}

void FileSystemService::_check_room(const QString& path, qsizetype size)
{
    // "/lib/a.py" checks "/lib"; "/a.py" (slash at 0) and "a.py" (no slash) check ROOT.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString dir = slash > 0 ? path.left(slash) : ROOT;
    std::pair<qint64, qint64> usage;
    try {
        usage = df(dir);
    } catch (const BoardOsError&) {
        return; // no figure to compare with: the upload itself will tell
    }
    // With (2097152, 24576) free is 2072576, so a 3000000-byte file is refused before anything is
    // opened. A used figure above the total would make this negative, and the message then shows
    // 0.
    const qint64 free_bytes = usage.first - usage.second;
    if (size > free_bytes) {
        throw BoardSpaceError({QStringLiteral("board.no_space"),
                               {{QStringLiteral("path"), path},
                                {QStringLiteral("size"), size},
                                {QStringLiteral("free"), qMax<qint64>(free_bytes, 0)}}});
    }
}

void FileSystemService::_write_blocks(const QByteArray& data, const Progress& progress)
{
    // The file is open on the board, and it is closed whatever happens to the blocks.
    std::exception_ptr block_error;
    try {
        // Blocks of CHUNK bytes, the last one shorter: with a CHUNK of 1024, 2500 bytes go as
        // 1024, 1024 and 452, and progress reports 1024, 2048 and 2500 of 2500.
        for (qsizetype offset = 0; offset < data.size(); offset += CHUNK) {
            const qsizetype length = std::min(CHUNK, data.size() - offset);
            _run(upload_block_program(QByteArray::fromRawData(data.constData() + offset, length)));
            if (progress) {
                progress(offset + length, data.size());
            }
        }
    } catch (...) {
        // Any failure, including one thrown by progress, is held here so that the close below
        // still runs.
        block_error = std::current_exception();
    }
    // When the close fails too, its error is the one reported: it tells the state the board and the
    // link are in now.
    _run(upload_close_program());
    if (block_error) {
        std::rethrow_exception(block_error);
    }
}

void FileSystemService::put_text(const QString& path, const QString& text,
                                 QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    put(path, encoder.encode(text));
}

void FileSystemService::remove(const QString& path)
{
    _run(remove_program(path));
}

void FileSystemService::rmdir(const QString& path)
{
    _run(rmdir_program(path));
}

void FileSystemService::mkdir(const QString& path)
{
    _run(mkdir_program(path));
}

void FileSystemService::rename(const QString& src, const QString& dst)
{
    _run(rename_program(src, dst));
}

std::pair<qint64, qint64> FileSystemService::df(const QString& path)
{
    QByteArray output;
    // Both a board exception (no os.statvfs, a failed query) and a transport failure become
    // BoardOsError, the kind _check_room does without.
    try {
        output = _run(df_program(path));
    } catch (const MicroPythonError&) {
        throw BoardOsError(df_failure(path));
    } catch (const TransportError&) {
        throw BoardOsError(df_failure(path));
    }
    // The answer is the tuple (total, used), for example (2097152, 24576).
    static const QRegularExpression answer(QStringLiteral("^\\(([0-9]+), *([0-9]+)\\)$"));
    const QRegularExpressionMatch match = answer.match(QString::fromUtf8(output.trimmed()));
    bool total_ok = false;
    bool used_ok = false;
    // An unmatched answer or a figure too large for qint64 leaves its ok flag false, so both end
    // in the same BoardOsError.
    const qint64 total = match.hasMatch() ? match.captured(1).toLongLong(&total_ok) : 0;
    const qint64 used = match.hasMatch() ? match.captured(2).toLongLong(&used_ok) : 0;
    if (total_ok && used_ok) {
        return {total, used};
    }
    throw BoardOsError(df_failure(path));
}

} // namespace tavelo
