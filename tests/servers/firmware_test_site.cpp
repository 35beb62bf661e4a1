/*
 * Serves canned replies by path for firmware-download tests: set and its helpers fill a
 * path-to-Reply table under the server's lock, and _answer, run on the server thread for each
 * request, looks the path up, falls back to the catch-all image for ".bin" paths, and otherwise
 * answers 404. The Reply's Shape decides the announced length, how much body is written and how
 * the connection ends. Sockets of STALL replies wait in _stalled until cut_stalled drops them.
 */
#include "servers/firmware_test_site.h"

#include <QTcpSocket>
#include <QUrl>

namespace tavelo::test {

// _server is declared last, so it is built after the tables the handler reads and destroyed first,
// stopping its thread before they go.
FirmwareTestSite::FirmwareTestSite(std::optional<QSslConfiguration> tls)
    : _server([this](const TestRequest& request, QTcpSocket* socket) { _answer(request, socket); },
              std::move(tls))
{}

bool FirmwareTestSite::listen()
{
    return _server.listen();
}

QString FirmwareTestSite::site() const
{
    // An empty path is asked for and every trailing slash removed, so callers append their own
    // "/download/..." paths.
    QString site = _server.url(QString()).toString();
    while (site.endsWith(u'/')) {
        site.chop(1);
    }
    return site;
}

void FirmwareTestSite::set_board_page(const QString& board, const QStringList& hrefs)
{
    QByteArray html = "<!DOCTYPE html>\n<html><body><h1>" + board.toUtf8() + "</h1>\n<ul>\n";
    for (const QString& href : hrefs) {
        // Link text is the last path segment: "/resources/firmware/a.bin" shows as "a.bin".
        html += "<li><a href=\"" + href.toUtf8() + "\">" + href.section(u'/', -1).toUtf8() + "</a></li>\n";
    }
    html += "</ul></body></html>\n";
    Reply reply;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = html;
    set(QStringLiteral("/download/%1/").arg(board), reply);
}

QString FirmwareTestSite::set_image(const QString& name, const QByteArray& body, Shape shape)
{
    const QString path = QStringLiteral("/resources/firmware/") + name;
    Reply reply;
    reply.body = body;
    reply.shape = shape;
    set(path, reply);
    return path;
}

void FirmwareTestSite::cut_stalled()
{
    // Sockets live on the serving thread; a request sent again after the cut is cut too.
    _server.run_on_server([this] {
        const auto lock = _server.hold();
        for (Reply& reply : _replies) {
            if (reply.shape == Shape::STALL) {
                reply.shape = Shape::CUT;
            }
        }
        // A socket deleted after its peer disconnected has a null QPointer here, so it is skipped.
        for (const QPointer<QTcpSocket>& socket : std::as_const(_stalled)) {
            if (socket) {
                socket->abort();
            }
        }
        _stalled.clear();
    });
}

void FirmwareTestSite::_answer(const TestRequest& request, QTcpSocket* socket)
{
    _user_agents.append(request.header("User-Agent"));
    // Decoded so that "/a%20b.bin" finds a reply set under "/a b.bin".
    const QString path = QUrl::fromPercentEncoding(request.path);
    Reply reply;
    if (const auto found = _replies.constFind(path); found != _replies.cend()) {
        reply = *found;
    } else if (_any_image && path.endsWith(QStringLiteral(".bin"))) {
        reply.body = *_any_image;
    } else {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.content_type = "text/html; charset=utf-8";
        reply.body = "<html><body>Not Found</body></html>";
    }
    // A 10-byte SHORT body announces 1010 and sends 10; NO_LENGTH gives -1, which head() leaves
    // out.
    qint64 announced = reply.body.size();
    if (reply.shape == Shape::SHORT) {
        announced += 1000;
    } else if (reply.shape == Shape::NO_LENGTH) {
        announced = -1;
    }
    QByteArray response = LoopbackServer::head(reply.status, reply.reason, announced, reply.content_type);
    const bool half = reply.shape == Shape::STALL || reply.shape == Shape::CUT;
    // STALL and CUT send the first half, rounded down: 10 bytes of a 21-byte body.
    response += half ? reply.body.first(reply.body.size() / 2) : reply.body;
    socket->write(response);
    switch (reply.shape) {
    case Shape::STALL:
        _stalled.append(socket); // open and silent until cut_stalled() or the site's end
        break;
    case Shape::CUT:
        // flush pushes the half body out before abort discards whatever is still buffered.
        socket->flush();
        socket->abort();
        break;
    default:
        // Closes after the buffered bytes go out; for NO_LENGTH this close is what ends the body.
        socket->disconnectFromHost();
        break;
    }
}

} // namespace tavelo::test
