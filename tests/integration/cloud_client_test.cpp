// The portal's cloud client through the real HTTPS client against the loopback test portal: listing
// and profile shapes, every edit, chunked uploads, downloads that never spoil an existing file, and the
// failures a real server produces.
#include "core/cloud/cloud_error.h"
#include "core/cloud/cloud_urls.h"
#include "core/cloud/tavelo_cloud_client.h"
#include "core/net/endpoints.h"

#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/error_message.h"
#include "support/trusted_test_ca.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::TestPortal;
using Fault = TestPortal::Fault;

using test::random_bytes;

// Each test gets a fresh portal and a fresh temporary folder, so recorded requests, faults and
// files never carry over from one test to the next.
class CloudClientTest : public ::testing::Test
{
protected:
    // Runs once for the suite; if the shared test certificate authority could not be built, every
    // test stops here with its error text instead of failing later on a TLS handshake.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test::trusted_test_ca().ok()) << test::trusted_test_ca().error().toStdString();
    }
    void SetUp() override
    {
        // The portal serves HTTPS with the test authority's server configuration, which the client
        // accepts because that authority is trusted for the process.
        _portal = std::make_unique<TestPortal>(test::trusted_test_ca().server_configuration());
        ASSERT_TRUE(_portal->start());
        ASSERT_TRUE(_dir.isValid());
    }

    // Both base addresses get extra trailing slashes on purpose: the cdn_url check below expects
    // the bare portal address back, so the client must drop them.
    TaveloCloudClient client(const QString& token, int timeout_s = 10) const
    {
        return TaveloCloudClient(_portal->api_url() + "/", _portal->cdn_url() + "//", token, timeout_s);
    }
    TaveloCloudClient signed_in(int timeout_s = 10) const { return client(_portal->token(), timeout_s); }

    // EXPECT rather than ASSERT because the helper returns a value; the QFile closes and flushes
    // when it goes out of scope on return, so the file is complete before a caller reads it. A
    // second call with the same name overwrites the file.
    QString write_file(const QString& name, const QByteArray& content) const
    {
        QFile file(_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Held by pointer so it is built in SetUp, after the suite has checked the certificate
    // authority.
    std::unique_ptr<TestPortal> _portal;
    QTemporaryDir _dir;
};

TEST_F(CloudClientTest, RowsOfEveryShapeBecomeItems)
{
    // The three rows use different keys and value types: "hash"/"name" with string numbers, a
    // numeric id with parent 0 and an empty name, and typed values with string flags, so each
    // spelling the parser accepts is covered.
    _portal->set_raw_rows(QJsonArray{
        QJsonObject{{"hash", "h1"}, {"name", "notes.txt"}, {"is_folder", "0"}, {"filesize", "12"}},
        QJsonObject{{"file_id", 77}, {"is_folder", 1}, {"parent_id", 0}, {"filename", ""}},
        QJsonObject{{"file_id", "x"},
                    {"filename", "b.py"},
                    {"datetime", "2026-02-01 10:00:00"},
                    {"filetype", "text/x-python"},
                    {"filesize", 2048},
                    {"is_folder", "1"},
                    {"parent_id", "p"}},
    });
    const QList<CloudItem> items = signed_in().list_items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].file_id, "h1");
    EXPECT_EQ(items[0].filename, "notes.txt");
    EXPECT_EQ(items[0].filesize, 12);
    EXPECT_FALSE(items[0].is_folder);
    EXPECT_TRUE(items[0].parent_id.isEmpty());
    // A numeric id arrives as the decimal string, 77 becoming "77".
    EXPECT_EQ(items[1].file_id, "77");
    EXPECT_EQ(items[1].filename, QString()); // the panel words a missing name
    EXPECT_TRUE(items[1].is_folder);
    EXPECT_TRUE(items[1].parent_id.isEmpty()); // zero counts as absent: the root
    EXPECT_EQ(items[2].datetime, "2026-02-01 10:00:00");
    EXPECT_EQ(items[2].filetype, "text/x-python");
    EXPECT_EQ(items[2].filesize, 2048);
    EXPECT_TRUE(items[2].is_folder);
    EXPECT_EQ(items[2].parent_id, "p");
    // The headers are checked on the request the portal recorded, not on what the client meant to
    // send.
    const auto request = _portal->seen(QStringLiteral("/edu/cloud/getItems")).last().request;
    EXPECT_EQ(request.header("User-Agent"), "Tavelo Studio");
    EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(CloudClientTest, ProfileAvatarAndDownloadAddresses)
{
    // The last name is padded with spaces and the first name is empty, so the expected "Петров"
    // shows that parts are trimmed and an empty part adds no separator; the numeric id 90210 comes
    // back as the string "90210".
    _portal->set_profile(QJsonObject{{"lastname", " Петров "},
                                     {"firstname", ""},
                                     {"email", "p@x.ru"},
                                     {"avatar", "a/1.png"},
                                     {"id", 90210}});
    const CloudProfile me = signed_in().get_me();
    EXPECT_EQ(me.name, QStringLiteral("Петров"));
    EXPECT_EQ(me.email, "p@x.ru");
    EXPECT_EQ(me.avatar, "a/1.png");
    EXPECT_EQ(me.user_id, "90210");

    const TaveloCloudClient cloud = signed_in();
    const QString cdn = _portal->cdn_url();
    EXPECT_EQ(cloud.cdn_url(), cdn);
    // A blank avatar gives no address; an absolute one is kept; a relative one is trimmed and
    // joined to the CDN under "/view/".
    EXPECT_EQ(cloud.avatar_url("   "), QString());
    EXPECT_EQ(cloud.avatar_url("https://img.example/a.png"), "https://img.example/a.png");
    EXPECT_EQ(cloud.avatar_url(" a/1.png "), cdn + "/view/a/1.png");
    // Space and the Cyrillic letter are percent-encoded as UTF-8 ("ц" becomes %D1%86), while '/'
    // and '~' stay as they are.
    EXPECT_EQ(cloud.download_url(QStringLiteral("a b/ц~.x")), cdn + "/get?id=a%20b/%D1%86~.x");
    // A default-constructed client falls back to the built-in API address.
    EXPECT_EQ(TaveloCloudClient().api_url(), QString::fromLatin1(DEFAULT_API_URL));
}

