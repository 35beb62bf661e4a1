// Update discovery against the loopback update server and releases feed.
#include "core/net/endpoints.h"
#include "core/update/update_check.h"
#include "core/update/update_error.h"
#include "core/update/update_platform.h"

#include "support/error_message.h"
#include "support/update_fixture.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::UpdateServer;
using Endpoint = UpdateServer::Endpoint;
using Fault = UpdateServer::Fault;

// Exercises update discovery through check, check_server and check_github against the fixture's
// loopback server, which records every request so tests can assert on query items, paths and
// headers. SetUp serves a Linux and a Windows payload and clears the releases-API variable, so
// only tests that call use_feed send feed lookups to the loopback server. Calls such as offer,
// release, set_fault and set_manifest_body shape what the next check sees. The request log and
// per-endpoint counts then show which source was asked.
constexpr int QUICK_TIMEOUT_S = 2;
// The asset the checks are expected to pick on this platform; its served digest is kept in
// _digest.
const QString LINUX_ASSET = QStringLiteral("tavelo-studio-0.2.8-linux.tar.gz");
const QString WINDOWS_ASSET = QStringLiteral("tavelo-studio-0.2.8-windows.zip");

class UpdateCheckTest : public test::UpdateServerTest
{
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        // serve_bytes returns the digest of the served bytes; only the Linux one is kept because
        // every test expects the Linux asset to be chosen.
        _digest = serve_bytes(LINUX_ASSET, "linux payload");
        serve_bytes(WINDOWS_ASSET, "windows payload");
        // Cleared in both SetUp and TearDown so neither an earlier test nor the surrounding
        // environment can redirect the feed.
        qunsetenv(RELEASES_API_ENV);
    }
    void TearDown() override { qunsetenv(RELEASES_API_ENV); }

    // Overrides the releases API base with the loopback server's, so feed lookups are answered and
    // logged by the fixture.
    void use_feed() { qputenv(RELEASES_API_ENV, _server->releases_api().toUtf8()); }

    QString _digest;
};

TEST_F(UpdateCheckTest, ServerIsAskedWithTheQueryParametersAndOffersItsBuild)
{
    _server->offer("0.2.8", LINUX_ASSET, "notes");
    // With an empty first argument and a manifest base given, only the update server is asked.
    const std::optional<Update> update =
        check("", _server->manifest_base().toString(), "", "beta", QUICK_TIMEOUT_S);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "0.2.8");
    EXPECT_EQ(update->asset_name, LINUX_ASSET);
    EXPECT_EQ(update->asset_url, _server->payload_url(LINUX_ASSET).toString());
    EXPECT_EQ(update->sha256, _digest);
    // sizeof on a string literal counts its terminating NUL: 14 - 1 = 13 bytes, the length
    // actually served.
    EXPECT_EQ(update->size, qint64(sizeof("linux payload") - 1));

    ASSERT_EQ(_server->requests().size(), 1);
    const test::TestRequest& request = _server->requests().front();
    EXPECT_EQ(request.query_item("product"), "tavelo-studio");
    EXPECT_EQ(request.query_item("channel"), "beta");
    EXPECT_EQ(request.query_item("os"), "linux");
    // Compared with server_arch() rather than a literal, so the test holds on any machine.
    EXPECT_EQ(request.query_item("arch"), server_arch());
    EXPECT_EQ(request.query_item("from"), "0.2.7");
    EXPECT_EQ(request.header("User-Agent"), "Tavelo Studio updater");
}

TEST_F(UpdateCheckTest, StaticManifestGetsNoQueryAndAnEmptyVersionIsNoUpdate)
{
    // An offer with an empty version means the server has nothing newer, which check_server
    // reports as no update.
    _server->offer("", {});
    EXPECT_FALSE(check_server(_server->static_manifest().toString(), "tavelo-studio", "", QUICK_TIMEOUT_S));
    ASSERT_EQ(_server->requests().size(), 1);
    // Unlike manifest_base, a static manifest URL is fetched as is, with no query string.
    EXPECT_TRUE(_server->requests().front().query.isEmpty());
}

