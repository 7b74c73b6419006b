/*
 * Shows a finished download, or its error text, in a text browser with the output log's font.
 */
#include "changelogviewer.h"

#include "csettings.h"

#include <QNetworkReply>

ChangeLogViewer::ChangeLogViewer(QWidget* parent)
    : QTextBrowser(parent)
{
    setLineWrapMode(QTextEdit::NoWrap);
    applyOutputLook();
}

ChangeLogViewer::~ChangeLogViewer() = default;

void ChangeLogViewer::applyOutputLook()
{
    setFont(Controllers::SettingsController._outLogFont);
    setWordWrapMode(QTextOption::NoWrap);
}

void ChangeLogViewer::setChangeLog(QNetworkReply* reply)
{
    // A null reply leaves the current text in place.
    if (!reply)
        return;
    // The manager owns the reply; release it as soon as it has been read.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        // Set as plain text, so markup characters in the message are shown literally.
        setPlainText(reply->errorString());
        return;
    }
    setText(QString::fromUtf8(reply->readAll()));
    applyOutputLook();
}
