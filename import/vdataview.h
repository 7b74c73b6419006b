#pragma once

#include "datasummary.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QWidget>

#include <memory>

struct ImputationData;
class QComboBox;
class QLabel;
class QTableView;

// The data's cells, a row per case: missing cells shaded, or holding the value of one
// saved imputation, marked as imputed.
class MDataCells final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MDataCells)

public:
    explicit MDataCells(QObject* parent = nullptr);
    void setData(std::shared_ptr<const DataSummary> summary, std::shared_ptr<const ImputationData> imputations);
    // 0 shows the missing cells empty; m from 1 fills them from imputation m.
    void showImputation(int m);
    bool isImputed(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const DataSummary> _summary;
    std::shared_ptr<const ImputationData> _imputations;
    int _shown = 0;
};

class QProgressBar;
class QTableWidget;

// The missing-data patterns: one row per pattern (most frequent first), one column per
// variable, observed cells filled and missing ones marked, the number of rows beside.
class WPatternChart final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WPatternChart)

public:
    explicit WPatternChart(QWidget* parent = nullptr);
    void setSummary(std::shared_ptr<const DataSummary> summary);
    QSize sizeHint() const override;
    static constexpr int MaxPatterns = 25;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const DataSummary> _summary;
};

// One variable's distribution: bars per category (with their labels) or a histogram.
class WDistribution final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WDistribution)

public:
    explicit WDistribution(QWidget* parent = nullptr);
    void setVariable(const VariableSummary* variable);
    QSize sizeHint() const override { return {420, 240}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const VariableSummary* _variable = nullptr;
};

// The data view of a document's DATA file: each variable's kind, level, n, share missing,
// mean and SD or category counts, the missing-data patterns and the selected variable's
// distribution. The file is read and summarised on a worker thread; the window stays
// responsive and shows how far the reading has come.
class VDataView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VDataView)

public:
    // With saved imputations (pattern non-empty), their values can fill the missing cells.
    explicit VDataView(const DataDescription& description, QWidget* parent = nullptr,
                       const QString& imputationsSyntax = QString(), const QString& folder = QString());
    ~VDataView() override;

    bool isLoaded() const { return _summary != nullptr; }
    QTableWidget* variablesTable() const { return _table; }
    WPatternChart* patternChart() const { return _patterns; }
    QLabel* statusLabel() const { return _status; }
    std::shared_ptr<const DataSummary> summary() const { return _summary; }
    MDataCells* cells() const { return _cells; }
    QComboBox* imputationBox() const { return _imputation; }
    // Workers still reading a file (they outlive a window closed meanwhile).
    static int runningReaders();

signals:
    // The reading ended, with the summary shown or the message of why it failed.
    void did_load(bool ok);

private:
    void showSummary(std::shared_ptr<const DataSummary> summary, std::shared_ptr<const ImputationData> imputations);
    void showFailure(const QString& message);

    QLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
    QTableWidget* _table = nullptr;
    WPatternChart* _patterns = nullptr;
    WDistribution* _distribution = nullptr;
    MDataCells* _cells = nullptr;
    QTableView* _cellView = nullptr;
    QComboBox* _imputation = nullptr;
    std::shared_ptr<const DataSummary> _summary;
};
