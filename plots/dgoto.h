#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;

// Go to: the plots listed by parameter number and title, narrowed by what is typed into
// the search field (words of the title, or the parameter's number).
class DGoTo final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DGoTo)

public:
    // entries: one text per plot in display order; current: the position shown now.
    DGoTo(QWidget* parent, const QString& label, const QStringList& entries, int current);

    // The position of the chosen plot, or -1 when none is chosen.
    int chosen() const;

    // The list entry of each plot: its number and its title on one line, read from the
    // label file in folder ("Parameter k" when it names no title for the plot).
    static QStringList entries(const QString& folder, const QStringList& files);

    QLabel* _label = nullptr;
    QLineEdit* _search = nullptr;
    QListWidget* _list = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filter(const QString& text);
};
