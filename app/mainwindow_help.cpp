// Help: the online help document when it can be reached, else the syntax reference the
// studio ships (also Help › Syntax Reference, and F1 at the command under the cursor).
#include "mainwindow.h"

#include "ui_mainwindow.h"
#include "ui_workspace.h"

#include "vhelp.h"
#include "webaddresses.h"
#include "workspace.h"
#include "wsyntaxeditor.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStatusBar>
#include <QUrl>

namespace {
// How long Help waits to learn whether the online document is there.
constexpr int kHelpProbeMs = 4000;
} // namespace

void MainWindow::setupHelp()
{
    auto* reference = new QAction(QStringLiteral("&Syntax Reference"), this);
    reference->setObjectName(QStringLiteral("actionSyntax_Reference"));
    reference->setIcon(ui->actionHelp->icon());
    reference->setShortcut(QKeySequence(Qt::Key_F1));
    reference->setStatusTip(QStringLiteral("The engine's commands and models, at the command under the cursor"));
    ui->menuHelp->insertAction(ui->actionHelp, reference);
    connect(reference, &QAction::triggered, this, &MainWindow::syntaxReferenceHere);
}

void MainWindow::showSyntaxReference(const QString& topic)
{
    if (!_help)
        _help = new VHelp(this);
    _help->showTopic(topic);
}

void MainWindow::syntaxReferenceHere()
{
    QString topic;
    Workspace* document = currentDocument();
    // Mplus input has its own language, which the reference does not describe.
    if (document && QFileInfo(document->_fileHandler.getFileName()).suffix() != u"inp") {
        const WSyntaxEditor* editor = document->ui->te_SyntaxEditor;
        topic = VHelp::topicAt(editor->toPlainText(), editor->textCursor().position());
    }
    showSyntaxReference(topic);
}

void MainWindow::onlineHelpUnreachable(const QString& address)
{
    showSyntaxReference();
    if (address.isEmpty())
        return;
    // The host says where; a whole address would not fit beside the run's status.
    const QString host = QUrl(address).host();
    statusBar()->showMessage(
        QStringLiteral("Could not reach the online help (%1): showing the syntax reference").arg(host.isEmpty() ? address : host),
        15000);
}

void MainWindow::on_help()
{
    const QString address = WebAddresses::helpDocument();
    const QUrl url(address);
    if (address.isEmpty() || !url.isValid()) {
        onlineHelpUnreachable(QString());
        return;
    }
    if (url.isLocalFile()) {
        if (!QFileInfo::exists(url.toLocalFile()) || !QDesktopServices::openUrl(url))
            onlineHelpUnreachable(address);
        return;
    }
    if (url.scheme() != u"http" && url.scheme() != u"https") {
        if (!QDesktopServices::openUrl(url))
            onlineHelpUnreachable(address);
        return;
    }
    // Asked first without blocking: offline, or with the document moved, a browser would
    // only show an error page where the reference can help.
    auto* network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kHelpProbeMs);
    QNetworkReply* reply = network->head(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, network, url, address] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool reachable = reply->error() == QNetworkReply::NoError && status > 0 && status < 400;
        network->deleteLater();
        if (!reachable || !QDesktopServices::openUrl(url))
            onlineHelpUnreachable(address);
    });
}

VHelp* MainWindow::syntaxReference() const
{
    return _help;
}
