#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavelo::test {

// One member of an archive a test writes with libarchive, hostile ones included.
struct ArchiveMember
{
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };

    ArchiveMember(QString name_, Kind kind_ = Kind::File, QByteArray data_ = {}, QString link_ = {},
                  unsigned mode_ = 0644)
        : name(std::move(name_)), kind(kind_), data(std::move(data_)), link(std::move(link_)), mode(mode_)
    {}

    QString name;
    Kind kind = Kind::File;
    QByteArray data;
    // The target of a symbolic or hard link.
    QString link;
    // Type bits are added from `kind`; 07777 bits as stored.
    unsigned mode = 0644;
};

enum class ArchiveFormat { Tar, TarGz, TarBz2, TarXz, Zip };

// Writes the members in order; returns the empty text on success, else libarchive's complaint.
QString write_archive(const QString& path, ArchiveFormat format, const QList<ArchiveMember>& members);

// Rewrites every central directory record of a ZIP file as made on MS-DOS, the way a ZIP from a
// Windows tool arrives: its entries then carry no Unix mode.
bool mark_zip_as_dos(const QString& path);

} // namespace tavelo::test
