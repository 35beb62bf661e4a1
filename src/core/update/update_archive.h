#pragma once

#include <QString>
#include <QtGlobal>

// Unpacking an update payload: ZIP (recognised by its content, whatever its name) or tar, plain or
// compressed with gzip, bzip2 or xz.
namespace tavelo {

// How much an archive may unpack to. The defaults hold any real payload many times over; a test may
// pass smaller ones.
struct UnpackLimits
{
    // The most bytes all members together may write.
    qint64 max_bytes = qint64(1) << 30;
    // The most bytes per byte of the archive file, against archives built to explode (a few kilobytes
    // of zeros that unpack to gigabytes)...
    qint64 max_ratio = 50;
    // ...though an archive may always unpack to this much, so that a small one is never refused.
    qint64 ratio_floor_bytes = qint64(16) << 20;
    qint64 max_members = 100000;
};

// Unpacks `archive` into the existing folder `dest`, member by member in archive order. A member that
// is absolute, or whose path leads outside `dest` (by "..", or through a link an earlier member made)
// stops the unpacking with UpdateError "элемент архива ведёт наружу: {name}" before anything of it is
// written. Once every member is written, each symbolic link of the tree is followed once more on the
// final tree and must land inside the payload root (see payload_root), the part that is installed;
// one that does not fails the same way, so that no later member can turn an accepted link outward.
// Links and permission bits are kept, except set-user-id, set-group-id, sticky and the group and other
// write bits, which are cleared. More data than `limits` allow stops the unpacking with UpdateError
// "update.archive_too_big", too many members with "update.archive_too_many". An unreadable archive
// throws UpdateError with the archive reader's message.
void unpack_archive(const QString& archive, const QString& dest, const UnpackLimits& limits = {});

// The folder of `staging` that holds the application: its only visible entry when that is a folder,
// otherwise `staging` itself. Entries whose names begin with "." do not count.
QString payload_root(const QString& staging);

} // namespace tavelo
