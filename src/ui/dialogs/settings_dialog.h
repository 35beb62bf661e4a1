#pragma once

#include "core/settings/app_settings.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tavelo {

class AppSettings;

// Edits the user-facing settings. Reads the store once, when built; writes nothing until the caller
// confirms with apply_to_settings after the dialog was accepted. Applying the values to the running
// window is the caller's job. Fields are checked as the user types: while one holds a value that
// cannot be saved, a note under it says why and the dialog cannot be confirmed.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MIN_FONT_SIZE = ::tavelo::MIN_FONT_SIZE; // points
    static constexpr int MAX_FONT_SIZE = ::tavelo::MAX_FONT_SIZE; // points
    // The update-server field is at least wide enough to show an address of this length whole.
    static constexpr const char* TYPICAL_UPDATE_URL = "https://updates.school.example/tavelo";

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
    // True when every field holds a value that can be saved: a font size within the range and an
    // update server that is empty (none) or an http(s) address.
    bool acceptable() const;
    // Writes language, theme, font size, baud rate, update check and update server, in this order, and
    // then syncs the store. Writes nothing while the values are not acceptable.
    void apply_to_settings();

    // Refuses to close as confirmed while the values are not acceptable.
    void accept() override;

private:
    int _typed_baud() const;
    bool _update_url_ok() const;
    // Shows or hides each field's note and enables OK accordingly.
    void _check();

    AppSettings* _settings;
    QComboBox* _language = nullptr;
    QComboBox* _theme = nullptr;
    QSpinBox* _font_size = nullptr;
    QComboBox* _baud = nullptr;
    QCheckBox* _auto_update = nullptr;
    QLineEdit* _update_url = nullptr;
    QLabel* _font_size_note = nullptr;
    QLabel* _update_url_note = nullptr;
    QPushButton* _ok = nullptr;
};

} // namespace tavelo
