// Downloading a payload from the loopback update server: verified, streamed, and never leaving a
// partial or unverified file behind.
#include "core/net/http_client.h"
#include "core/update/update.h"
#include "core/update/update_download.h"
#include "core/update/update_error.h"

#include "support/error_message.h"
#include "support/update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace tavelo {
namespace {

using test::UpdateServer;
using Endpoint = UpdateServer::Endpoint;
using Fault = UpdateServer::Fault;

// Exercises download, which writes a payload to a destination path, covering byte-exact arrival
// with progress reports, digest mismatch, failing transfers, and a size cap enforced as bytes
// arrive. It also checks the private temporary folders made by make_private_dir. SetUp serves one
// fixed pseudorandom payload, a little over three 64 KiB blocks, and keeps its digest. Every test
// downloads into a downloads folder inside the fixture directory. downloads() lists every file
// there, hidden ones included, so any partial or temporary file left behind fails the test.
const QString ASSET = QStringLiteral("tavelo-studio-0.2.8-linux.tar.gz");
// 3 * 65536 + 1000 = 197608 bytes: three full 65536-byte blocks plus a short fourth, which yields
// four progress reports.
constexpr qsizetype PAYLOAD_BYTES = 3 * 65536 + 1000;

QByteArray payload_bytes()
{
    QByteArray data(PAYLOAD_BYTES, Qt::Uninitialized);
    // A fixed seed makes every call return the same bytes, so the served payload and the expected
    // file contents match.
    QRandomGenerator generator(7);
    for (char& c : data) {
        c = static_cast<char>(generator.bounded(256));
    }
    return data;
}

class UpdateDownloadTest : public test::UpdateServerTest
{
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        _digest = serve_bytes(ASSET, payload_bytes());
        _dest = _dir.filePath("downloads/" + ASSET);
        QDir().mkpath(_dir.filePath("downloads"));
    }

    QString url() const { return _server->payload_url(ASSET).toString(); }
    QStringList downloads() const
    {
        // QDir::Hidden is included so dot-prefixed temporary files left by an interrupted download
        // are also caught.
        return QDir(_dir.filePath("downloads")).entryList(QDir::Files | QDir::Hidden);
    }

    QString _digest;
    QString _dest;
};

TEST_F(UpdateDownloadTest, VerifiedPayloadArrivesWholeWithProgressInBlocks)
{
    QList<QPair<qint64, qint64>> steps;
    // The expected digest is passed in upper case and still matches, so the comparison does not
    // depend on hex letter case.
    download(
        url(), _dest,
        [&](qint64 done, qint64 total) {
            steps.append({done, total});
        },
        10, _digest.toUpper());
    QFile file(_dest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), payload_bytes());
    // Progress comes per block: 65536, 131072, 196608 and finally 197608, each against the total
    // of 197608.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0], qMakePair(qint64(65536), qint64(PAYLOAD_BYTES)));
    EXPECT_EQ(steps.back(), qMakePair(qint64(PAYLOAD_BYTES), qint64(PAYLOAD_BYTES)));
    EXPECT_EQ(_server->requests().front().header("User-Agent"), "Tavelo Studio updater");
}

TEST_F(UpdateDownloadTest, MismatchedDigestLeavesNoFile)
{
    // Sixty-four hex characters have the shape of a SHA-256 digest but are not this payload's; the
    // message names the expected digest first, then the one received.
    const QString wrong(64, u'a');
    EXPECT_EQ(test::message_of<UpdateError>([&] { download(url(), _dest, {}, 10, wrong); }),
              QStringLiteral("Контрольная сумма обновления не сошлась: ожидали %1, получили %2")
                  .arg(wrong, _digest));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(", ").toStdString();
}

TEST_F(UpdateDownloadTest, FailedTransfersLeaveNoPartialFile)
{
    const struct
    {
        Fault fault;
        const char* label;
    } cases[] = {{Fault::Truncated, "truncated"}, {Fault::NotFound, "404"}, {Fault::Stall, "stall"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        _server->set_fault(Endpoint::Payload, c.fault);
        bool failed = false;
        try {
            download(url(), _dest, {}, 1, _digest);
        } catch (const std::exception& error) {
            failed = true;
            // Only a non-empty message is required here, since the exact text differs between
            // these faults.
            EXPECT_STRNE(error.what(), "");
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(downloads().isEmpty()) << downloads().join(", ").toStdString();
    }
    _server->set_fault(Endpoint::Payload, Fault::NotFound);
    // A 404 surfaces as HttpError whose text is the bare status line, without the prefix that
    // update checks add.
    EXPECT_EQ(test::text_of<HttpError>([&] { download(url(), _dest, {}, 1, _digest); }), "404 Not Found");
}

// A host that sends more than the update declared is cut off at the declared size, whether it
// announced its length or not, long before the digest could be checked; nothing stays on disk.
TEST_F(UpdateDownloadTest, APayloadLargerThanDeclaredIsRefusedAsItArrives)
{
    // Two blocks, 131072 bytes, below the 197608 served, so the third block would cross the limit.
    const qint64 declared = 2 * 65536;
    for (const Fault fault : {Fault::None, Fault::NoLength}) {
        SCOPED_TRACE(fault == Fault::None ? "announced length" : "no announced length");
        _server->set_fault(Endpoint::Payload, fault);
        qint64 most_written = 0;
        // Keeps the largest progress value so the test can show no report ever went past the
        // limit.
        const auto progress = [&](qint64 done, qint64) { most_written = std::max(most_written, done); };
        EXPECT_EQ(test::message_of<DownloadError>(
                      [&] { download(url(), _dest, progress, 10, _digest, {}, declared); }),
                  QStringLiteral("файл больше допустимых %1 байт").arg(declared));
        EXPECT_LE(most_written, declared);
        EXPECT_TRUE(downloads().isEmpty()) << downloads().join(", ").toStdString();
    }
    // The same payload within its declared size arrives whole, also without an announced length.
    download(url(), _dest, {}, 10, _digest, {}, PAYLOAD_BYTES);
    QFile file(_dest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), payload_bytes());

    // What the sources declare bounds the download, never beyond the updater's own limit.
    Update update;
    // An Update whose size was never set is bounded only by the updater-wide maximum.
    EXPECT_EQ(payload_size_limit(update), UPDATE_MAX_PAYLOAD_BYTES);
    update.size = PAYLOAD_BYTES;
    EXPECT_EQ(payload_size_limit(update), PAYLOAD_BYTES);
    // A declared size above the updater's maximum is clamped to that maximum.
    update.size = UPDATE_MAX_PAYLOAD_BYTES * 4;
    EXPECT_EQ(payload_size_limit(update), UPDATE_MAX_PAYLOAD_BYTES);
}

TEST_F(UpdateDownloadTest, PrivateFoldersAreUnpredictableAndOwnerOnly)
{
    const QString first = make_private_dir("tavelo-download-");
    const QString second = make_private_dir("tavelo-download-");
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("tavelo-download-"));
    // The folders are created directly in the system temp directory, outside the fixture folder,
    // so they are removed by hand below.
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir::temp().absolutePath());
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
    // Permission bits 0700: read, write and search for the owner only, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QDir(first).removeRecursively();
    QDir(second).removeRecursively();
}

} // namespace
} // namespace tavelo
