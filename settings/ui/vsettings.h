#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QLineEdit;
class QTreeWidgetItem;

namespace Ui {
class VSettings;
}

// The preferences window: engine, parameters, fonts, default command set, highlighting
// level, default plot settings, layout and the Mplus path. Reads and writes everything
// through the settings controller and ends an Apply with its broadcast.
class VSettings final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VSettings)

public:
    explicit VSettings(QWidget* parent = nullptr);
    ~VSettings() override;

    // Fills every control from the controller; unsaved edits are discarded.
    void loadSettings();
    // Validates and stores the plot page; false (nothing of the page stored) on a rejected value.
    bool savePlotSettings();
    // The sample engine output shown in the output-font example.
    QString outputExample() const;

signals:
    // After every successful plot save; true when GPU rendering is now off.
    void openGLOff(bool off);

public slots:
    bool on_pb_Apply_clicked();
    bool on_pb_OK_clicked();
    void on_pb_Close_clicked();
    void customToggle(bool custom);
    void on_tw_Category_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void setSyntaxEditorExampleFont();
    void setSyntaxEditorExampleOutLogFont();
    void on_tb_Open_clicked();
    void on_tb_mplusPathOpen_clicked();
    void on_tb_Reset_clicked();
    void on_notifyZarvoCheckFailed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the plot page and an error box; the caller clears the offending field.
    void plotError(const QString& text);

    QMap<QString, int> _categories;
    std::unique_ptr<Ui::VSettings> ui;
};
