#include "core/update/update_archive.h"

#include "core/update/update_error.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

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

// Where `name` lands below `root` (a canonical path) once "." and ".." are applied and every link on
// disk is followed, the last component's only when `follow_last`; nothing when that is outside `root`
// or the links go round in circles.
std::optional<QString> resolve_inside(const QString& root, const QString& name, bool follow_last)
{
    QStringList pending = QDir::fromNativeSeparators(name).split(u'/', Qt::SkipEmptyParts);
    QString current = root;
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
            // The target as an absolute path: a relative one counts from the link's folder.
            const QString target = info.symLinkTarget();
            pending = QDir::fromNativeSeparators(target).split(u'/', Qt::SkipEmptyParts) + pending;
            current = QStringLiteral("/");
            continue;
        }
        current = next;
    }
    if (!lies_within(root, current)) {
        return std::nullopt;
    }
    return current;
}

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

void copy_data(archive* reader, archive* writer)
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
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            throw unreadable(writer);
        }
    }
}

} // namespace

void unpack_archive(const QString& archive_path, const QString& dest)
{
    const QString root = QFileInfo(dest).canonicalFilePath();
    if (root.isEmpty()) {
        throw UpdateError("update.err_no_unpack_folder", {{QStringLiteral("path"), dest}});
    }
    ArchiveReader reader = open_reader(archive_path);
    ArchiveWriter writer = open_writer();
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            throw unreadable(reader.get());
        }
        const QString name = member_name(entry);
        if (name.isEmpty()) {
            throw UpdateError("update.archive_unnamed");
        }
        confine_member(entry, root, name);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw unreadable(writer.get(), name);
        }
        if (archive_entry_size(entry) > 0) {
            copy_data(reader.get(), writer.get());
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw unreadable(writer.get(), name);
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        throw unreadable(writer.get());
    }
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
