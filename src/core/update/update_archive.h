#pragma once

#include <QString>

// Unpacking an update payload: ZIP (recognised by its content, whatever its name) or tar, plain or
// compressed with gzip, bzip2 or xz.
namespace tavelo {

// Unpacks `archive` into the existing folder `dest`, member by member in archive order. A member that
// is absolute, or whose path leads outside `dest` (by "..", or through a link an earlier member made)
// stops the unpacking with UpdateError "элемент архива ведёт наружу: {name}" before anything of it is
// written. Links and permission bits are kept, except set-user-id, set-group-id, sticky and the group
// and other write bits, which are cleared. An unreadable archive throws UpdateError with the archive
// reader's message.
void unpack_archive(const QString& archive, const QString& dest);

// The folder of `staging` that holds the application: its only visible entry when that is a folder,
// otherwise `staging` itself. Entries whose names begin with "." do not count.
QString payload_root(const QString& staging);

} // namespace tavelo
