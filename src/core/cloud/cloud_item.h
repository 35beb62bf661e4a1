#pragma once

#include <QString>

class QJsonObject;

namespace tavelo {

// One file or folder of the user's cloud. The list is flat; parent_id links form the tree.
struct CloudItem
{
    QString file_id;  // also the CDN key of a file
    QString filename; // empty when the portal sent none
    QString datetime; // as the server sends it; compared as text
    QString filetype;
    qint64 filesize = 0; // bytes
    bool is_folder = false;
    QString parent_id; // empty: the root

    // One row of the listing. A field that is missing, null, empty, zero or false counts as absent
    // and the next source (or the default) is taken.
    static CloudItem from_row(const QJsonObject& row);
};

// The signed-in user as the profile call describes them; empty fields are normal.
struct CloudProfile
{
    QString name;
    QString email;
    QString avatar;
    QString user_id;
};

} // namespace tavelo