TEST_F(CloudClientTest, TheEnvironmentOverridesTheCloudAddressesWhenNotEmpty)
{
    // An empty variable counts as unset, so the CDN address stays at its default while the API
    // address takes the override.
    qputenv(API_URL_ENV, "https://staging.example/api");
    qputenv(CDN_URL_ENV, "");
    EXPECT_EQ(cloud_api_url(), "https://staging.example/api");
    EXPECT_EQ(cloud_cdn_url(), QString::fromLatin1(DEFAULT_CDN_URL));
    // The environment is shared by the whole process, so both variables are removed before the
    // final check and before any later test runs.
    qunsetenv(API_URL_ENV);
    qunsetenv(CDN_URL_ENV);
    EXPECT_EQ(cloud_api_url(), QString::fromLatin1(DEFAULT_API_URL));
}

TEST_F(CloudClientTest, FailuresKeepTheirKindAndNeverShowTheToken)
{
    // With exact set the message must match; otherwise it must start with the prefix and carry
    // further text after it, such as a parser's detail.
    struct Case
    {
        const char* what;
        Fault fault;
        QString expected_prefix;
        bool exact;
    };
    const Case cases[] = {
        {"401 is a network error, not an auth error", Fault::Unauthorized401,
         "Сетевая ошибка: 401 Unauthorized", true},
        {"500", Fault::ServerError500, "Сетевая ошибка: 500 Internal Server Error", true},
        {"invalid JSON", Fault::InvalidJson, "Некорректный ответ сервера: ", false},
        {"JSON that is no object", Fault::JsonArray,
         "Некорректный ответ сервера: ответ не является объектом JSON", true},
        {"stall mid-body", Fault::StallMidBody, "Сетевая ошибка: истекло время ожидания ответа", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared first so that only this case's fault is active.
        _portal->clear_faults();
        _portal->set_fault(QStringLiteral("/edu/cloud/getItems"), c.fault);
        try {
            // Only the stall case uses a 2-second timeout, which keeps the wait short; the others
            // would fail fast anyway.
            signed_in(c.fault == Fault::StallMidBody ? 2 : 10).list_items();
            ADD_FAILURE() << "no exception";
        } catch (const AuthError& error) {
            ADD_FAILURE() << "an auth error: " << error.what();
        } catch (const CloudError& error) {
            // The message is translated before comparing, and the expected strings are the Russian
            // wording.
            const QString text = tr(error.message());
            EXPECT_TRUE(c.exact
                            ? text == c.expected_prefix
                            : text.startsWith(c.expected_prefix) && text.size() > c.expected_prefix.size())
                << text.toStdString();
            // Whatever the failure, the bearer token must not appear in the text shown to the
            // user.
            EXPECT_FALSE(text.contains(_portal->token()));
        }
    }
    _portal->clear_faults();

    // The request count taken here proves that an empty token fails before anything is sent.
    const int before = _portal->seen().size();
    EXPECT_EQ(test::message_of<AuthError>([&] { client({}).get_me(); }),
              QStringLiteral("Не выполнен вход в Tavelo"));
    EXPECT_EQ(test::message_of<AuthError>([&] { client({}).list_items(); }),
              QStringLiteral("Не выполнен вход в Tavelo"));
    EXPECT_EQ(test::message_of<AuthError>([&] { client({}).upload(write_file("a", "a")); }),
              QStringLiteral("Не выполнен вход в Tavelo"));
    EXPECT_EQ(_portal->seen().size(), before);

    // A refused token: the profile call says so as an auth error, the others as cloud errors.
    EXPECT_EQ(test::message_of<AuthError>([&] { client("wrong").get_me(); }),
              QStringLiteral("Требуется вход"));
    EXPECT_EQ(test::message_of<CloudError>([&] { client("wrong").create_folder("x"); }),
              QStringLiteral("Требуется вход"));
}

TEST_F(CloudClientTest, EditsReachThePortalAndShowInTheListing)
{
    const TaveloCloudClient cloud = signed_in();
    // Creating a folder returns its new id, which the later calls use as a parent.
    const QString folder = cloud.create_folder(QStringLiteral("Проекты"));
    ASSERT_FALSE(folder.isEmpty());
    // Non-ASCII travels as \u escapes.
    EXPECT_TRUE(
        _portal->seen(QStringLiteral("/edu/cloud/editItems")).last().request.body.contains("\\u041f"));
    // A second argument places the new folder inside the first one.
    const QString inner = cloud.create_folder(QStringLiteral("inner"), folder);
    _portal->add_file("f1", "main.py", "print(1)\n", inner);

    cloud.rename(inner, QStringLiteral("renamed"));
    cloud.move("f1", folder);
    // The three rows are the outer folder, the renamed inner folder and the moved file, with both
    // of the latter now directly under the outer folder.
    QList<CloudItem> items = cloud.list_items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].filename, "renamed");
    EXPECT_EQ(items[1].parent_id, folder);
    EXPECT_TRUE(items[1].is_folder);
    EXPECT_EQ(items[2].parent_id, folder);

    // An empty parent id moves the folder to the root.
    cloud.move(inner, QString());
    cloud.delete_item(folder); // with its file
    items = cloud.list_items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].file_id, inner);
    EXPECT_TRUE(items[0].parent_id.isEmpty());
    // The deleted folder's file is gone from storage too, so its content reads back empty.
    EXPECT_EQ(_portal->content("f1"), QByteArray());

    // An unknown id yields the portal's own message, unprefixed.
    EXPECT_EQ(test::message_of<CloudError>([&] { cloud.delete_item("nothing"); }),
              QStringLiteral("Файл не найден"));
}

