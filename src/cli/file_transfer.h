#pragma once

#include <QByteArray>
#include <QString>

namespace tavelo {

class BoardConnection;

// Moves whole files between this machine and the board, with a progress line on standard error for
// large transfers to a terminal (ProgressLine). The file service does the transfer either way; with a
// progress line it reports each block to it.
//
// Needs the session in the raw REPL. Failures are those of FileSystemService::get and put.
class FileTransfer
{
public:
    explicit FileTransfer(BoardConnection& session);

    QByteArray download(const QString& remote);
    void upload(const QByteArray& data, const QString& remote);

private:
    // The board's size of the file, or -1 when the listing cannot tell (the get then reports why).
    qint64 _remote_size(const QString& remote);

    BoardConnection& _session;
};

} // namespace tavelo
