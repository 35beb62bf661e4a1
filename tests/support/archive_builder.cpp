/*
 * Writes archives through libarchive from a list of members, and patches a finished ZIP so its
 * entries look as if made on MS-DOS. write_archive picks the format and compression filter, then
 * writes each member's header and data in list order. It returns libarchive's error text at the
 * first failure, and unique_ptr deleters free the writer and each entry on every path.
 * mark_zip_as_dos works on the raw bytes of an already written ZIP.
 */
#include "support/archive_builder.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tavelo::test {

namespace {

struct WriterFree
{
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree
{
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive may have no message for a failure; the fixed text keeps the result non-empty, which
// callers read as failure.
QString complaint(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? QString::fromUtf8(text) : QStringLiteral("libarchive failed");
}

// Hard links are written as regular entries whose hardlink field names the target.
unsigned type_bits(ArchiveMember::Kind kind)
{
    switch (kind) {
    case ArchiveMember::Kind::Dir:
        return AE_IFDIR;
    case ArchiveMember::Kind::Symlink:
        return AE_IFLNK;
    case ArchiveMember::Kind::Fifo:
        return AE_IFIFO;
    case ArchiveMember::Kind::CharDevice:
        return AE_IFCHR;
    case ArchiveMember::Kind::File:
    case ArchiveMember::Kind::Hardlink:
        break;
    }
    return AE_IFREG;
}

} // namespace

QString write_archive(const QString& path, ArchiveFormat format, const QList<ArchiveMember>& members)
{
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive* a = writer.get();
    if (format == ArchiveFormat::Zip) {
        archive_write_set_format_zip(a);
    } else {
        // Every tar variant uses restricted pax, and plain Tar adds no filter.
        archive_write_set_format_pax_restricted(a);
        if (format == ArchiveFormat::TarGz) {
            archive_write_add_filter_gzip(a);
        } else if (format == ArchiveFormat::TarBz2) {
            archive_write_add_filter_bzip2(a);
        } else if (format == ArchiveFormat::TarXz) {
            archive_write_add_filter_xz(a);
        }
    }
    const QByteArray native = QFile::encodeName(path);
    if (archive_write_open_filename(a, native.constData()) != ARCHIVE_OK) {
        return complaint(a);
    }
    for (const ArchiveMember& member : members) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), member.name.toUtf8().constData());
        // Only the 07777 bits come from mode, so any type bits passed in it are dropped; a Dir
        // with mode 0755 becomes AE_IFDIR | 0755.
        archive_entry_set_mode(entry.get(), type_bits(member.kind) | (member.mode & 07777));
        // A fixed modification time makes repeated runs write identical entries.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (member.kind == ArchiveMember::Kind::Symlink) {
            archive_entry_set_symlink_utf8(entry.get(), member.link.toUtf8().constData());
        }
        if (member.kind == ArchiveMember::Kind::Hardlink) {
            archive_entry_set_hardlink_utf8(entry.get(), member.link.toUtf8().constData());
        }
        const bool has_data = member.kind == ArchiveMember::Kind::File;
        // Only files declare data; links, directories and devices declare size 0, so no body is
        // expected after their header.
        archive_entry_set_size(entry.get(), has_data ? member.data.size() : 0);
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
            return complaint(a);
        }
        // An empty file skips the data call; a short write counts as failure.
        if (has_data && !member.data.isEmpty() &&
            archive_write_data(a, member.data.constData(), member.data.size()) != member.data.size()) {
            return complaint(a);
        }
    }
    if (archive_write_close(a) != ARCHIVE_OK) {
        return complaint(a);
    }
    return {};
}

bool mark_zip_as_dos(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray data = file.readAll();
    constexpr QByteArrayView CENTRAL_RECORD = "PK\x01\x02";
    constexpr qsizetype MADE_BY_SYSTEM_OFFSET = 5;
    constexpr qsizetype EXTERNAL_ATTRIBUTES_OFFSET = 38;
    int records = 0;
    // Each match of the central record signature is one entry; the search resumes past the four
    // signature bytes.
    for (qsizetype at = data.indexOf(CENTRAL_RECORD); at >= 0; at = data.indexOf(CENTRAL_RECORD, at + 4)) {
        // The high byte of the version-made-by field names the host system, and 0 there means
        // MS-DOS.
        data[at + MADE_BY_SYSTEM_OFFSET] = 0;
        // DOS attributes only: no Unix mode in the upper half.
        for (qsizetype i = 0; i < 4; ++i) {
            data[at + EXTERNAL_ATTRIBUTES_OFFSET + i] = 0;
        }
        ++records;
    }
    file.seek(0);
    // A file with no central record, such as one that is not a ZIP, returns false without being
    // written.
    return records > 0 && file.write(data) == data.size();
}

} // namespace tavelo::test
