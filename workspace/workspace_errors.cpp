// A document's run errors: the output's "ERROR: file:line: message" lines lead to the line.
#include "workspace.h"

#include "ui_workspace.h"

#include "enginerun.h"
#include "errorlinks.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include <QMdiArea>
#include <QMdiSubWindow>

void Workspace::showRunErrors()
{
    _errorLinks->setSyntaxFile(_fileHandler.getFileName());
    _errorLinks->refresh();
    if (_errorLinks->errors().isEmpty()) {
        const QProcess* process = _processHandler._process;
        const bool succeeded = process && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0
                               && !(_run && _run->_stoppedByUser);
        if (succeeded)
            showFirstHeading();
        return;
    }
    const EngineError first = _errorLinks->errors().first();
    _errorLinks->activate(first.outputLine);
    // The document's own message: the studio's status bar shows it while this document is
    // current, until its next run.
    setStatusMessage(QStringLiteral("Run failed: line %1: %2").arg(first.line).arg(first.message));
}

void Workspace::showFirstHeading()
{
    // The results open at their first section ("DATA INFORMATION:" and the like), not
    // wherever the pane's text was last replaced.
    static const QRegularExpression heading(QStringLiteral("^[A-Z][A-Z0-9 ()/-]*:\\s*$"));
    QTextEdit* pane = ui->te_Out;
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
        if (!heading.match(block.text()).hasMatch())
            continue;
        pane->setTextCursor(QTextCursor(block));
        const QRectF box = pane->document()->documentLayout()->blockBoundingRect(block);
        pane->verticalScrollBar()->setValue(int(box.top()));
        return;
    }
}

void Workspace::bringForward()
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    }
}
