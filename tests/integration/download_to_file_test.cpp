// The one download helper against a loopback server: a full disk (a file-size limit on a process of
// its own), short and overlong bodies, answers that are no file, a digest that does not match. None
// may leave a truncated file in place of the target or a temporary file beside it.
#include "core/net/download_to_file.h"

#include "servers/loopback_server.h"
#include "support/error_message.h"
#include "test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace tavelo {
namespace {

using test::LoopbackServer;
using test::TestRequest;

constexpr int TOOL_TIMEOUT_MS = 30000;
constexpr qint64 BODY_BYTES = 300 * 1024 + 17;
// Well below the body: the disk is "full" after a third of it.
constexpr rlim_t FILE_SIZE_LIMIT_BYTES = 100 * 1024;
const QString TOOL = QStringLiteral(TAVELO_BINARY_DIR "/tests/tavelo_test_download");
const QByteArray OLD = "the image downloaded yesterday";

QByteArray random_body()
{
    QByteArray data(BODY_BYTES, Qt::Uninitialized);
    QRandomGenerator generator(23);
    for (char& c : data) {
        c = static_cast<char>(generator.bounded(256));
    }
    return data;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DownloadToFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        ASSERT_TRUE(_server.listen());
        _dest = _dir.filePath("image.bin");
        QFile file(_dest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(OLD);
    }

    // The target as it was, and nothing else beside it.
    void expect_untouched() const
    {
        EXPECT_EQ(read_file(_dest), OLD);
        EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"image.bin"}));
    }

    // What the helper says when it runs in a process whose files may not grow past `limit`.
    QString run_limited(rlim_t limit)
    {
        QProcess tool;
        tool.setChildProcessModifier([limit] {
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
            // Ignored, so the write past the limit fails with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
        });
        tool.start(TOOL, {_server.url("/image.bin").toString(), _dest});
        // The server answers on this thread: keep its event loop running while the tool works.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, TOOL_TIMEOUT_MS));
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    QByteArray _body = random_body();
    // The head the next request gets, and how much of the body follows it.
    QByteArray _head = LoopbackServer::head(200, "OK", BODY_BYTES);
    qint64 _sent = BODY_BYTES;
    LoopbackServer _server{[this](const TestRequest&, QTcpSocket* socket) {
        socket->write(_head);
        socket->write(_body.left(_sent));
        socket->disconnectFromHost();
    }};
    QTemporaryDir _dir;
    QString _dest;
};

TEST_F(DownloadToFileTest, AFullDiskNeverReplacesTheTarget)
{
    const QString failed = run_limited(FILE_SIZE_LIMIT_BYTES);
    EXPECT_TRUE(failed.startsWith("error download.write_failed ")) << failed.toStdString();
    expect_untouched();

    // The same transfer with room enough: the target is the body, and the digest is the body's.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(_body, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(run_limited(RLIM_INFINITY), QStringLiteral("ok %1 %2").arg(BODY_BYTES).arg(sha));
    EXPECT_EQ(read_file(_dest), _body);
}

TEST_F(DownloadToFileTest, ProgressDigestAndLengthAreOfWhatWasWritten)
{
    QList<qint64> reports;
    DownloadOptions options;
    options.progress = [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, BODY_BYTES);
        reports.append(done);
    };
    const DownloadResult result = download_to_file(_server.url("/image.bin"), {}, _dest, options);
    EXPECT_EQ(read_file(_dest), _body);
    EXPECT_EQ(result.bytes, BODY_BYTES);
    EXPECT_EQ(result.sha256, QCryptographicHash::hash(_body, QCryptographicHash::Sha256).toHex());
    // One report per block of 64 KiB, the last one shorter.
    ASSERT_EQ(reports.size(), 5);
    EXPECT_EQ(reports.front(), DOWNLOAD_BLOCK_BYTES);
    EXPECT_EQ(reports.back(), BODY_BYTES);
}

TEST_F(DownloadToFileTest, WhatIsNoWholeFileLeavesTheTargetAsItWas)
{
    const QByteArray sha = QCryptographicHash::hash(_body, QCryptographicHash::Sha256).toHex();
    const struct
    {
        const char* label;
        QByteArray head;
        qint64 sent;
        QString expected_sha;
        DownloadError::Kind kind;
    } cases[] = {
        {"cut short",
         LoopbackServer::head(200, "OK", BODY_BYTES),
         BODY_BYTES / 2,
         {},
         DownloadError::Kind::SHORT},
        {"no content", LoopbackServer::head(204, "No Content", -1), 0, {}, DownloadError::Kind::NOT_A_FILE},
        {"length that is no number",
         LoopbackServer::head(200, "OK", -1, "application/octet-stream", {{"Content-Length", "12abc"}}),
         BODY_BYTES,
         {},
         DownloadError::Kind::NOT_A_FILE},
        {"another digest", LoopbackServer::head(200, "OK", BODY_BYTES), BODY_BYTES, QString(64, u'0'),
         DownloadError::Kind::DIGEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        _head = c.head;
        _sent = c.sent;
        DownloadOptions options;
        options.expected_sha256 = c.expected_sha;
        try {
            download_to_file(_server.url("/image.bin"), {}, _dest, options);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        } catch (const HttpError& error) {
            // The client itself refuses an answer that carries no file (204) before a byte reaches the
            // disk, and a transfer it saw cut off; either way nothing may be kept.
            EXPECT_TRUE(c.kind == DownloadError::Kind::SHORT ||
                        (c.kind == DownloadError::Kind::NOT_A_FILE && error.status() == 204))
                << error.what();
        } catch (const std::exception& error) {
            // A transfer the client itself saw cut off is as good, as long as nothing was kept.
            EXPECT_EQ(c.kind, DownloadError::Kind::SHORT) << error.what();
        }
        expect_untouched();
    }
    // The right digest in capitals is the same digest.
    _head = LoopbackServer::head(200, "OK", BODY_BYTES);
    _sent = BODY_BYTES;
    DownloadOptions options;
    options.expected_sha256 = QString::fromLatin1(sha).toUpper();
    EXPECT_EQ(download_to_file(_server.url("/image.bin"), {}, _dest, options).sha256, sha);
}

TEST(DownloadFailureMessageTest, CarriedMessagesStayAndOtherTextsAreWrapped)
{
    const DownloadError carried(DownloadError::Kind::SHORT,
                                Message{"download.short", {{"got", 1}, {"expected", 2}}}, "1/2");
    EXPECT_EQ(download_failure_message(carried).key, "download.short");
    const Message status{"net.status", {{"status", 404}}};
    EXPECT_EQ(download_failure_message(HttpError(status, 404)), status);
    const Message wrapped = download_failure_message(std::runtime_error("disk on fire"));
    EXPECT_EQ(wrapped, (Message{"download.transfer_failed", {{"error", "disk on fire"}}}));
}

} // namespace
} // namespace tavelo
