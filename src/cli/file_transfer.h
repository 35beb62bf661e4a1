#pragma once

#include <QByteArray>
#include <QString>

namespace tavelo {

class BoardSession;

// Moves whole files between this machine and the board, with a progress line on standard error for
// large transfers to a terminal (ProgressLine). Without a progress line the file service does the
// work as it is. With one, the same board programs are sent through the transport step by step, so
// that the host can count: the board sees exactly the exchanges the file service would make.
//
// Needs the session in the raw REPL. Failures are those of FileSystemService::get and put.
class FileTransfer
{
public:
    explicit FileTransfer(BoardSession& session);

    QByteArray download(const QString& remote);
    void upload(const QByteArray& data, const QString& remote);

private:
    // The board's size of the file, or -1 when the listing cannot tell (the get then reports why).
    qint64 _remote_size(const QString& remote);
    QByteArray _download_counted(const QString& remote, qint64 size);
    void _upload_counted(const QByteArray& data, const QString& remote);

    BoardSession& _session;
};

} // namespace tavelo
