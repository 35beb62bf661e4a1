#include "ui/dialogs/settings_dialog.h"

#include "base/i18n.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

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

// More digits than any size anyone means; such a keystroke is refused.
constexpr qsizetype MOST_SIZE_DIGITS = 9;
// Room the line edit's frame and margins take beside its text.
constexpr int LINE_EDIT_CHROME_PX = 16;

bool whole_number(const QString& text)
{
    const QString digits = text.trimmed();
    return !digits.isEmpty() && digits.size() <= MOST_SIZE_DIGITS &&
           std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A spin box that lets a number outside its range stand while it is typed. The plain one refuses the
// keystroke that leaves the range, so typing 999 into 8 to 32 left "9" in the field and 9 was saved.
class FontSizeBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QSpinBox::validate(text, pos);
        return state == QValidator::Invalid && whole_number(text) ? QValidator::Intermediate : state;
    }

    // Leaving the field with a number outside the range brings it, in view, to the nearer end.
    void fixup(QString& text) const override
    {
        if (whole_number(text)) {
            text = QString::number(
                std::clamp(text.trimmed().toLongLong(), qlonglong{minimum()}, qlonglong{maximum()}));
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return would correct the number and confirm the dialog in one stroke; the field's note
        // says what is wrong instead.
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !hasAcceptableInput()) {
            event->accept();
            return;
        }
        QSpinBox::keyPressEvent(event);
    }
};

// A field with its note under it; the note stays hidden while the field is fine.
QWidget* with_note(QWidget* field, QLabel* note, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    field->setParent(box);
    column->addWidget(field);
    note->setParent(box);
    note->setWordWrap(true);
    note->setStyleSheet("color:" + QString(DANGER) + ";");
    note->hide();
    column->addWidget(note);
    return box;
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

    _font_size = new FontSizeBox(this);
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
    _update_url->setMinimumWidth(
        _update_url->fontMetrics().horizontalAdvance(QString::fromLatin1(TYPICAL_UPDATE_URL)) +
        LINE_EDIT_CHROME_PX);

    _font_size_note = new QLabel(
        tavelo::tr(QStringLiteral("settings.font_size_range"),
                   {{QStringLiteral("min"), MIN_FONT_SIZE}, {QStringLiteral("max"), MAX_FONT_SIZE}}),
        this);
    _font_size_note->setObjectName(QStringLiteral("FontSizeNote"));
    _update_url_note = new QLabel(tavelo::tr(QStringLiteral("settings.update_url_invalid")), this);
    _update_url_note->setObjectName(QStringLiteral("UpdateUrlNote"));

    auto* form = new QFormLayout;
    form->addRow(tavelo::tr(QStringLiteral("settings.language")), _language);
    form->addRow(tavelo::tr(QStringLiteral("settings.theme")), _theme);
    form->addRow(tavelo::tr(QStringLiteral("settings.font_size")),
                 with_note(_font_size, _font_size_note, this));
    form->addRow(tavelo::tr(QStringLiteral("settings.baud")), _baud);
    form->addRow(_auto_update);
    form->addRow(tavelo::tr(QStringLiteral("settings.update_url")),
                 with_note(_update_url, _update_url_note, this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(_font_size, &QSpinBox::textChanged, this, &SettingsDialog::_check);
    connect(_update_url, &QLineEdit::textChanged, this, &SettingsDialog::_check);
    _check();
}

bool SettingsDialog::acceptable() const
{
    return _font_size->hasAcceptableInput() && _update_url_ok();
}

bool SettingsDialog::_update_url_ok() const
{
    // Empty is a choice: no update server, the releases feed instead.
    const QString text = _update_url->text().trimmed();
    if (text.isEmpty()) {
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void SettingsDialog::_check()
{
    const bool size_ok = _font_size->hasAcceptableInput();
    _font_size_note->setVisible(!size_ok);
    const bool url_ok = _update_url_ok();
    _update_url_note->setVisible(!url_ok);
    _ok->setEnabled(size_ok && url_ok);
}

void SettingsDialog::accept()
{
    if (acceptable()) {
        QDialog::accept();
    }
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
    if (!acceptable()) {
        return;
    }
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
