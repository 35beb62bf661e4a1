#pragma once

#include <QString>

namespace tavelo {

// Where the editor's text came from, and so where Save writes it back: a file on this computer, a
// file on the connected board, or a file in the learner's cloud. Nothing (a new program) asks where.
struct EditorOrigin
{
    enum class Kind {
        NONE,
        LOCAL,
        BOARD,
        CLOUD,
    };

    Kind kind = Kind::NONE;
    // LOCAL: the absolute local path. BOARD: the absolute path on the board ("/lib/util.py").
    // CLOUD: the file's name as the cloud shows it.
    QString path;
    // CLOUD: the file's id and the id of the folder that holds it (empty: the root).
    QString cloud_id;
    QString cloud_folder_id;

    static EditorOrigin local(const QString& absolute_path) { return {Kind::LOCAL, absolute_path, {}, {}}; }
    static EditorOrigin board(const QString& board_path) { return {Kind::BOARD, board_path, {}, {}}; }
    static EditorOrigin cloud(const QString& name, const QString& id, const QString& folder_id)
    {
        return {Kind::CLOUD, name, id, folder_id};
    }

    bool is_local() const { return kind == Kind::LOCAL; }
    // The last part of the path; "main.py" for a new program.
    QString file_name() const;
};

} // namespace tavelo