TEST_F(CloudClientTest, UploadsGoInChunksOfEightMebibytesAndRegisterOnce)
{
    const TaveloCloudClient cloud = signed_in();
    struct Case
    {
        qint64 size;
        QStringList ranges;
    };
    // The chunk is 8388608 bytes; Content-Range ends are inclusive, so a full chunk reads
    // 0-8388607 and one byte more needs a second request, 8388608-8388608.
    const qint64 chunk = TaveloCloudClient::UPLOAD_CHUNK_BYTES;
    const Case cases[] = {
        {0, {"bytes 0-0/0"}},
        {chunk, {"bytes 0-8388607/8388608"}},
        {chunk + 1, {"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const int before = _portal->seen(QStringLiteral("/edu/addFile")).size();
        // Random bytes make a wrong or reordered chunk show up in the stored content.
        const QByteArray content = random_bytes(c.size);
        QList<qint64> progress;
        const CloudItem item =
            cloud.upload(write_file("upload.bin", content), {}, QStringLiteral("данные %1.bin").arg(c.size),
                         [&](qint64 done, qint64 total) {
                             EXPECT_EQ(total, c.size);
                             progress.append(done);
                         });
        // Only this case's requests are taken, since earlier cases already hit the same path.
        const auto requests = _portal->seen(QStringLiteral("/edu/addFile")).mid(before);
        ASSERT_EQ(requests.size(), c.ranges.size());
        QSet<QByteArray> upload_ids;
        for (int i = 0; i < requests.size(); ++i) {
            const auto& request = requests[i].request;
            EXPECT_EQ(request.header("Content-Range"), c.ranges[i].toLatin1());
            EXPECT_EQ(request.header("Authorization"), "Bearer " + _portal->token().toUtf8());
            EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
            EXPECT_EQ(request.header("X-File-Name-Encoding"), "url");
            EXPECT_EQ(request.header("X-File-Name"),
                      "%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5%20" + QByteArray::number(c.size) + ".bin");
            upload_ids.insert(request.header("X-Upload-Id"));
        }
        // All chunks of one upload share a single 32-character upload id.
        ASSERT_EQ(upload_ids.size(), 1);
        EXPECT_EQ(upload_ids.begin()->size(), 32);
        // Progress reports always give the file's full size as the total and end at that size.
        EXPECT_EQ(progress.last(), c.size);
        EXPECT_EQ(item.filesize, c.size);
        EXPECT_EQ(item.filetype, "application/octet-stream");
        EXPECT_EQ(_portal->content(item.file_id), content);
        const QList<CloudItem> listed = cloud.list_items();
        ASSERT_FALSE(listed.isEmpty());
        // The uploaded file appears as the last row of the listing, with the id and name the
        // upload returned.
        EXPECT_EQ(listed.last().file_id, item.file_id);
        EXPECT_EQ(listed.last().filename, item.filename);
    }
}

TEST_F(CloudClientTest, UploadFailuresStopAndRegisterNothing)
{
    const TaveloCloudClient cloud = signed_in();
    // Ten bytes beyond one chunk give exactly two chunk requests.
    const QString path =
        write_file("two-chunks.bin", random_bytes(TaveloCloudClient::UPLOAD_CHUNK_BYTES + 10));
    struct Case
    {
        const char* what;
        Fault fault;
        // Requests to let through before the fault applies: 1 lets the first chunk pass so the
        // second fails.
        int skip;
        QString expected;
    };
    const Case cases[] = {
        {"no identifier in any reply", Fault::NoUploadId, 0, "Сервер не вернул идентификатор файла"},
        {"500 on the second chunk", Fault::ServerError500, 1, "Ошибка загрузки: 500 Internal Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _portal->clear_faults();
        _portal->set_fault(QStringLiteral("/edu/addFile"), c.fault, c.skip);
        // The editItems count before the upload shows that a failed upload registers nothing.
        const int edits = _portal->seen(QStringLiteral("/edu/cloud/editItems")).size();
        EXPECT_EQ(test::message_of<CloudError>([&] { cloud.upload(path); }), c.expected);
        EXPECT_EQ(_portal->seen(QStringLiteral("/edu/cloud/editItems")).size(), edits);
    }
    // A reply that is not JSON: the parser's own words, without a prefix.
    _portal->clear_faults();
    _portal->set_fault(QStringLiteral("/edu/addFile"), Fault::InvalidJson);
    // An unparsable reply surfaces the parser's message, not the "Ошибка загрузки" prefix.
    const QString text = test::message_of<CloudError>([&] { cloud.upload(path); });
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.startsWith(QStringLiteral("Ошибка загрузки")));
    // Nothing failed uploads left behind shows up in the listing.
    EXPECT_TRUE(cloud.list_items().isEmpty());
}

TEST_F(CloudClientTest, DownloadsReplaceTheTargetOnlyWhenWhole)
{
    // 300 KiB plus 3 bytes needs several reads and ends on a partial one.
    const QByteArray content = random_bytes(300 * 1024 + 3);
    _portal->add_file("blob-1", "big.bin", content);
    // The 2-second timeout keeps the stall case below short.
    const TaveloCloudClient cloud = signed_in(2);
    const QString target = write_file("target.bin", "old content");

    qint64 last_done = 0;
    // Progress must rise on every report and never jump by more than one read.
    cloud.download("blob-1", target, [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, content.size());
        EXPECT_GT(done, last_done);
        EXPECT_LE(done - last_done, TaveloCloudClient::DOWNLOAD_READ_BYTES);
        last_done = done;
    });
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    file.close();

    // The first download replaced the target, so the old content is written back before checking
    // that failures keep it.
    write_file("target.bin", "old content");
    EXPECT_EQ(test::message_of<CloudError>([&] { cloud.download("missing", target); }),
              QStringLiteral("Не удалось скачать файл: 404 Not Found"));
    // The stalled body hits the 2-second timeout after some bytes have arrived, yet the target
    // still holds its old content.
    _portal->set_fault(QStringLiteral("/get"), Fault::StallMidBody);
    EXPECT_EQ(test::message_of<CloudError>([&] { cloud.download("blob-1", target); }),
              QStringLiteral("Не удалось скачать файл: истекло время ожидания ответа"));
    // The file is reopened because it was closed after the first check.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old content");
    // Nothing else was left beside the target.
    EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files), QStringList{"target.bin"});
    // A folder that cannot take the file.
    EXPECT_TRUE(test::message_of<CloudError>([&] {
                    // A target inside missing folders fails with the download prefix.
                    cloud.download("blob-1", _dir.filePath("no/such/dir/x"));
                }).startsWith(QStringLiteral("Не удалось скачать файл: ")));
}

} // namespace
} // namespace tavelo
