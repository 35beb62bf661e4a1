// The board's files as the window handles them, through the board session, on the test board with
// its line throttled to 115200 baud: listing a tree of 200 files in 20 folders (the root with every
// folder open in one visit, and the folders opened one by one), and uploading 10 local files of
// 4 KiB in one request. Prints seconds and rates.
#include "core/board/board_session.h"
#include "support/test_board.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

namespace {

// Line rate for the throttled test board; with 10 bits per byte it carries 11520 bytes per second,
// the figure the upload percentage is measured against.
constexpr int BAUD = 115200;
// FOLDERS times FILES_PER_FOLDER gives the 200 files written into the board's files directory
// before any timing.
constexpr int FOLDERS = 20;
constexpr int FILES_PER_FOLDER = 10;
constexpr int UPLOAD_FILES = 10;
constexpr qsizetype UPLOAD_BYTES = 4 * 1024;
// Upper bound in milliseconds (5 minutes) for every wait: connecting, each listing and the upload.
constexpr int WAIT_MS = 300000;

// Polls until the future reports finished; false means WAIT_MS passed first, and the callers then
// give up with exit code 1.
template <typename Future> bool finished(const Future& future)
{
    return tavelo::test::wait_until([&] { return future.isFinished(); }, WAIT_MS);
}

void write(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folder first, because each board file sits in a folder_NN directory that
    // does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

int run()
{
    tavelo::test::TestBoardOptions options;
    options.baud = BAUD;
    tavelo::test::TestBoard board(options);
    board.start();
    QStringList folders;
    for (int f = 0; f < FOLDERS; ++f) {
        // Zero-padded to two digits: f = 3 gives folder_03, and the board path appended to folders
        // is /folder_03.
        const QString folder = QStringLiteral("folder_%1").arg(f, 2, 10, QLatin1Char('0'));
        folders.append(QLatin1Char('/') + folder);
        for (int i = 0; i < FILES_PER_FOLDER; ++i) {
            // For example folder_03/file_7.py, holding print(7) and a line feed.
            write(QDir(board.files_dir()).filePath(QStringLiteral("%1/file_%2.py").arg(folder).arg(i)),
                  QByteArray("print(") + QByteArray::number(i) + ")\n");
        }
    }

    tavelo::BoardSession session;
    session.connect_board(board.device_path(), BAUD);
    // Connecting runs in the background, so is_connected is polled; the first full listing is also
    // awaited before the timer starts, which keeps it out of both figures.
    if (!tavelo::test::wait_until([&] { return session.is_connected(); }, WAIT_MS) ||
        !finished(session.list_files())) {
        std::printf("the board did not answer\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    qsizetype listed = 0;
    // Each folder's listing is awaited before the next is asked for, so the timed visits run one
    // after another; listed sums the entries they return.
    for (const QString& folder : folders) {
        const auto one = session.list_folder(folder);
        if (!finished(one)) {
            return 1;
        }
        listed += one.result().size();
    }
    const double one_by_one_s = timer.nsecsElapsed() / 1e9;

    // The open folders are set before the refresh so that the single list_files call covers every
    // folder in one visit.
    session.set_open_folders(folders);
    timer.restart();
    const auto all = session.list_files();
    if (!finished(all)) {
        return 1;
    }
    const double one_visit_s = timer.nsecsElapsed() / 1e9;
    qsizetype in_tree = 0;
    // Counts the entries of every folder the refresh returned.
    for (const auto& entries : all.result().folders) {
        in_tree += entries.size();
    }
    std::printf("%d files in %d folders at %d baud:\n", FOLDERS * FILES_PER_FOLDER, FOLDERS, BAUD);
    std::printf("  refresh with every folder open (one visit): %lld files in %.3f s\n", (long long)in_tree,
                one_visit_s);
    std::printf("  folders opened one by one (%d visits):      %lld files in %.3f s (%.3f s per folder)\n",
                FOLDERS, (long long)listed, one_by_one_s, one_by_one_s / FOLDERS);

    QTemporaryDir local;
    QList<tavelo::UploadItem> items;
    // Fixed seed, so each run uploads the same bytes.
    QRandomGenerator generator(11);
    for (int i = 0; i < UPLOAD_FILES; ++i) {
        QByteArray data(UPLOAD_BYTES, '\0');
        for (char& byte : data) {
            byte = char(generator.bounded(256));
        }
        const QString path = local.filePath(QStringLiteral("up_%1.bin").arg(i));
        write(path, data);
        // Each item pairs the local file with its board path, e.g. /up_3.bin.
        items.append({path, QStringLiteral("/up_%1.bin").arg(i)});
    }
    timer.restart();
    const auto uploaded = session.upload_files(items);
    // A cancelled future counts as a failed upload even when it has finished.
    if (!finished(uploaded) || uploaded.isCanceled()) {
        std::printf("the upload failed\n");
        return 1;
    }
    const double upload_s = timer.nsecsElapsed() / 1e9;
    // 10 files of 4096 bytes give 40960 bytes; done in 4 s that is 10240 bytes/s, printed as 89%
    // of 11520 bytes/s.
    const double total = double(UPLOAD_FILES * UPLOAD_BYTES);
    std::printf(
        "  upload of %d files of %lld bytes: %.3f s = %.0f bytes/s (%.0f%% of the line's %d bytes/s)\n",
        UPLOAD_FILES, (long long)UPLOAD_BYTES, upload_s, total / upload_s,
        100.0 * total / upload_s / (BAUD / 10.0), BAUD / 10);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        // Exceptions from writing the local or board files end up here and give exit code 1.
        return run();
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
}
