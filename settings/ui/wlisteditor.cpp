/*
 * Edits a list of strings in place through one list widget. While a row is being edited its text
 * lives in two places, the item and the open editor, so deleting a row, moving it or leaving it
 * first goes through a common step that commits and closes the editor. The update button stands
 * for "the current row is being edited"; where code resets it, its signal is blocked so that the
 * toggle slot does not run as well.
 */
#include "wlisteditor.h"

#include "ui_wlisteditor.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QSignalBlocker>

WListEditor::WListEditor(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WListEditor>())
{
    ui->setupUi(this);
}

// Defined here because the unique_ptr can delete Ui::WListEditor only where its type is complete.
WListEditor::~WListEditor() = default;

QList<QString> WListEditor::values() const
{
    QList<QString> result;
    result.reserve(ui->listWidget->count());
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        QListWidgetItem* item = ui->listWidget->item(row);
        // A row being edited counts with what its editor shows: a shortcut such as the
        // window's Apply can read the list before the editor hands its text over.
        auto* editor = ui->listWidget->isPersistentEditorOpen(item)
                           ? qobject_cast<QLineEdit*>(ui->listWidget->itemWidget(item))
                           : nullptr;
        result << (editor ? editor->text() : item->text());
    }
    return result;
}

void WListEditor::values(const QList<QString>& list)
{
    ui->listWidget->clear();
    for (const QString& text : list) {
        auto* item = new QListWidgetItem(text);
        // Items are not editable by default, so the flag is added to each new row.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        ui->listWidget->addItem(item);
    }
}

void WListEditor::insertItem(QListWidgetItem* item, int offset)
{
    // Without a current row currentRow() is -1, so an offset of 0 is clamped to the top. With
    // three rows and the last one current, an offset of 1 gives 3, which appends.
    const int row = qBound(0, ui->listWidget->currentRow() + offset, ui->listWidget->count());
    ui->listWidget->insertItem(row, item);
    // Changing the current item also closes an editor left open on the previous row.
    ui->listWidget->setCurrentItem(item);
}

void WListEditor::on_tbInsert_clicked()
{
    // Numbered by row count, so a name can repeat: after deleting the first of three new rows, the
    // next is "New Item 3" again.
    auto* item = new QListWidgetItem(tr("New Item %1").arg(ui->listWidget->count() + 1));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    insertItem(item, 0);
}

void WListEditor::on_tbDelete_clicked()
{
    takeCurrent();
}

void WListEditor::takeCurrent()
{
    const int row = ui->listWidget->currentRow();
    if (row < 0)
        return;
    // The editor of a removed row would be dropped half-way; close it while the row exists.
    closeEditorOf(ui->listWidget->currentItem());
    // takeItem gives up the list's ownership, so the item must be deleted here.
    delete ui->listWidget->takeItem(row);
}

void WListEditor::on_tbUpdate_toggled(bool checked)
{
    if (checked)
        editOpen();
    else
        editClose();
}

void WListEditor::editOpen()
{
    QListWidgetItem* item = ui->listWidget->currentItem();
    if (!item) {
        // Nothing to edit: the button must not stay pressed.
        const QSignalBlocker block(ui->tbUpdate);
        ui->tbUpdate->setChecked(false);
        return;
    }
    // A second call on a row already being edited only returns the keyboard to its editor and
    // selects the text.
    if (!ui->listWidget->isPersistentEditorOpen(item))
        ui->listWidget->openPersistentEditor(item);
    if (QWidget* editor = ui->listWidget->itemWidget(item)) {
        editor->setFocus(Qt::OtherFocusReason);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->selectAll();
    }
}

void WListEditor::editClose()
{
    closeEditorOf(ui->listWidget->currentItem());
}

// Accepts null and rows without an editor, so callers can pass the current item unchecked.
void WListEditor::closeEditorOf(QListWidgetItem* item)
{
    if (!item || !ui->listWidget->isPersistentEditorOpen(item))
        return;
    // Closing a persistent editor drops what was typed; hand it to the item first.
    if (QWidget* editor = ui->listWidget->itemWidget(item)) {
        const QModelIndex index = ui->listWidget->indexFromItem(item);
        ui->listWidget->itemDelegateForIndex(index)->setModelData(editor, ui->listWidget->model(), index);
    }
    ui->listWidget->closePersistentEditor(item);
}

void WListEditor::on_listWidget_currentItemChanged(QListWidgetItem* /*current*/, QListWidgetItem* previous)
{
    closeEditorOf(previous);
    // The previous row's editor is already closed. An unblocked reset would run editClose on the
    // row that has just become current.
    const QSignalBlocker block(ui->tbUpdate);
    ui->tbUpdate->setChecked(false);
}

void WListEditor::on_listWidget_doubleClicked(const QModelIndex& /*index*/)
{
    if (ui->tbUpdate->isChecked())
        editOpen();
    else
        ui->tbUpdate->setChecked(true); // opens the editor through the toggle
}

void WListEditor::on_tbUp_clicked()
{
    moveCurrent(-1);
}

void WListEditor::on_tbDown_clicked()
{
    moveCurrent(+1);
}

// The first and last rows stop the move, as does having no current row. Moving B down in A, B, C
// takes it out, leaving A, C, and inserts it at row 2, giving A, C, B. The target row therefore
// needs no correction for the removal.
void WListEditor::moveCurrent(int step)
{
    const int row = ui->listWidget->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= ui->listWidget->count())
        return;
    closeEditorOf(ui->listWidget->currentItem());
    QListWidgetItem* item = ui->listWidget->takeItem(row);
    ui->listWidget->insertItem(target, item);
    // Taking the item out made another row current; this lets repeated presses keep moving the
    // same one.
    ui->listWidget->setCurrentItem(item);
}
