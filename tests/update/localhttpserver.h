#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A tiny HTTP/1.1 server on 127.0.0.1 for change-log downloads in tests: answers GET
// (and HEAD) requests for the paths it was given, 404 for any other, one request per connection.
class LocalHttpServer final : public QObject
{
    Q_OBJECT

public:
    explicit LocalHttpServer(QObject* parent = nullptr);

    bool listen();
    // "http://127.0.0.1:<port>/"
    QString baseUrl() const;
    void serve(const QString& path, const QByteArray& body, const QByteArray& contentType = "text/plain; charset=utf-8");

    // "GET /path" for every request received, in order.
    QStringList requests;

private:
    void answer(QTcpSocket* socket);

    struct Response
    {
        QByteArray body;
        QByteArray contentType;
    };
    QTcpServer _server;
    QHash<QString, Response> _responses;
};
