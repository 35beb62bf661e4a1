#pragma once

#include "base/message.h"
#include "core/board/board_failure.h"
#include "core/board/serial_worker.h"
#include "core/files/dir_entry.h"
#include "core/plot/plot_buffer.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavelo {

// The board's root as listed once: its entries and, when the board could tell, its memory use.
struct BoardListing
{
    QList<DirEntry> entries;
    // (total, used) in bytes; none when the board has no file-system statistics.
    std::optional<std::pair<qint64, qint64>> usage;
    // The open folders listed in the same visit, by absolute board path; one that has gone meanwhile
    // is missing.
    QHash<QString, QList<DirEntry>> folders;
};

// How far a transfer has come, for a progress line.
struct TransferProgress
{
    enum class Kind { UPLOAD, DOWNLOAD, DELETE };
    Kind kind = Kind::UPLOAD;
    // The board path being moved now (a folder's path while it is deleted).
    QString name;
    // Bytes (files removed, for DELETE) so far, and of how many; total -1 when not known.
    qint64 done = 0;
    qint64 total = -1;
};

// One local file to put on the board, and where.
struct UploadItem
{
    QString local_path;
    QString board_path;
};

// One board as the interface sees it, with no widget in it: the serial worker that alone owns the
// port, the connection state, the board's serial number and firmware version, the chart's data and
// its pause state. It lives on the GUI thread; everything reaches it there, in the worker's order.
//
// Operations return a QFuture of their typed result, fulfilled on the GUI thread, so a caller chains
// what it wants to do with `then(context, ...)`; a failure is broadcast once as operation_failed
// (the console shows every one) and also fails the future. Files on the board change only through
// the session, so it lists them again after every change and observers hear files_listed.
//
// A lost link ends every outstanding operation silently: the loss itself is the one message.
class BoardSession : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        SerialWorker::Options worker;
    };

    explicit BoardSession(QObject* parent = nullptr);
    explicit BoardSession(Options options, QObject* parent = nullptr);
    // Stops the worker (bounded); the port closes as its loop ends.
    ~BoardSession() override;

    // --- Connection ---
    // serial_number: the USB serial number of the port, remembered to find the board again.
    void connect_board(const QString& port, int baud, const QString& serial_number = {});
    // Ends a running operation at its next read, stops the board's program, then closes the port.
    void disconnect_board();
    // Stops the worker and waits for it at most wait_ms; a session that was shut down stays idle.
    void shutdown(int wait_ms);

    bool is_connected() const { return _connected; }
    bool is_running() const { return _running; }
    QString port() const { return _port; }
    QString serial_number() const { return _serial_number; }
    // The board's MicroPython version once it has said it; empty until then.
    QString firmware_version() const { return _firmware_version; }

    // --- Console ---
    void send_console(const QString& text);
    // Ctrl-C now, in any mode: Stop.
    void interrupt();
    // Ctrl-D now, only while the board is in its friendly REPL.
    void soft_reset();

    // --- Chart data ---
    // The chart reads what programs print: a run's output, and a program the board starts by itself
    // (main.py after a reset). The REPL's answer to a line the learner typed ("2" for 1+1) is not
    // chart data; it ends at the next prompt. Each run starts an empty chart.
    const PlotBuffer& plot() const { return _plot; }
    bool plot_paused() const { return _plot_paused; }
    // While paused the board's output still reaches the console but not the chart.
    void set_plot_paused(bool paused);
    // Empties the chart: every series and any unfinished line.
    void clear_plot();

    // --- Operations (GUI thread) ---
    // The program runs with no inactivity time-out; running_changed frames it.
    QFuture<void> run(const QString& source);
    QFuture<void> deploy(const QString& source, const QString& remote_name);
    QFuture<void> upload(const QString& remote_name, const QString& text);
    // Local files, any content, each through a temporary file on the board; cancel_transfers() ends
    // the upload between two blocks and leaves the board's file as it was.
    QFuture<void> upload_files(const QList<UploadItem>& items);
    // The root and every open folder (set_open_folders), in one visit.
    QFuture<BoardListing> list_files();
    // One folder, when it is opened; folder_listed tells observers.
    QFuture<QList<DirEntry>> list_folder(const QString& path);
    // The folders the learner has open: every later listing lists them again.
    void set_open_folders(const QStringList& paths);
    // Writes the board file to local_path by rename once it is whole. size: the file's size when
    // known (from its listing), for the progress line.
    QFuture<void> download(const QString& name, const QString& local_path, qint64 size = -1);
    // Copies a board folder with everything in it into local_dir (as local_dir/<folder name>);
    // the result is the local folder's path.
    QFuture<QString> download_folder(const QString& path, const QString& local_dir);
    // Files at any depth below a folder.
    QFuture<int> count_files(const QString& path);
    // A folder goes with everything in it.
    QFuture<void> remove(const QString& name, bool is_dir);
    QFuture<void> rename(const QString& from, const QString& to);
    QFuture<QString> read_text(const QString& name);
    QFuture<void> make_dir(const QString& name);
    // mip's output; a failure mip reports only in words fails the future all the same.
    QFuture<QString> install_package(const QString& name);
    // Ends every transfer under way or queued at its next block.
    void cancel_transfers();

    SerialWorker* worker() const { return _worker; }

