/*
 * Builds a dialog for jumping to a plot: a search field above a list that narrows while the user
 * types. entries() makes the list texts beforehand from the label file and the plot file names, in
 * the order of those names. Typing runs filter(), which hides rows and moves the current row; that
 * in turn switches the OK button. After the dialog is accepted, chosen() gives the position in the
 * unfiltered list.
 */
#include "dgoto.h"

#include "graphingengine.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

DGoTo::DGoTo(QWidget* parent, const QString& label, const QStringList& entries, int current)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DGoTo"));
    setWindowTitle(QStringLiteral("Go to..."));
    auto* layout = new QVBoxLayout(this);
    _label = new QLabel(label, this);
    layout->addWidget(_label);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("le_search"));
    _search->setPlaceholderText(QStringLiteral("Search parameters by name or number..."));
    _search->setClearButtonEnabled(true);
    layout->addWidget(_search);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("lw_parameters"));
    _list->addItems(entries);
    // Each row carries its position in entries, which chosen() hands back to the caller.
    for (int i = 0; i < _list->count(); ++i)
        _list->item(i)->setData(Qt::UserRole, i);
    layout->addWidget(_list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_list, &QListWidget::itemActivated, this, &QDialog::accept);
    connect(_search, &QLineEdit::textChanged, this, &DGoTo::filter);
    // Enter in the search field takes the chosen entry; the arrows move through the list.
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (chosen() >= 0)
            accept();
    });
    _search->installEventFilter(this);
    // OK is enabled only while chosen() finds a visible current row. filter() needs no call of its
    // own, because moving the current row triggers this.
    auto updateOk = [this, ok = buttons->button(QDialogButtonBox::Ok)] { ok->setEnabled(chosen() >= 0); };
    connect(_list, &QListWidget::currentRowChanged, this, updateOk);
    if (current >= 0 && current < _list->count())
        _list->setCurrentRow(current);
    // Needed even after the row is set above: with a current outside the list no row change is
    // signalled, and OK would keep its initial state.
    updateOk();
    _search->setFocus();
    resize(460, 360);
}

// Lets the user move through the list while the focus stays in the search field. Up, Down, Page Up
// and Page Down go to the list; other keys reach the field as usual.
bool DGoTo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            // sendEvent delivers at once and takes no ownership, so a copy on the stack is enough.
            // Returning true keeps the field from handling the key as well.
            QKeyEvent copy(QEvent::KeyPress, key, static_cast<QKeyEvent*>(event)->modifiers());
            QCoreApplication::sendEvent(_list, &copy);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

int DGoTo::chosen() const
{
    const QListWidgetItem* item = _list->currentItem();
    // A hidden row can still be the list's current item, so it has to be ruled out here.
    if (!item || item->isHidden())
        return -1;
    return item->data(Qt::UserRole).toInt();
}

// Shows the entries that contain every typed word, in any order and case; an empty search shows
// them all. The current row then moves to the best visible match.
void DGoTo::filter(const QString& text)
{
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    QListWidgetItem* first = nullptr;
    QListWidgetItem* exact = nullptr;
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        const QString entry = item->text();
        bool show = true;
        for (const QString& w : words)
            show = show && entry.contains(w, Qt::CaseInsensitive);
        // A number names its parameter exactly, not every title that holds the digits.
        if (ok && entry.section(QLatin1Char(' '), 0, 0).toInt() == number) {
            exact = item;
            show = true;
        }
        item->setHidden(!show);
        if (show && !first)
            first = item;
    }
    // An exact number wins, then the current row if still visible, then the first visible row.
    // Typing "1" and then "12" thus moves from parameter 1 to parameter 12, though "112" stays
    // listed too.
    QListWidgetItem* pick = exact ? exact : first;
    QListWidgetItem* current = _list->currentItem();
    if (!exact && current && !current->isHidden())
        pick = current;
    _list->setCurrentItem(pick);
    if (!pick)
        _list->setCurrentRow(-1);
}

QStringList DGoTo::entries(const QString& folder, const QStringList& files)
{
    QStringList titles;
    QFile file(QDir(folder).filePath(QStringLiteral("labels.dat")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The first line is a header, so after its removal line k - 1 belongs to parameter k. Only
        // the first line of each title is kept, as title() appends "Parameter k" on a second one.
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty())
            lines.removeFirst();
        for (int k = 1; k <= lines.size(); ++k)
            titles << GraphingEngine::title(GraphingEngine::labelFields(lines.at(k - 1)), k)
                          .section(QLatin1Char('\n'), 0, 0);
    }
    static const QRegularExpression name(QStringLiteral("^plot(\\d+)\\.svg$"));
    QStringList out;
    for (const QString& f : files) {
        const QRegularExpressionMatch m = name.match(f);
        const int k = m.hasMatch() ? m.captured(1).toInt() : 0;
        // value() gives an empty string beyond the last label, which leads to the "Parameter k"
        // text below.
        QString title = k > 0 ? titles.value(k - 1) : QString();
        if (title.isEmpty() || title.startsWith(QStringLiteral("Parameter ")))
            title = k > 0 ? QStringLiteral("Parameter %1").arg(k) : f;
        // The number must come first and be followed by a blank, since filter() reads it from
        // there: plot3.svg becomes "3  Y regressed on X". A file name of another form is listed as
        // it is.
        out << (k > 0 ? QString::number(k) + QStringLiteral("  ") + title : title);
    }
    return out;
}