TEST_F(UpdateCheckTest, ServerFailuresAreTheChecksFailure)
{
    const QString base = _server->manifest_base().toString();
    _server->set_fault(Endpoint::Manifest, Fault::NotFound);
    // A 404 from the server becomes an UpdateError carrying the status line.
    EXPECT_EQ(test::message_of<UpdateError>([&] { check("owner/repo", base, "", "", QUICK_TIMEOUT_S); }),
              "Проверка обновлений не удалась: 404 Not Found");
    // The feed is no fallback for a failing server.
    EXPECT_EQ(_server->count(Endpoint::Release), 0);

    _server->set_fault(Endpoint::Manifest, Fault::None);
    // Truncated JSON fails to parse, which is an error rather than a plain "no update".
    _server->set_manifest_body("{\"version\": ");
    EXPECT_TRUE(test::message_of<UpdateError>([&] {
                    check_server(base, "tavelo-studio", "", QUICK_TIMEOUT_S);
                }).startsWith("Проверка обновлений не удалась: "));

    // Well-formed JSON that is an array, not an object, is read as no update instead of as an
    // error.
    _server->set_manifest_body("[\"0.2.8\"]");
    EXPECT_FALSE(check_server(base, "tavelo-studio", "", QUICK_TIMEOUT_S));

    _server->set_manifest_body({});
    // With a one-second timeout, a server that never answers makes the check fail instead of hang.
    _server->set_fault(Endpoint::Manifest, Fault::Stall);
    EXPECT_TRUE(test::message_of<UpdateError>([&] {
                    check_server(base, "tavelo-studio", "", 1);
                }).startsWith("Проверка обновлений не удалась: "));
}

TEST_F(UpdateCheckTest, FeedIsAskedOnlyWithoutServerAndOnlyDigestedAssetsCount)
{
    use_feed();
    // The Windows asset is listed first, so picking the Linux one shows the choice goes by
    // platform, not order; the true argument publishes digests.
    _server->release("v0.2.8", {WINDOWS_ASSET, LINUX_ASSET}, true, "body");
    // A server base made only of spaces counts as none, so the feed is asked instead.
    const std::optional<Update> update = check("tavelo-edu/tavelo-studio", "  ", "", "", QUICK_TIMEOUT_S);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "0.2.8");
    EXPECT_EQ(update->asset_name, LINUX_ASSET);
    EXPECT_EQ(update->sha256, _digest);
    EXPECT_EQ(update->notes, "body");
    EXPECT_EQ(update->size, qint64(sizeof("linux payload") - 1));
    ASSERT_EQ(_server->requests().size(), 1);
    // The loopback API base ends in /releases, followed by the repos/owner/name/releases/latest
    // path of the feed.
    EXPECT_EQ(_server->requests().front().path, "/releases/repos/tavelo-edu/tavelo-studio/releases/latest");
    EXPECT_EQ(_server->requests().front().header("Accept"), "application/vnd.github+json");

    // Without a published digest the same release is no update.
    _server->release("v0.2.8", {LINUX_ASSET}, false);
    EXPECT_FALSE(check("tavelo-edu/tavelo-studio", "", "", "", QUICK_TIMEOUT_S));

    // A repository that has no release yet answers 404.
    _server->release({}, {}, false);
    EXPECT_EQ(test::message_of<UpdateError>([&] { check_github("tavelo-edu/none", QUICK_TIMEOUT_S); }),
              "Проверка обновлений не удалась: 404 Not Found");
}

TEST_F(UpdateCheckTest, NothingConfiguredAsksNobody)
{
    use_feed();
    // With neither a repository nor a server base there is nothing to ask: no request is made and
    // there is no update.
    EXPECT_FALSE(check("", "", "", "", QUICK_TIMEOUT_S));
    EXPECT_TRUE(_server->requests().isEmpty());
}

TEST_F(UpdateCheckTest, ReleasesApiDefaultsToThePublicOneUnlessOverridden)
{
    // An empty override counts as unset and falls back to the public API.
    qputenv(RELEASES_API_ENV, "");
    EXPECT_EQ(releases_api_base(), "https://api.github.com");
    use_feed();
    EXPECT_EQ(releases_api_base(), _server->releases_api());
}

} // namespace
} // namespace tavelo
