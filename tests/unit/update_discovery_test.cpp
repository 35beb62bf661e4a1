// Reading the update sources' answers: versions, the manifest address, the manifest and the releases
// feed's latest release. The running version is the build's (the test main sets no other).
#include "core/update/update_manifest.h"
#include "core/update/update_platform.h"
#include "core/update/update_version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

// A lowercase 64-character hex digest used wherever a valid SHA-256 value is needed. The manifest
// test feeds the same value in upper case and expects this form back.
constexpr const char* DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Returns an empty object when the text is not a JSON object, since QJsonDocument::fromJson then
// yields a null document.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(UpdateVersion, ParsesEveryRunOfDigits)
{
    // Each run of digits becomes one number: "0.2.8-rc1" gives 0, 2, 8 and the 1 of rc1. A string
    // with no digits gives the single number 0.
    EXPECT_EQ(parse_version("v1.2.3"), (VersionNumbers{1, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3"), (VersionNumbers{1, 2, 3}));
    EXPECT_EQ(parse_version("0.2.8-rc1"), (VersionNumbers{0, 2, 8, 1}));
    EXPECT_EQ(parse_version("release"), (VersionNumbers{0}));
    EXPECT_EQ(parse_version(""), (VersionNumbers{0}));
}

TEST(UpdateVersion, OnlyStrictlyNewerVersionsAreUpdates)
{
    // Every expectation below is relative to the build's version 0.2.7.
    ASSERT_EQ(running_version(), QStringLiteral("0.2.7"));
    const struct
    {
        const char* candidate;
        bool newer;
    } cases[] = {{"0.2.7", false}, {"0.2.7.0", true}, {"v0.2.8", true}, {"0.2.6.9", false},
                 {"0.2", false},   {"0.10.0", true},  {"1", true},      {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_than_running(QString::fromUtf8(c.candidate)), c.newer) << c.candidate;
    }
    // The same rule directly: 1.2 is less than 1.2.0, although the extra part is zero.
    EXPECT_LT(compare_versions(parse_version("1.2"), parse_version("1.2.0")), 0);
}

TEST(UpdatePlatform, ArchitectureNamesForTheServer)
{
    const struct
    {
        const char* machine;
        const char* expected;
    } cases[] = {{"x86_64", "amd64"}, {"AMD64", "amd64"},     {"x64", "amd64"}, {"aarch64", "arm64"},
                 {"ARM64", "arm64"},  {"riscv64", "riscv64"}, {"", "amd64"}};
    // AMD64 and ARM64 show that letter case does not matter. x64 also gives amd64, riscv64 passes
    // through unchanged, and an empty name falls back to amd64.
    for (const auto& c : cases) {
        EXPECT_EQ(server_arch_for(QString::fromUtf8(c.machine)), QString::fromUtf8(c.expected)) << c.machine;
    }
    EXPECT_EQ(server_os(), QStringLiteral("linux"));
    EXPECT_EQ(_os_key(), QStringLiteral("linux"));
}

TEST(UpdatePlatform, DevelopmentBuildDoesNotReplaceItself)
{
    EXPECT_FALSE(is_supported());
}

TEST(ManifestUrl, QueryFollowsTheBase)
{
    // The query carries product, channel, os, arch and the running version as from. arch is
    // whatever server_arch returns on the machine running the test.
    const QString query =
        QStringLiteral("product=tavelo-studio&channel=stable&os=linux&arch=%1&from=0.2.7").arg(server_arch());
    EXPECT_EQ(manifest_url("https://u.example/api/v1/manifest"),
              "https://u.example/api/v1/manifest?" + query);
    // Surrounding spaces are trimmed, and a base that already has a query gets the parameters
    // after & instead of ?.
    EXPECT_EQ(manifest_url("  https://u.example/m?key=1 "), "https://u.example/m?key=1&" + query);
    EXPECT_EQ(manifest_url("https://u.example/m", "tavelo-studio", "stable"), "https://u.example/m?" + query);
    // A static manifest file gets no query, whatever the letter case of its extension.
    EXPECT_EQ(manifest_url("https://u.example/stable/Manifest.JSON"),
              "https://u.example/stable/Manifest.JSON");
    // A blank base yields a null QString, not a URL holding only the query.
    EXPECT_EQ(manifest_url("   "), QString());
    // A channel cannot smuggle in parameters of its own.
    EXPECT_TRUE(manifest_url("https://u.example/m", "tavelo-studio", "beta&os=windows")
                    .contains("channel=beta%26os%3Dwindows&os=linux"));
}

TEST(ParseManifest, OffersANewerBuildWithItsFileNameAndDigest)
{
    // asset_name is the URL's last path segment with %20 decoded to a space. The upper-case digest
    // comes back lower-case, equal to DIGEST.
    const std::optional<Update> update = parse_manifest(json(R"({"version": "0.2.8",
        "url": "https://cdn.example/builds/tavelo%20studio-0.2.8-linux.tar.gz",
        "sha256": "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", "notes": "fixes"})"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "0.2.8");
    EXPECT_EQ(update->asset_name, "tavelo studio-0.2.8-linux.tar.gz");
    EXPECT_EQ(update->sha256, DIGEST);
    EXPECT_EQ(update->notes, "fixes");
}

// The declared size bounds the download; anything but a whole non-negative number declares nothing.
TEST(ParseManifest, DeclaredSizeIsAWholeNumberOfBytes)
{
    const struct
    {
        QJsonValue size;
        qint64 expected;
    } cases[] = {{QJsonValue(123456), 123456}, {QJsonValue(0), 0},
                 {QJsonValue(), -1},           {QJsonValue("123456"), -1},
                 {QJsonValue(-5), -1},         {QJsonValue(1.5), -1},
                 {QJsonValue(1e300), -1},      {QJsonValue(QJsonValue::Undefined), -1}};
    // Apart from size, every case is a valid update. -1 is what an absent or unusable size gives:
    // a string, a negative, 1.5, or 1e300, which no qint64 holds.
    for (const auto& c : cases) {
        QJsonObject data{{"version", "0.2.8"}, {"url", "https://cdn.example/a.tar.gz"}, {"sha256", DIGEST}};
        // QJsonValue::Undefined marks the case where size is left out entirely, unlike
        // QJsonValue(), which inserts a JSON null.
        if (!c.size.isUndefined()) {
            data.insert("size", c.size);
        }
        const std::optional<Update> update = parse_manifest(data);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->size, c.expected) << QJsonDocument(data).toJson().toStdString();
    }
}

TEST(ParseManifest, NameFallsBackToProductAndVersion)
{
    const QString digest = QString::fromUtf8(DIGEST);
    // A URL ending in a slash, one whose last segment decodes to "..", and one with no path all
    // leave no usable file name, so the name is built from product and version.
    for (const char* url :
         {"https://cdn.example/builds/", "https://cdn.example/x/%2E%2E", "https://cdn.example"}) {
        QJsonObject data{{"version", "0.2.8"}, {"url", url}, {"sha256", digest}};
        const std::optional<Update> update = parse_manifest(data);
        ASSERT_TRUE(update) << url;
        EXPECT_EQ(update->asset_name, "tavelo-studio-0.2.8") << url;
        EXPECT_EQ(update->notes, "");
    }
    // An encoded slash cannot make the name a path.
    QJsonObject data{
        {"version", "0.2.8"}, {"url", "https://cdn.example/a%2F..%2Fevil.tar.gz"}, {"sha256", digest}};
    // The last segment decodes to "a/../evil.tar.gz", and only the part after its last slash,
    // evil.tar.gz, is kept.
    EXPECT_EQ(parse_manifest(data)->asset_name, "evil.tar.gz");
}

TEST(ParseManifest, NoUpdateWithoutVersionUrlDigestOrNewerVersion)
{
    // In order: empty version and URL, no digest, no URL, a version equal to the running one, a
    // digest that is not hex, and a version given as a number rather than a string.
    const char* cases[] = {
        R"({"version": "", "url": ""})",
        R"({"version": "0.2.8", "url": "https://cdn.example/a.tar.gz"})",
        R"({"version": "0.2.8", "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
        R"({"version": "0.2.7", "url": "https://cdn.example/a.tar.gz",
            "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
        R"({"version": "0.2.8", "url": "https://cdn.example/a.tar.gz", "sha256": "not-a-digest"})",
        R"({"version": 28, "url": "https://cdn.example/a.tar.gz",
            "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_manifest(json(text))) << text;
    }
}

// Builds a release-feed object with a Linux and a Windows asset of 4242 bytes each. with_digest
// chooses between a "sha256:" digest and a JSON null, and the body is always null.
QJsonObject release(const char* tag, bool with_digest)
{
    QJsonArray assets;
    for (const char* name : {"tavelo-studio-1.0.0-linux.tar.gz", "tavelo-studio-1.0.0-windows.zip"}) {
        QJsonObject asset{{"name", name},
                          {"browser_download_url", QStringLiteral("https://gh.example/d/") + name},
                          {"size", 4242}};
        asset.insert("digest", with_digest ? QJsonValue(QStringLiteral("sha256:") + DIGEST) : QJsonValue());
        assets.append(asset);
    }
    return QJsonObject{{"tag_name", tag}, {"body", QJsonValue()}, {"assets", assets}};
}

TEST(ParseRelease, PicksThePlatformsAssetAndItsDigest)
{
    // The tag "vv1.0.0" still gives version 1.0.0. The null body gives empty notes, and the digest
    // loses its "sha256:" prefix.
    const std::optional<Update> linux_update = parse_release(release("vv1.0.0", true), "linux");
    ASSERT_TRUE(linux_update);
    EXPECT_EQ(linux_update->version, "1.0.0");
    EXPECT_EQ(linux_update->asset_name, "tavelo-studio-1.0.0-linux.tar.gz");
    EXPECT_EQ(linux_update->asset_url, "https://gh.example/d/tavelo-studio-1.0.0-linux.tar.gz");
    EXPECT_EQ(linux_update->sha256, DIGEST);
    EXPECT_EQ(linux_update->notes, "");
    EXPECT_EQ(linux_update->size, 4242);

    // The key "win" picks the asset whose name holds "windows", while "mac" matches neither asset.
    const std::optional<Update> windows_update = parse_release(release("v1.0.0", true), "win");
    ASSERT_TRUE(windows_update);
    EXPECT_EQ(windows_update->asset_name, "tavelo-studio-1.0.0-windows.zip");

    EXPECT_FALSE(parse_release(release("v1.0.0", true), "mac"));
}

TEST(ParseRelease, NoUpdateWithoutDigestOrNewerTag)
{
    // Nothing could verify a payload whose digest is not published, so it is not offered.
    EXPECT_FALSE(parse_release(release("v1.0.0", false), "linux"));
    // Tag v0.2.7 equals the running version, so it is not newer. An object with no tag and no
    // assets gives nothing either.
    EXPECT_FALSE(parse_release(release("v0.2.7", true), "linux"));
    EXPECT_FALSE(parse_release(json(R"({"assets": []})"), "linux"));

    // Only the Linux asset's digest is changed to md5, so the Linux lookup fails even though the
    // Windows asset still carries sha256.
    QJsonObject other_digest = release("v1.0.0", true);
    QJsonArray assets = other_digest["assets"].toArray();
    QJsonObject first = assets[0].toObject();
    first["digest"] = QStringLiteral("md5:0123456789abcdef0123456789abcdef");
    assets[0] = first;
    other_digest["assets"] = assets;
    EXPECT_FALSE(parse_release(other_digest, "linux"));
}

TEST(ParseRelease, PickAssetTakesTheFirstMatch)
{
    const QJsonArray assets = json(R"({"a": [{"name": "x-linux.tar.gz.sig"}, {"name": "a-linux.tar.gz"},
                                            {"name": "b-linux.tar.gz"}]})")["a"]
                                  .toArray();
    // The .sig file is passed over although it comes first, and of the two Linux archives the
    // first in the array wins.
    const std::optional<QJsonObject> picked = pick_asset(assets, "linux");
    ASSERT_TRUE(picked);
    EXPECT_EQ((*picked)["name"].toString(), "a-linux.tar.gz");
    EXPECT_FALSE(pick_asset(assets, "win"));
}

} // namespace
} // namespace tavelo