signals:
    void connected(const QString& port);
    // An empty reason: the user's disconnect or shutdown; otherwise why the link was lost.
    void disconnected(const Message& reason);
    // The port could not be opened.
    void connect_failed(const Message& message);
    void console_output(const QString& text);
    void running_changed(bool running);
    void run_started();
    void run_finished();
    void files_listed(const BoardListing& listing);
    void folder_listed(const QString& path, const QList<DirEntry>& entries);
    void transfer_progress(const TransferProgress& progress);
    // A change to the board's files is done (or a transfer was cancelled): a short notice.
    void operation_done(const Message& notice);
    // The learner stopped the program; not a failure.
    void run_stopped();
    void firmware_version_known(const QString& version);
    void plot_paused_changed(bool paused);
    // An operation failed with the link intact; `from_run`: the failure is the program's own.
    void operation_failed(const BoardFailure& failure, bool from_run);

private:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // What one submitted operation is, besides its work.
    struct OpInfo
    {
        bool from_run = false;
        // The board path it is about, named in a file error's words.
        QString subject;
        // The board's files change: list them again afterwards, whatever the outcome.
        bool relist = false;
        // Said in the status bar once it is done.
        Message done_notice;
    };
    struct Pending
    {
        std::function<void()> finish;
        std::function<void(const BoardFailure&)> fail;
        std::function<void()> cancel;
        OpInfo info;
    };

    template <typename T>
    QFuture<T> _submit(const QString& kind, std::function<T(SerialWorker&)> work, OpInfo info = {});
    QFuture<void> _submit_changing(const QString& kind, std::function<void(SerialWorker&)> work,
                                   const QString& subject, const Message& done_notice);
    // Runs on the worker thread: hands a transfer's progress to this object's thread.
    std::function<void(const TransferProgress&)> _progress_reporter();
    CancelFlag _new_cancel_flag();
    BoardFailure _as_shown(const BoardFailure& failure, const OpInfo& info) const;
    QFuture<void> _not_connected();

    void _on_connected(const QString& port);
    void _on_disconnected(const Message& reason);
    void _on_console_output(const QString& text);
    void _on_op_finished(const QString& op_id);
    void _on_op_failed(const QString& op_id, const BoardFailure& failure);
    void _set_running(bool running);

    SerialWorker* _worker = nullptr;
    bool _connected = false;
    bool _running = false;
    bool _version_asked = false;
    QString _port;
    QString _serial_number;
    QString _firmware_version;
    PlotBuffer _plot;
    bool _plot_paused = false;
    // A line typed at the prompt is being answered: the output up to the next prompt is the REPL's.
    bool _answering_repl = false;
    // The end of the output so far, enough to see a prompt that arrived split over chunks.
    QString _output_tail;
    quint64 _next_op = 0;
    QHash<QString, Pending> _pending;
    QStringList _open_folders;
    // The transfers not yet ended; cancel_transfers() sets them all.
    QList<std::weak_ptr<std::atomic<bool>>> _cancel_flags;
    // Set by Stop while a run is outstanding, so the run's interrupt reads as a stop.
    CancelFlag _run_stop;
};

} // namespace tavelo

Q_DECLARE_METATYPE(tavelo::BoardListing)
Q_DECLARE_METATYPE(tavelo::TransferProgress)
