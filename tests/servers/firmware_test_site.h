#pragma once

#include "servers/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpSocket;

namespace tavelo::test {

// A loopback stand-in for the MicroPython download site: board pages and image files at fixed paths,
// over HTTPS (with a TestCa's configuration) or plain HTTP (a school's mirror). Each reply can be
// whole, without Content-Length, shorter than it announces, stalled halfway or cut halfway; every
// other path answers 404. A LoopbackServer underneath: it serves from a thread of its own.
class FirmwareTestSite
{
public:
    enum class Shape {
        WHOLE,     // Content-Length and the whole body
        NO_LENGTH, // no Content-Length; the end of the connection ends the body
        SHORT,     // announces more bytes than it sends, then closes
        STALL,     // sends half of the body, then nothing until the site goes away
        CUT,       // sends half of the body, then drops the connection
    };

    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray content_type = "application/octet-stream";
        QByteArray body;
        Shape shape = Shape::WHOLE;
    };

    // No tls: plain HTTP.
    explicit FirmwareTestSite(std::optional<QSslConfiguration> tls = std::nullopt);
    FirmwareTestSite(const FirmwareTestSite&) = delete;
    FirmwareTestSite& operator=(const FirmwareTestSite&) = delete;

    bool listen();
    // "https://127.0.0.1:<port>" (or http), no trailing slash: what the catalogue takes as its site.
    QString site() const;

    void set(const QString& path, Reply reply)
    {
        const auto lock = _server.hold();
        _replies.insert(path, std::move(reply));
    }
    // An HTML board page at "/download/<board>/" linking each href.
    void set_board_page(const QString& board, const QStringList& hrefs);
    // An image at "/resources/firmware/<name>" holding `body`.
    QString set_image(const QString& name, const QByteArray& body, Shape shape = Shape::WHOLE);
    // `body` for every other path that ends in ".bin": links whose path a client may have rewritten
    // on the way (dot segments removed, characters escaped) still reach an image.
    void set_any_image(const QByteArray& body)
    {
        const auto lock = _server.hold();
        _any_image = body;
    }

    // Drops every connection held open by a STALL reply, so a waiting client fails at once; from
    // now on those paths answer CUT.
    void cut_stalled();

    // The request line ("GET /x HTTP/1.1") and User-Agent of every request, in order.
    QList<QByteArray> request_lines() const { return _server.request_lines(); }
    QList<QByteArray> user_agents() const
    {
        const auto lock = _server.hold();
        return _user_agents;
    }

private:
    void _answer(const TestRequest& request, QTcpSocket* socket);

    QHash<QString, Reply> _replies;
    std::optional<QByteArray> _any_image;
    QList<QByteArray> _user_agents;
    QList<QPointer<QTcpSocket>> _stalled;
    LoopbackServer _server;
};

} // namespace tavelo::test
