#pragma once

#include <QObject>

class QString;

// Shows the warnings raised by file operations.
class CError : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A modal box without parent or icon, titled "Warning", with one OK button.
    static void showWarning(const QString& text);
};
