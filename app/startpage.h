#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class RecentFiles;

// What the main area shows while no document is open: the ways to begin (a new file,
// opening one, an example, a recent file).
class StartPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartPage)

public:
    StartPage(RecentFiles& recent, QWidget* parent = nullptr);

    // Lists the examples (sub-folders of folder) and the recent files again.
    void refresh(const QString& examplesFolder);

    QPushButton* newButton() const { return _new; }
    QPushButton* openButton() const { return _open; }
    QPushButton* importButton() const { return _import; }
    QListWidget* examples() const { return _examples; }
    QListWidget* recent() const { return _recent; }

signals:
    void do_new();
    void do_open();
    void do_importData();
    void do_openFile(const QString& path);
    void do_openExample(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillRecent();
    void removeRecent(QListWidgetItem* item);

    RecentFiles& _recentFiles;
    QPushButton* _new = nullptr;
    QPushButton* _open = nullptr;
    QPushButton* _import = nullptr;
    QListWidget* _examples = nullptr;
    QListWidget* _recent = nullptr;
    QLabel* _noExamples = nullptr;
    QLabel* _noRecent = nullptr;
};
