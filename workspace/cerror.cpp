/*
 * Builds a warning box on the stack around the given text and runs it through Dialogs::exec.
 */
#include "cerror.h"

#include "dialogs.h"

#include <QMessageBox>

void CError::showWarning(const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(tr("Warning"));
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    Dialogs::exec(box);
}
