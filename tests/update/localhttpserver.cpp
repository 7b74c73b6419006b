/*
 * Serves canned replies from a table keyed by request path. Bytes from a connection are gathered
 * until the blank line that ends the header, then one reply is written and the connection closed.
 * All of it runs from the event loop, so a test has to keep that loop running while it waits for a
 * download.
 */
#include "localhttpserver.h"

#include <QTcpSocket>

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free one; baseUrl() is therefore meaningful only after this
    // succeeds.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort());
}

// The path is compared as sent, with its leading slash and percent escapes; serving it again
// replaces the reply.
void LocalHttpServer::serve(const QString& path, const QByteArray& body, const QByteArray& contentType)
{
    _responses.insert(path, {body, contentType});
}

void LocalHttpServer::answer(QTcpSocket* socket)
{
    // Requests may arrive in pieces: keep what came so far until the header is complete.
    QByteArray request = socket->property("pending").toByteArray() + socket->readAll();
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("pending", request);
        return;
    }
    socket->setProperty("pending", QVariant());
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QString method = QString::fromLatin1(line.value(0));
    const QString path = QString::fromLatin1(line.value(1));
    requests << method + QLatin1Char(' ') + path;

    const auto it = _responses.constFind(path);
    const bool head = method == QLatin1String("HEAD");
    const bool found = (method == QLatin1String("GET") || head) && it != _responses.constEnd();
    const QByteArray body = found ? it->body : QByteArray("Not Found");
    QByteArray reply = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    reply += "Content-Type: " + (found ? it->contentType : QByteArray("text/plain")) + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (!head)
        reply += body;
    socket->write(reply);
    // Closes only after the pending bytes have been written.
    socket->disconnectFromHost();
}
