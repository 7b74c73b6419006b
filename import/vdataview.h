#pragma once

#include "datasummary.h"

#include <QDialog>
#include <QWidget>

#include <memory>

class QLabel;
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
    explicit VDataView(const DataDescription& description, QWidget* parent = nullptr);
    ~VDataView() override;

    bool isLoaded() const { return _summary != nullptr; }
    QTableWidget* variablesTable() const { return _table; }
    WPatternChart* patternChart() const { return _patterns; }
    QLabel* statusLabel() const { return _status; }
    std::shared_ptr<const DataSummary> summary() const { return _summary; }
    // Workers still reading a file (they outlive a window closed meanwhile).
    static int runningReaders();

signals:
    // The reading ended, with the summary shown or the message of why it failed.
    void did_load(bool ok);

private:
    void showSummary(std::shared_ptr<const DataSummary> summary);
    void showFailure(const QString& message);

    QLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
    QTableWidget* _table = nullptr;
    WPatternChart* _patterns = nullptr;
    WDistribution* _distribution = nullptr;
    std::shared_ptr<const DataSummary> _summary;
};
