/*
 * Keeps feature flags in a map that stays empty until initialize() has run, since the constructor
 * reads nothing.
 */
#pragma once

#include <QMap>
#include <QObject>
#include <QVariant>

class QSettings;

// Feature flags read once from "zarvo.conf" beside the executable.
class MConfiguration : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MConfiguration)

public:
    enum ConfigurationFlag {
        ImportDataEditable = 0,
        SettingsImportDataVisible = 1,
        SyntaxCleanBeforeRunVisible = 2,
        AboutChangeLogVisible = 3,
    };

    explicit MConfiguration(QObject* parent = nullptr);
    ~MConfiguration() override;

    void initialize();
    void readValues();

    // Owned: created by initialize(), deleted by the destructor.
    QSettings* _settings = nullptr;
    // Keyed by ConfigurationFlag; readValues() stores a bool for each flag.
    QMap<int, QVariant> _values;
};

namespace Models {
extern MConfiguration Configuration;
}
