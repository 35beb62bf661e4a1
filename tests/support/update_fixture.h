#pragma once

#include "servers/test_ca.h"
#include "servers/update_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tavelo::test {

// A loopback update server trusted by the process (as the start-up's CA setup would make it), and a
// private folder for payloads and downloads.
class UpdateServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Writes `bytes` as a payload file and serves it under `name`; returns its SHA-256.
    QString serve_bytes(const QString& name, const QByteArray& bytes);
    QString serve_file(const QString& name, const QString& path) { return _server->add_payload(name, path); }

    static inline TestCa* _ca = nullptr;
    std::unique_ptr<UpdateServer> _server;
    QTemporaryDir _dir;
};

} // namespace tavelo::test
