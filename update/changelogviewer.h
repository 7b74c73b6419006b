#pragma once

#include <QTextBrowser>

#include <QNetworkReply>

// A read-only view that fills itself from a finished change-log download; one per tab of
// the two-component update dialog.
class ChangeLogViewer final : public QTextBrowser
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeLogViewer)

public:
    explicit ChangeLogViewer(QWidget* parent = nullptr);
    ~ChangeLogViewer() override;

public slots:
    // A failed download shows the network error; a body that looks like markup is
    // rendered as rich text, anything else as plain text.
    void setChangeLog(QNetworkReply* reply);

private:
    void applyOutputLook();
};
