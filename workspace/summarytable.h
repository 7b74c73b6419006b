#pragma once

#include "runsummary.h"

#include <QAbstractTableModel>
#include <QWidget>

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

// The rows of one run's summary for a view: numbers sort as numbers, rows that need more
// iterations are marked and the offending cell says why.
class MRunSummary final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MRunSummary)

public:
    enum Column { Number, Title, Median, Sd, Lower, Upper, Psr, Ess, ColumnCount };
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit MRunSummary(QObject* parent = nullptr);
    void setRows(const QList<RunSummary::Row>& rows);
    const QList<RunSummary::Row>& rows() const { return _rows; }
    // The parameter whose plot is on show (0: none): its row is marked.
    void setShown(int number);
    int shown() const { return _shown; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int rowOf(int number) const;
    QList<RunSummary::Row> _rows;
    int _shown = 0;
};

// The summary pane beside the plots: a verdict line, the table, and Copy / Export CSV.
class WSummaryTable final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WSummaryTable)

public:
    explicit WSummaryTable(QWidget* parent = nullptr);

    void setSummary(const RunSummary& summary);
    void clear();
    bool isEmpty() const { return _model->rows().isEmpty(); }

    // The rows in the order the view shows them.
    QList<RunSummary::Row> shownRows() const;
    QString verdict() const;
    // Marks the row of the parameter whose plot the pane shows (0: none) and brings it
    // into view, without asking for that plot again.
    void markParameter(int number);
    int markedParameter() const { return _model->shown(); }

    QLabel* _verdict = nullptr;
    QTableView* _view = nullptr;
    // Under the table: the run's hypothesis tests, one line each (hidden without any).
    QLabel* _tests = nullptr;
    QToolButton* _copy = nullptr;
    QToolButton* _export = nullptr;
    QToolButton* _close = nullptr;

signals:
    // The user chose a parameter's row (its number as in the plot titles).
    void do_showParameter(int number);

public slots:
    void on_copy();
    // Asks for a file name (through the dialog seam) and writes the rows as CSV.
    void on_export();

private:
    MRunSummary* _model = nullptr;
    QSortFilterProxyModel* _sorted = nullptr;
    bool _marking = false;
};
