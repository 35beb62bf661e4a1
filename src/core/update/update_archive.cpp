#include "core/update/update_archive.h"

#include "core/update/update_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#ifdef Q_OS_UNIX
#include <climits>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <optional>

namespace tavelo {

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr size_t ARCHIVE_BLOCK_BYTES = 65536;
// Bits an unpacked file never keeps: nothing of a payload may run with raised rights or be writable
// by other users.
// (set-user-id 04000, set-group-id 02000, sticky 01000, group write 020, other write 02)
constexpr unsigned CLEARED_MODE_BITS = 04000 | 02000 | 01000 | 020 | 02;
constexpr unsigned PERMISSION_BITS = 07777;
constexpr unsigned DEFAULT_FILE_MODE = 0666; // before the umask
constexpr unsigned DEFAULT_DIR_MODE = 0777;

UpdateError leads_outside(const QString& name)
{
    return UpdateError("update.archive_outside", {{QStringLiteral("name"), name}});
}

// The archive library's own words about the failure, or our kind when it has none.
QVariant archive_cause(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? QVariant(QString::fromUtf8(text))
                : QVariant::fromValue(Message{QStringLiteral("update.err_archive_unreadable"), {}});
}

UpdateError unreadable(archive* handle, const QString& name = {})
{
    if (name.isEmpty()) {
        return UpdateError("update.archive_unreadable", {{QStringLiteral("error"), archive_cause(handle)}});
    }
    return UpdateError("update.err_archive_member",
                       {{QStringLiteral("name"), name}, {QStringLiteral("error"), archive_cause(handle)}});
}

bool is_absolute_member(const QString& name)
{
    if (name.startsWith(u'/') || name.startsWith(u'\\')) {
        return true;
    }
    // A drive letter ("C:/x", "C:x") is absolute to Windows.
    return name.size() >= 2 && name[1] == u':' && name[0].isLetter();
}

bool lies_within(const QString& root, const QString& path)
{
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QString parent_of(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A link's target as the link holds it. Qt's own answer is made absolute and tidied by text, which
// takes "dir/.." for the link's own folder even where "dir" is a link the system would follow first.
QString link_text(const QFileInfo& info)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(info.filePath());
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length >= 0 && length < target.size()) {
        return QFile::decodeName(target.left(length));
    }
#endif
    return info.symLinkTarget();
}

// Where `name`, taken from `start` (a canonical path), lands once "." and ".." are applied and every
// link on disk is followed, the last component's only when `follow_last`; nothing when the links go
// round in circles.
std::optional<QString> resolve_path(const QString& start, const QString& name, bool follow_last)
{
    QStringList pending = QDir::fromNativeSeparators(name).split(u'/', Qt::SkipEmptyParts);
    QString current = start;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            current = parent_of(current);
            continue;
        }
        const QString next = current == QLatin1String("/") ? u'/' + part : current + u'/' + part;
        const QFileInfo info(next);
        if (info.isSymLink() && (follow_last || !pending.isEmpty())) {
            if (++hops > MAX_LINK_HOPS) {
                return std::nullopt;
            }
            // A relative target counts from the link's folder, the one reached so far.
            const QString target = QDir::fromNativeSeparators(link_text(info));
            pending = target.split(u'/', Qt::SkipEmptyParts) + pending;
            if (target.startsWith(u'/')) {
                current = QStringLiteral("/");
            }
            continue;
        }
        current = next;
    }
    return current;
}

// Where `name` lands below `root`; nothing when that is outside `root` or the links go round in circles.
std::optional<QString> resolve_inside(const QString& root, const QString& name, bool follow_last)
{
    std::optional<QString> landed = resolve_path(root, name, follow_last);
    if (!landed || !lies_within(root, *landed)) {
        return std::nullopt;
    }
    return landed;
}

// What the members have written so far, against the limits.
class UnpackBudget
{
public:
    UnpackBudget(const UnpackLimits& limits, qint64 archive_bytes)
        : _max_members(limits.max_members),
          _max_bytes(std::min(limits.max_bytes,
                              std::max(limits.ratio_floor_bytes, archive_bytes * limits.max_ratio)))
    {}

    void count_member()
    {
        if (++_members > _max_members) {
            throw UpdateError("update.archive_too_many", {{QStringLiteral("limit"), _max_members}});
        }
    }

    // Before `size` more bytes are written.
    void count_bytes(qint64 size)
    {
        if (size > _max_bytes - _bytes) {
            throw UpdateError("update.archive_too_big", {{QStringLiteral("limit"), _max_bytes}});
        }
        _bytes += size;
    }

    // A member that says it is larger than what is left fails before its first byte.
    void check_declared(qint64 size) const
    {
        if (size > _max_bytes - _bytes) {
            throw UpdateError("update.archive_too_big", {{QStringLiteral("limit"), _max_bytes}});
        }
    }

private:
    qint64 _max_members;
    qint64 _max_bytes;
    qint64 _members = 0;
    qint64 _bytes = 0;
};

