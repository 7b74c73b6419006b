#pragma once

#include <QPointer>
#include <QToolButton>

class QAction;
class Workspace;

// The status bar's word on the current document's encoding ("UTF-8", "Windows-1252", …):
// a file is saved in the encoding it was read in, and this button's menu converts the
// document to UTF-8.
class EncodingStatus final : public QToolButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EncodingStatus)

public:
    explicit EncodingStatus(QWidget* parent);
    void setCurrent(Workspace* document);
    QAction* convertAction() const { return _convert; }

private:
    void showEncoding();
    QPointer<Workspace> _document;
    QAction* _convert = nullptr;
};
