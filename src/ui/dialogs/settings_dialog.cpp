#include "ui/dialogs/settings_dialog.h"

#include "base/i18n.h"
#include "core/settings/app_settings.h"
#include "core/net/endpoints.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tavelo {

namespace {

// Rates offered in the baud list, in this order; any other whole number may be typed.
const QStringList BAUD_CHOICES = {QStringLiteral("115200"), QStringLiteral("9600"), QStringLiteral("57600"),
                                  QStringLiteral("230400"), QStringLiteral("460800")};

// Selects the item holding value; a value no item holds leaves the first item selected.
void select_data(QComboBox* combo, const QString& value)
{
    const int index = combo->findData(value);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

SettingsDialog::SettingsDialog(AppSettings* settings, QWidget* parent) : QDialog(parent), _settings(settings)
{
    setWindowTitle(tavelo::tr(QStringLiteral("settings.title")));

    _language = new QComboBox(this);
    _language->setObjectName(QStringLiteral("LanguageList"));
    for (const auto& [code, name] : AVAILABLE_LANGUAGES) {
        _language->addItem(name, code);
    }
    select_data(_language, _settings->language());

    _theme = new QComboBox(this);
    _theme->setObjectName(QStringLiteral("ThemeList"));
    _theme->addItem(tavelo::tr(QStringLiteral("settings.theme_light")), QStringLiteral("light"));
    _theme->addItem(tavelo::tr(QStringLiteral("settings.theme_dark")), QStringLiteral("dark"));
    select_data(_theme, _settings->theme());

    _font_size = new QSpinBox(this);
    _font_size->setObjectName(QStringLiteral("FontSize"));
    _font_size->setRange(MIN_FONT_SIZE, MAX_FONT_SIZE);
    // The spin box brings an out-of-range stored size into its range.
    _font_size->setValue(_settings->font_size());

    _baud = new QComboBox(this);
    _baud->setObjectName(QStringLiteral("BaudList"));
    _baud->setEditable(true);
    _baud->addItems(BAUD_CHOICES);
    const QString stored_baud = QString::number(_settings->baud());
    const int baud_index = _baud->findText(stored_baud);
    if (baud_index >= 0) {
        _baud->setCurrentIndex(baud_index);
    } else {
        _baud->setEditText(stored_baud);
    }

    _auto_update = new QCheckBox(tavelo::tr(QStringLiteral("settings.auto_update")), this);
    _auto_update->setObjectName(QStringLiteral("AutoUpdate"));
    _auto_update->setChecked(_settings->auto_update());

    _update_url = new QLineEdit(this);
    _update_url->setObjectName(QStringLiteral("UpdateUrl"));
    _update_url->setPlaceholderText(QString::fromUtf8(DEFAULT_UPDATE_URL));
    // The effective address, an environment override included, so that what is shown is what is saved.
    _update_url->setText(_settings->update_url());
    // A long address would show its end; its scheme and host are what the user needs to see.
    _update_url->setCursorPosition(0);

    auto* form = new QFormLayout;
    form->addRow(tavelo::tr(QStringLiteral("settings.language")), _language);
    form->addRow(tavelo::tr(QStringLiteral("settings.theme")), _theme);
    form->addRow(tavelo::tr(QStringLiteral("settings.font_size")), _font_size);
    form->addRow(tavelo::tr(QStringLiteral("settings.baud")), _baud);
    form->addRow(_auto_update);
    form->addRow(tavelo::tr(QStringLiteral("settings.update_url")), _update_url);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

SettingsDialog::Values SettingsDialog::values() const
{
    Values values;
    values.language = _language->currentData().toString();
    values.theme = _theme->currentData().toString();
    values.font_size = _font_size->value();
    values.baud = _typed_baud();
    values.auto_update = _auto_update->isChecked();
    values.update_url = _update_url->text().trimmed();
    return values;
}

void SettingsDialog::apply_to_settings()
{
    const Values chosen = values();
    _settings->set_language(chosen.language);
    _settings->set_theme(chosen.theme);
    _settings->set_font_size(chosen.font_size);
    _settings->set_baud(chosen.baud);
    _settings->set_auto_update(chosen.auto_update);
    _settings->set_update_url(chosen.update_url);
    _settings->sync();
}

int SettingsDialog::_typed_baud() const
{
    // A whole decimal number, sign allowed, that is a usable rate; anything else keeps the stored rate
    // rather than failing the dialog. A rate of zero or below could only make the next connection fail.
    bool ok = false;
    const int typed = _baud->currentText().trimmed().toInt(&ok, 10);
    return ok && typed > 0 ? typed : _settings->baud();
}

} // namespace tavelo