struct ReadCloser
{
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteCloser
{
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ReadCloser>;
using ArchiveWriter = std::unique_ptr<archive, WriteCloser>;

ArchiveReader open_reader(const QString& path)
{
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_none(reader.get());
    // ZIP by its central directory, so a ZIP is one by content whatever its name; tar in all its forms.
    archive_read_support_format_zip_seekable(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    const QByteArray native = QFile::encodeName(path);
    if (archive_read_open_filename(reader.get(), native.constData(), ARCHIVE_BLOCK_BYTES) != ARCHIVE_OK) {
        throw unreadable(reader.get());
    }
    return reader;
}

ArchiveWriter open_writer()
{
    ArchiveWriter writer(archive_write_disk_new());
    // The paths handed over are resolved and checked already; the secure flags are a second guard
    // against anything the resolution missed. Modes go through the umask like any new file's.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(writer.get());
    return writer;
}

QString member_name(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        return QString::fromUtf8(utf8);
    }
    const char* raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

// A symbolic link's target, read from the link's folder, must stay below `root`: the tree is copied
// into the installation, where a link out of it would reach whatever the target names there.
void confine_link_target(archive_entry* entry, const QString& root, const QString& link_path,
                         const QString& name)
{
    const char* utf8 = archive_entry_symlink_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_symlink(entry);
    const QString target = utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(raw ? raw : "");
    if (target.isEmpty() || is_absolute_member(target)) {
        throw leads_outside(name);
    }
    const QString folder = parent_of(link_path);
    const QString relative_folder = folder == root ? QString() : folder.mid(root.size() + 1);
    const QString through = relative_folder.isEmpty() ? target : relative_folder + u'/' + target;
    if (!resolve_inside(root, through, true)) {
        throw leads_outside(name);
    }
}

bool is_special_file(archive_entry* entry)
{
    const auto type = archive_entry_filetype(entry);
    return type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK;
}

// Points the member at its checked place under `root` and tames its mode.
void confine_member(archive_entry* entry, const QString& root, const QString& name)
{
    if (is_absolute_member(name)) {
        throw leads_outside(name);
    }
    if (is_special_file(entry)) {
        // Pipes and device nodes have no place in an application; a FIFO would hang the copy.
        throw UpdateError("update.archive_special", {{QStringLiteral("name"), name}});
    }
    const bool is_link = archive_entry_filetype(entry) == AE_IFLNK;
    const std::optional<QString> target = resolve_inside(root, name, !is_link);
    if (!target || *target == root) {
        if (target && archive_entry_filetype(entry) == AE_IFDIR) {
            archive_entry_set_pathname_utf8(entry, target->toUtf8().constData());
            return; // "./" names the staging folder itself
        }
        throw leads_outside(name);
    }
    archive_entry_set_pathname_utf8(entry, target->toUtf8().constData());
    if (is_link) {
        confine_link_target(entry, root, *target, name);
    }

    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const QString link_name = QString::fromUtf8(hardlink);
        const std::optional<QString> source =
            is_absolute_member(link_name) ? std::nullopt : resolve_inside(root, link_name, false);
        if (!source) {
            throw leads_outside(name);
        }
        archive_entry_set_hardlink_utf8(entry, source->toUtf8().constData());
    }

    unsigned permissions = archive_entry_perm(entry) & PERMISSION_BITS;
    if (permissions == 0) {
        permissions = archive_entry_filetype(entry) == AE_IFDIR ? DEFAULT_DIR_MODE : DEFAULT_FILE_MODE;
    }
    archive_entry_set_perm(entry, permissions & ~CLEARED_MODE_BITS);
}

void copy_data(archive* reader, archive* writer, UnpackBudget& budget)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return;
        }
        if (status < ARCHIVE_WARN) {
            throw unreadable(reader);
        }
        budget.count_bytes(static_cast<qint64>(size));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            throw unreadable(writer);
        }
    }
}

// Every link of the finished tree, followed on the tree as it now stands, must land inside the
// payload root: links were checked as they were written, but a later member may have put a link where
// an earlier one's path went through a folder, and a link may leave the installed part of the tree
// while staying inside the unpack folder ("app/up -> ..").
void confine_final_links(const QString& root)
{
    const QString payload = QFileInfo(payload_root(root)).canonicalFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink()) {
            continue;
        }
        const QString name = path.mid(root.size() + 1);
        const std::optional<QString> landed = resolve_path(root, name, true);
        if (!landed || payload.isEmpty() || !lies_within(payload, *landed)) {
            throw leads_outside(name);
        }
    }
}

} // namespace

void unpack_archive(const QString& archive_path, const QString& dest, const UnpackLimits& limits)
{
    const QString root = QFileInfo(dest).canonicalFilePath();
    if (root.isEmpty()) {
        throw UpdateError("update.err_no_unpack_folder", {{QStringLiteral("path"), dest}});
    }
    ArchiveReader reader = open_reader(archive_path);
    ArchiveWriter writer = open_writer();
    UnpackBudget budget(limits, QFileInfo(archive_path).size());
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            throw unreadable(reader.get());
        }
        budget.count_member();
        const QString name = member_name(entry);
        if (name.isEmpty()) {
            throw UpdateError("update.archive_unnamed");
        }
        confine_member(entry, root, name);
        if (archive_entry_size_is_set(entry)) {
            budget.check_declared(archive_entry_size(entry));
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw unreadable(writer.get(), name);
        }
        if (archive_entry_size(entry) > 0) {
            copy_data(reader.get(), writer.get(), budget);
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw unreadable(writer.get(), name);
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        throw unreadable(writer.get());
    }
    confine_final_links(root);
}

QString payload_root(const QString& staging)
{
    const QDir dir(staging);
    QFileInfoList visible;
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!info.fileName().startsWith(u'.')) {
            visible.append(info);
        }
    }
    if (visible.size() == 1 && visible.front().isDir() && !visible.front().isSymLink()) {
        return visible.front().absoluteFilePath();
    }
    return dir.absolutePath();
}

} // namespace tavelo
