#pragma once

#include <QString>
#include <Qt>

class QDialog;
class QMessageBox;
class QWidget;

// The one seam through which every modal dialog of the studio is shown. Without a
// script the real dialog runs; a test installs a Script that answers in its place.
// The dialogs are built exactly as for the user either way.
namespace Dialogs {

class Script
{
public:
    virtual ~Script() = default;
    // Answers a fully built message box by clicking one of its buttons (or none);
    // returns what QMessageBox::exec() would have returned.
    virtual int messageBox(QMessageBox& box) = 0;
    // Answers any other modal dialog (accept/reject, or clicks inside it).
    virtual int dialog(QDialog& dialog) = 0;
    // An empty result means the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    virtual int getInt(QWidget* parent, const QString& title, const QString& label, int value, int min,
                       int max, int step, bool* ok) = 0;
};

// The installed script, or null when real dialogs are shown.
void setScript(Script* script);
Script* script();

int exec(QMessageBox& box);
int exec(QDialog& dialog);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
int getInt(QWidget* parent, const QString& title, const QString& label, int value, int min, int max, int step,
           bool* ok, Qt::WindowFlags flags = Qt::WindowFlags());

} // namespace Dialogs
