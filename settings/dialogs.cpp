/*
 * Each wrapper looks at one file-level pointer and passes its arguments either to the object
 * behind it or to the matching Qt call, then returns that answer unchanged. The pointer is
 * borrowed, so whoever installs a script keeps it alive until setScript() replaces it or clears it
 * with null.
 */
#include "dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace Dialogs {

namespace {
Script* g_script = nullptr;
}

void setScript(Script* s)
{
    g_script = s;
}

Script* script()
{
    return g_script;
}

// QMessageBox derives from QDialog and the overload is chosen by static type, so a box held as a
// QDialog& goes to Script::dialog() instead of messageBox().
int exec(QMessageBox& box)
{
    if (g_script)
        return g_script->messageBox(box);
    return box.exec();
}

int exec(QDialog& dialog)
{
    if (g_script)
        return g_script->dialog(dialog);
    return dialog.exec();
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (g_script)
        return g_script->openFileName(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (g_script)
        return g_script->saveFileName(parent, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

int getInt(QWidget* parent, const QString& title, const QString& label, int value, int min, int max, int step,
           bool* ok, Qt::WindowFlags flags)
{
    // The window flags matter to the real dialog alone; Script::getInt() has no parameter for
    // them.
    if (g_script)
        return g_script->getInt(parent, title, label, value, min, max, step, ok);
    return QInputDialog::getInt(parent, title, label, value, min, max, step, ok, flags);
}

} // namespace Dialogs
