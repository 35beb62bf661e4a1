#pragma once

#include "core/settings/app_settings.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace tavelo {

class AppSettings;

// Edits the user-facing settings. Reads the store once, when built; writes nothing until the caller
// confirms with apply_to_settings after the dialog was accepted. Applying the values to the running
// window is the caller's job.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MIN_FONT_SIZE = ::tavelo::MIN_FONT_SIZE; // points
    static constexpr int MAX_FONT_SIZE = ::tavelo::MAX_FONT_SIZE; // points

    // The six values the dialog would save.
    struct Values
    {
        QString language;
        QString theme;
        int font_size = 0;
        int baud = 0;
        bool auto_update = false;
        QString update_url;

        friend bool operator==(const Values&, const Values&) = default;
    };

    // The store is not owned and must outlive the dialog.
    explicit SettingsDialog(AppSettings* settings, QWidget* parent = nullptr);

    Values values() const;
    // Writes language, theme, font size, baud rate, update check and update server, in this order, and
    // then syncs the store.
    void apply_to_settings();

private:
    int _typed_baud() const;

    AppSettings* _settings;
    QComboBox* _language = nullptr;
    QComboBox* _theme = nullptr;
    QSpinBox* _font_size = nullptr;
    QComboBox* _baud = nullptr;
    QCheckBox* _auto_update = nullptr;
    QLineEdit* _update_url = nullptr;
};

} // namespace tavelo
