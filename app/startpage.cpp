/*
 * Builds the page that covers its parent widget and offers buttons, recent files and examples,
 * passing each choice on as a signal instead of acting on it. List items carry their path or
 * example name in Qt::UserRole, and the handlers read that, not the visible label. The constructor
 * fills neither list: refresh() reads the examples folder and then calls fillRecent(), which also
 * runs on its own whenever RecentFiles reports a change. Removing an entry goes through
 * RecentFiles as well, so the list on screen follows the stored one. The RecentFiles object is
 * held by reference and must outlive the page's use of it.
 */
#include "startpage.h"

#include "recentfiles.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {
QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // The factor applies to the widget's own font, so headings follow the application's font size:
    // 10 pt becomes 12 pt.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    return label;
}
} // namespace

StartPage::StartPage(RecentFiles& recent, QWidget* parent)
    : QWidget(parent)
    , _recentFiles(recent)
{
    setObjectName(QStringLiteral("StartPage"));
    setAutoFillBackground(true);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setHorizontalSpacing(30);
    auto* title = heading(QStringLiteral("Zarvo Studio"), this);
    QFont big = title->font();
    // This multiplies the size heading() has already enlarged, so the title ends at 1.8 times the
    // normal size: 10 pt, 12 pt, then 18 pt.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    title->setFont(big);
    layout->addWidget(title, 0, 0, 1, 2);

    auto* begin = new QHBoxLayout;
    _new = new QPushButton(QIcon(QStringLiteral(":/images/iNEW")), QStringLiteral("New Syntax File"), this);
    _new->setObjectName(QStringLiteral("pbStartNew"));
    _open = new QPushButton(QIcon(QStringLiteral(":/images/iOPEN")), QStringLiteral("Open..."), this);
    _open->setObjectName(QStringLiteral("pbStartOpen"));
    _import = new QPushButton(QStringLiteral("Import Data..."), this);
    _import->setObjectName(QStringLiteral("pbStartImport"));
    begin->addWidget(_new);
    begin->addWidget(_open);
    begin->addWidget(_import);
    begin->addStretch();
    layout->addLayout(begin, 1, 0, 1, 2);

    layout->addWidget(heading(QStringLiteral("Recent Files"), this), 2, 0);
    layout->addWidget(heading(QStringLiteral("Examples"), this), 2, 1);
    _recent = new QListWidget(this);
    _recent->setObjectName(QStringLiteral("lwStartRecent"));
    // With this policy the list's own actions form its context menu, so adding the action below is
    // all the menu needs.
    _recent->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Lets eventFilter() see Delete and Backspace before the list handles them.
    _recent->installEventFilter(this);
    auto* remove = new QAction(QStringLiteral("Remove from List"), _recent);
    _recent->addAction(remove);
    // currentItem() is null when nothing is current; removeRecent() accepts that.
    connect(remove, &QAction::triggered, this, [this] { removeRecent(_recent->currentItem()); });
    _examples = new QListWidget(this);
    _examples->setObjectName(QStringLiteral("lwStartExamples"));
    _noRecent = new QLabel(QStringLiteral("No recent files."), this);
    _noExamples = new QLabel(QStringLiteral("No examples are installed."), this);
    // Each list and the line that stands for it when empty share one place.
    layout->addWidget(_recent, 3, 0);
    layout->addWidget(_noRecent, 3, 0, Qt::AlignTop);
    layout->addWidget(_examples, 3, 1);
    layout->addWidget(_noExamples, 3, 1, Qt::AlignTop);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);

    connect(_new, &QPushButton::clicked, this, &StartPage::do_new);
    connect(_open, &QPushButton::clicked, this, &StartPage::do_open);
    connect(_import, &QPushButton::clicked, this, &StartPage::do_importData);
    // Activation is a double click or Enter, as in any list.
    connect(_recent, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Existence is checked at the moment of activation, not taken from the grey colour, since
        // the file may have gone or come back since the list was filled. A missing file is left
        // alone without a message.
        const QString path = item->data(Qt::UserRole).toString();
        if (QFileInfo::exists(path))
            emit do_openFile(path);
    });
    connect(_examples, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { emit do_openExample(item->data(Qt::UserRole).toString()); });
    connect(&_recentFiles, &RecentFiles::did_change, this, &StartPage::fillRecent);
    // Laid over the document area, it covers all of it.
    if (parent) {
        // The page is not in a layout of its parent, so it has to follow the parent's size itself:
        // the filter catches later resizes, and the line below sets the size for now.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

void StartPage::refresh(const QString& examplesFolder)
{
    _examples->clear();
    const QDir dir(examplesFolder);
    QStringList names = dir.exists() ? dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot) : QStringList{};
    // Sorting ignores case, so "alpha" comes before "Beta", which a plain comparison would put
    // first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, _examples);
        // The bare folder name is stored, not a full path; do_openExample hands on just this name.
        item->setData(Qt::UserRole, name);
    }
    _examples->setVisible(!names.isEmpty());
    _noExamples->setVisible(names.isEmpty());
    fillRecent();
}

void StartPage::fillRecent()
{
    // Clearing deletes the items, so no item pointer may be kept across a call to this method.
    _recent->clear();
    const QStringList files = _recentFiles.files();
    for (const QString& path : files) {
        const QFileInfo info(path);
        // The folder follows the file name so that two files of the same name can be told apart.
        auto* item = new QListWidgetItem(info.fileName() + QStringLiteral("  —  ")
                                             + QDir::toNativeSeparators(info.absolutePath()),
                                         _recent);
        item->setData(Qt::UserRole, path);
        item->setToolTip(QDir::toNativeSeparators(path));
        if (!info.exists()) {
            // Still listed, greyed out, so that the user sees what went and can remove it.
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(QDir::toNativeSeparators(path) + QStringLiteral(" (missing)"));
        }
    }
    // The list and its "No recent files." label sit in the same grid cell, so exactly one of them
    // may be shown.
    _recent->setVisible(!files.isEmpty());
    _noRecent->setVisible(files.isEmpty());
}

void StartPage::removeRecent(QListWidgetItem* item)
{
    // The path is read out as a string of its own before the call, so it stays valid even when the
    // resulting did_change refills the list and deletes the item.
    if (item)
        _recentFiles.remove(item->data(Qt::UserRole).toString());
}

bool StartPage::eventFilter(QObject* watched, QEvent* event)
{
    // The parent already has its new size when this event arrives. The event is not consumed, so
    // the parent still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == _recent && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            removeRecent(_recent->currentItem());
            // Returning true consumes the key, so the list does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
