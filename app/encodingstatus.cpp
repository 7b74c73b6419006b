/*
 * Shows the current document's encoding on a status bar button and offers the conversion to UTF-8.
 * setCurrent moves the signal connection from the old document to the new one and refreshes;
 * showEncoding reads the document's file handler anew on each call, so text, tooltip, weight and
 * menu entry agree.
 */
#include "encodingstatus.h"

#include "workspace.h"

#include <QMenu>

EncodingStatus::EncodingStatus(QWidget* parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("encodingStatus"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(this);
    _convert = menu->addAction(QStringLiteral("Convert to UTF-8"));
    connect(_convert, &QAction::triggered, this, [this] {
        if (_document)
            _document->convertToUtf8();
    });
    setMenu(menu);
    hide();
}

void EncodingStatus::setCurrent(Workspace* document)
{
    // The old document may live on in another tab: still connected, it would refresh this button
    // too, and a return to it would connect it twice.
    if (_document)
        disconnect(_document, &Workspace::did_changeEncoding, this, nullptr);
    _document = document;
    if (_document)
        connect(_document, &Workspace::did_changeEncoding, this, &EncodingStatus::showEncoding);
    showEncoding();
}

void EncodingStatus::showEncoding()
{
    if (!_document) {
        hide();
        return;
    }
    const TextEncoding::Kind kind = _document->_fileHandler._encoding;
    const QString name = TextEncoding::name(kind);
    setText(name);
    const bool utf8 = kind == TextEncoding::Kind::Utf8;
    _convert->setEnabled(!utf8);
    setToolTip(utf8 ? QStringLiteral("Saved in UTF-8")
                    : QStringLiteral("Not UTF-8: read and saved in %1. Choose Convert to UTF-8 to save it in UTF-8.")
                          .arg(name));
    // A file that is not plain UTF-8 stands out: the engine and other tools may read it otherwise.
    QFont f = font();
    f.setBold(!utf8);
    setFont(f);
    show();
}
