/*
 * Drives the settings dialog and the package dialog the way a user would, through their named
 * child widgets, key clicks and button presses, and checks what they show and what reaches the
 * store. Each settings test gets a fresh INI file in a temporary directory, wrapped in AppSettings
 * for the dialog. The stored and stored_keys helpers reopen the same file with a plain QSettings,
 * so assertions see the written keys directly. The fixture sets the language and clears the
 * update-URL variable before each test, since the dialog's texts and shown server depend on both.
 * Package dialog tests post a timer callback before calling the blocking get_package, and that
 * callback finds the modal dialog and plays the user.
 */
#include "ui/dialogs/package_dialog.h"
#include "ui/dialogs/settings_dialog.h"

#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using tavelo::AppSettings;
using tavelo::PackageDialog;
using tavelo::SettingsDialog;

namespace {

// A settings store in an INI file of its own, with a second, raw view of the same file to see exactly
// what was written.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Texts compared below are the English ones, so each test starts from English.
        tavelo::set_language("en");
        // The variable overrides the stored update URL in the dialog (see
        // EnvironmentOverrideIsShownAndStored), so a value left in the process would change what
        // other tests show.
        qunsetenv(tavelo::UPDATE_URL_ENV);
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("settings.ini");
        // AppSettings takes ownership of the QSettings. The first test checks that the file still
        // has no keys after a dialog is built over it.
        settings = std::make_unique<AppSettings>(std::make_unique<QSettings>(path, QSettings::IniFormat));
    }
    void TearDown() override
    {
        // Restores the process-wide language and environment, so the next test, in any fixture,
        // starts from the default language and no override.
        qunsetenv(tavelo::UPDATE_URL_ENV);
        tavelo::set_language(tavelo::DEFAULT_LANGUAGE);
    }

    // What the file holds now, read afresh.
    QVariant stored(const QString& key) const
    {
        // A separate QSettings on the same path gives the keys and values as stored, with no
        // AppSettings getter in between.
        QSettings raw(path, QSettings::IniFormat);
        return raw.value(key);
    }
    QStringList stored_keys() const
    {
        QSettings raw(path, QSettings::IniFormat);
        // On a file nothing has written to, allKeys is empty, which is how the tests tell that
        // nothing was saved.
        return raw.allKeys();
    }

    // Looks a widget up by object name. EXPECT_NE records a failure naming the control without
    // leaving the helper, because ASSERT_* can only be used in functions returning void. In that
    // case callers get nullptr back.
    template <typename T> static T* control(SettingsDialog& dialog, const char* name)
    {
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static void type_baud(SettingsDialog& dialog, const QString& text)
    {
        // The baud list is editable and so has a line edit. Clearing it and typing key by key
        // takes the user's path rather than picking an index.
        QLineEdit* edit = control<QComboBox>(dialog, "BaudList")->lineEdit();
        edit->clear();
        // With empty text, keyClicks types nothing and leaves the field empty, which is the ""
        // case below.
        QTest::keyClicks(edit, text);
    }

    // Removed with its contents when the fixture is destroyed, so every test starts with no
    // settings file.
    QTemporaryDir dir;
    QString path;
    // The fixture keeps ownership; dialogs get it as a raw pointer through get() and must not
    // outlive the test.
    std::unique_ptr<AppSettings> settings;
};

} // namespace

TEST_F(SettingsDialogTest, FreshStoreShowsTheDefaultsAndConfirmingSavesThem)
{
    SettingsDialog dialog(settings.get());
    // The list shows the language the store defaults to, later saved as "ru", even though SetUp
    // made the interface English.
    EXPECT_EQ(control<QComboBox>(dialog, "LanguageList")->currentText(), "Русский");
    EXPECT_EQ(control<QComboBox>(dialog, "ThemeList")->currentText(), "Dark");
    EXPECT_EQ(control<QSpinBox>(dialog, "FontSize")->value(), 12);
    EXPECT_EQ(control<QComboBox>(dialog, "BaudList")->currentText(), "115200");
    EXPECT_TRUE(control<QCheckBox>(dialog, "AutoUpdate")->isChecked());
    // With no URL stored and no override, the field holds the default URL as its text and also as
    // its placeholder, so an emptied field still shows it.
    EXPECT_EQ(control<QLineEdit>(dialog, "UpdateUrl")->text(), tavelo::DEFAULT_UPDATE_URL);
    EXPECT_EQ(control<QLineEdit>(dialog, "UpdateUrl")->placeholderText(), tavelo::DEFAULT_UPDATE_URL);
    // Building the dialog writes nothing: the defaults live only in the controls until applied.
    EXPECT_TRUE(stored_keys().isEmpty());

    // Called directly, without exec or accept, so the test checks the write on its own.
    dialog.apply_to_settings();
    EXPECT_EQ(stored("language").toString(), "ru");
    EXPECT_EQ(stored("theme").toString(), "dark");
    EXPECT_EQ(stored("font_size").toInt(), 12);
    EXPECT_EQ(stored("baud").toInt(), 115200);
    // In an INI file QSettings stores a bool as the text "true" or "false", so the raw value is
    // compared as a string.
    EXPECT_EQ(stored("auto_update").toString(), "true");
    EXPECT_EQ(stored("update_url").toString(), tavelo::DEFAULT_UPDATE_URL);
}

TEST_F(SettingsDialogTest, ShowsTheTextsOfTheCurrentLanguage)
{
    SettingsDialog dialog(settings.get());
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList labels;
    // Takes each row's label in row order. A row with no label contributes an empty string, so the
    // list keeps row positions.
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
        labels << (label != nullptr ? qobject_cast<QLabel*>(label->widget())->text() : QString());
    }
    EXPECT_EQ(labels, (QStringList{"Interface language:", "Theme:", "Font size:", "Default baud rate:",
                                   QString(), "Update server"}));
    EXPECT_EQ(control<QCheckBox>(dialog, "AutoUpdate")->text(), "Check for updates on startup");
    auto* theme = control<QComboBox>(dialog, "ThemeList");
    EXPECT_EQ(theme->itemText(0), "Light");
    EXPECT_EQ(theme->itemText(1), "Dark");
    auto* baud = control<QComboBox>(dialog, "BaudList");
    QStringList rates;
    for (int i = 0; i < baud->count(); ++i) {
        rates << baud->itemText(i);
    }
    // The default 115200 comes first, followed by the other rates in ascending order.
    EXPECT_EQ(rates, (QStringList{"115200", "9600", "57600", "230400", "460800"}));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), "OK");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

TEST_F(SettingsDialogTest, UnchangedConfirmWritesBackWhatItShowed)
{
    settings->set_language("en");
    settings->set_theme("light");
    // 40 is above the size range, so the dialog shows 32, its top, and later saves that.
    settings->set_font_size(40);
    settings->set_baud(9600);
    settings->set_auto_update(false);
    settings->set_update_url("https://updates.example.org/manifest");

    SettingsDialog dialog(settings.get());
    // Values fields in order: language, theme, font size, baud, auto update, update URL.
    const SettingsDialog::Values shown = dialog.values();
    EXPECT_EQ(shown, (SettingsDialog::Values{"en", "light", 32, 9600, false,
                                             "https://updates.example.org/manifest"}));
    EXPECT_EQ(control<QSpinBox>(dialog, "FontSize")->value(), 32);
    // 9600 is the second entry of the baud list, so the index is 1.
    EXPECT_EQ(control<QComboBox>(dialog, "BaudList")->currentIndex(), 1);

    dialog.apply_to_settings();
    EXPECT_EQ(stored("language").toString(), "en");
    EXPECT_EQ(stored("theme").toString(), "light");
    // Confirming without edits writes the shown 32 back, replacing the stored 40.
    EXPECT_EQ(stored("font_size").toInt(), 32);
    EXPECT_EQ(stored("baud").toInt(), 9600);
    EXPECT_EQ(stored("auto_update").toString(), "false");
    EXPECT_EQ(stored("update_url").toString(), "https://updates.example.org/manifest");

    // A size below the range comes up to its bottom.
    settings->set_font_size(3);
    EXPECT_EQ(SettingsDialog(settings.get()).values().font_size, 8);
}

TEST_F(SettingsDialogTest, EditedValuesAreSaved)
{
    SettingsDialog dialog(settings.get());
    // As the expected Values show, index 1 of the language list is English, index 0 of the theme
    // list is Light and index 4 of the baud list is 460800.
    control<QComboBox>(dialog, "LanguageList")->setCurrentIndex(1);
    control<QComboBox>(dialog, "ThemeList")->setCurrentIndex(0);
    control<QSpinBox>(dialog, "FontSize")->setValue(15);
    control<QComboBox>(dialog, "BaudList")->setCurrentIndex(4);
    control<QCheckBox>(dialog, "AutoUpdate")->setChecked(false);
    QLineEdit* url = control<QLineEdit>(dialog, "UpdateUrl");
    url->clear();
    // The blanks around the typed URL are trimmed by values(), as the expected value shows.
    QTest::keyClicks(url, "  https://mirror.example.net/m  ");

    EXPECT_EQ(dialog.values(),
              (SettingsDialog::Values{"en", "light", 15, 460800, false, "https://mirror.example.net/m"}));
    dialog.apply_to_settings();
    // Read back through AppSettings' getters this time, so the values also come through its own
    // reading.
    EXPECT_EQ(settings->language(), "en");
    EXPECT_EQ(settings->theme(), "light");
    EXPECT_EQ(settings->font_size(), 15);
    EXPECT_EQ(settings->baud(), 460800);
    EXPECT_FALSE(settings->auto_update());
    EXPECT_EQ(settings->update_url(), "https://mirror.example.net/m");
}

TEST_F(SettingsDialogTest, BaudRateTextIsReadAsAWholeNumberOrKeepsTheStoredRate)
{
    struct Case
    {
        const char* typed;
        int saved;
    };
    // The stored rate is 57600.
    const Case cases[] = {
        {"abc", 57600},  {" 300 ", 300},  {"300", 300},       {"+300", 300},          {"", 57600},
        {"   ", 57600},  {"12.5", 57600}, {"1e5", 57600},     {"99999999999", 57600}, {"0x100", 57600},
        {"-300", 57600}, {"0", 57600},    {"230400", 230400}, {"1000000", 1000000},
    };
    // Each case resets the stored rate and builds a fresh dialog, so a rate saved by one case
    // never becomes the fallback of the next.
    for (const Case& c : cases) {
        settings->set_baud(57600);
        SettingsDialog dialog(settings.get());
        type_baud(dialog, c.typed);
        // Per the table, " 300 " and "+300" give 300, and so does "1000000", which is not in the
        // list. "12.5", "1e5", "0x100", "-300", "0", blanks and "99999999999" (too large for an
        // int) all keep the stored 57600.
        EXPECT_EQ(dialog.values().baud, c.saved) << '"' << c.typed << '"';
        dialog.apply_to_settings();
        // The file agrees with values() for every case, so the fallback holds for what is written,
        // not only for what is reported.
        EXPECT_EQ(stored("baud").toInt(), c.saved) << '"' << c.typed << '"';
    }
}

TEST_F(SettingsDialogTest, CancelWritesNothing)
{
    {
        // The dialog is destroyed at the end of this block before the file is checked, so a write
        // made on destruction would also show up.
        SettingsDialog dialog(settings.get());
        control<QComboBox>(dialog, "LanguageList")->setCurrentIndex(1);
        control<QSpinBox>(dialog, "FontSize")->setValue(20);
        type_baud(dialog, "9600");
        control<QLineEdit>(dialog, "UpdateUrl")->clear();
        // exec runs its own event loop. The zero-delay timer fires inside that loop and rejects
        // the dialog, so exec returns Rejected.
        QTimer::singleShot(0, &dialog, &QDialog::reject);
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    // Four edits were made, including a cleared URL, yet a rejected dialog leaves the file without
    // any key.
    EXPECT_TRUE(stored_keys().isEmpty());
}

TEST_F(SettingsDialogTest, ClearedUpdateServerIsSavedEmpty)
{
    SettingsDialog dialog(settings.get());
    QLineEdit* url = control<QLineEdit>(dialog, "UpdateUrl");
    url->clear();
    // Blanks only, which values() trims to an empty string.
    QTest::keyClicks(url, "   ");
    dialog.apply_to_settings();
    // isValid tells an empty string that was written apart from an absent key, which would also
    // read as an empty string.
    EXPECT_TRUE(stored("update_url").isValid());
    EXPECT_EQ(stored("update_url").toString(), "");
    // The getter gives the empty string back rather than the default URL, so clearing the server
    // is kept as a choice.
    EXPECT_EQ(settings->update_url(), "");
}

TEST_F(SettingsDialogTest, EnvironmentOverrideIsShownAndStored)
{
    settings->set_update_url("https://stored.example.org/m");
    // qputenv changes the whole process; TearDown removes the variable again.
    qputenv(tavelo::UPDATE_URL_ENV, "https://override.example.org/m");
    SettingsDialog dialog(settings.get());
    EXPECT_EQ(control<QLineEdit>(dialog, "UpdateUrl")->text(), "https://override.example.org/m");
    dialog.apply_to_settings();
    // Applying writes the override, replacing the URL that was stored before.
    EXPECT_EQ(stored("update_url").toString(), "https://override.example.org/m");
}

TEST_F(SettingsDialogTest, LongUpdateServerAddressShowsItsStart)
{
    settings->set_update_url("https://updates.tavelo.example.org/api/v1/releases/channel/stable/manifest");
    SettingsDialog dialog(settings.get());
    dialog.show();
    // Widths mean something only once the window is shown and laid out, so the test waits for it
    // to be exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* field = control<QLineEdit>(dialog, "UpdateUrl");
    // ASSERT guards the premise: unless the address is wider than the field, the scroll checks
    // below would prove nothing.
    ASSERT_LT(field->width(), field->fontMetrics().horizontalAdvance(field->text()));
    EXPECT_EQ(field->cursorPosition(), 0);
    // The text is scrolled to its start: the cursor, at the first character, sits at the field's left.
    EXPECT_LT(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), field->width() / 4);
}

TEST_F(SettingsDialogTest, FieldsAreCheckedAsTheUserTypes)
{
    struct Case
    {
        const char* font_size;  // typed over the stored 12
        const char* update_url; // typed over the default
        bool size_ok;
        bool url_ok;
        int saved_size; // when both are fine
    };
    // Per the table, sizes from 8 to 32 pass, while 7, 3, 999 and an empty field fail. A URL
    // passes when it is empty or is http or https with a host and no blanks. A bare host, ftp,
    // file, a scheme with nothing after it and a space in the host all fail.
    const Case cases[] = {
        {"20", "https://updates.school.example/tavelo", true, true, 20},
        {"8", "http://192.168.1.10:8080/m", true, true, 8},
        {"32", "", true, true, 32}, // no update server: the releases feed
        {"999", "https://updates.school.example/tavelo", false, true, 0},
        {"7", "https://updates.school.example/tavelo", false, true, 0},
        {"3", "https://updates.school.example/tavelo", false, true, 0},
        {"", "https://updates.school.example/tavelo", false, true, 0},
        {"12", "not a url", true, false, 0},
        {"12", "updates.school.example/tavelo", true, false, 0},
        {"12", "ftp://updates.school.example/tavelo", true, false, 0},
        {"12", "file:///etc/passwd", true, false, 0},
        {"12", "https://", true, false, 0},
        {"12", "https://exa mple.org/m", true, false, 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.font_size) + " | " + c.update_url;
        settings->set_font_size(12);
        SettingsDialog dialog(settings.get());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* size = control<QSpinBox>(dialog, "FontSize");
        // A spinbox edits through an inner QLineEdit. Selecting all and pressing Backspace empties
        // it first, since typing alone would insert next to the stored 12.
        QLineEdit* size_edit = size->findChild<QLineEdit*>();
        size_edit->selectAll();
        QTest::keyClick(size, Qt::Key_Backspace);
        QTest::keyClicks(size, c.font_size);
        QLineEdit* url = control<QLineEdit>(dialog, "UpdateUrl");
        url->clear();
        QTest::keyClicks(url, c.update_url);

        // What was typed stays in view, never silently shortened to what the range allows.
        EXPECT_EQ(size->text(), c.font_size) << what;
        // The dialog is shown because isVisible is false for every widget of a hidden window, and
        // a hidden note would then always read as not shown.
        EXPECT_EQ(control<QLabel>(dialog, "FontSizeNote")->isVisible(), !c.size_ok) << what;
        EXPECT_EQ(control<QLabel>(dialog, "UpdateUrlNote")->isVisible(), !c.url_ok) << what;
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_EQ(ok->isEnabled(), c.size_ok && c.url_ok) << what;
        // acceptable() matches the OK button's enabled state in every case.
        EXPECT_EQ(dialog.acceptable(), c.size_ok && c.url_ok) << what;

        // accept() is called even while OK is disabled, and the failing cases show it does not
        // close the dialog then.
        dialog.accept();
        dialog.apply_to_settings();
        if (c.size_ok && c.url_ok) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << what;
            EXPECT_EQ(stored("font_size").toInt(), c.saved_size) << what;
            // A passing URL is stored exactly as typed, and so is an empty one.
            EXPECT_EQ(stored("update_url").toString(), c.update_url) << what;
        } else {
            // Neither confirming nor applying gets an unsaveable value into the store.
            EXPECT_TRUE(dialog.isVisible()) << what;
            // 12 is what the setter put in before the dialog was built. No update_url key exists,
            // because none was set after the file was last cleared.
            EXPECT_EQ(stored("font_size").toInt(), 12) << what;
            EXPECT_FALSE(stored("update_url").isValid()) << what;
        }
        // Clearing the file between cases means each case starts with update_url absent; the next
        // iteration sets the size again.
        QSettings(path, QSettings::IniFormat).clear();
    }
}

TEST_F(SettingsDialogTest, NotesSayWhyInTheCurrentLanguage)
{
    // Notes use the language current when the dialog is built. TearDown resets it, and this test
    // also switches to English itself below.
    tavelo::set_language("ru");
    SettingsDialog dialog(settings.get());
    EXPECT_EQ(control<QLabel>(dialog, "FontSizeNote")->text(),
              QString::fromUtf8("Размер шрифта — от 8 до 32"));
    EXPECT_EQ(control<QLabel>(dialog, "UpdateUrlNote")->text(),
              QString::fromUtf8("Нужен адрес, который начинается с http:// или https://"));
    tavelo::set_language("en");
    SettingsDialog english(settings.get());
    EXPECT_EQ(control<QLabel>(english, "FontSizeNote")->text(), "The font size is from 8 to 32");
}

TEST_F(SettingsDialogTest, ReturnOnAnOutOfRangeSizeConfirmsNothingAndLeavingBringsItInRange)
{
    SettingsDialog dialog(settings.get());
    dialog.show();
    // Waits until the window is active, not merely exposed, because focus and key events must
    // reach the field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* size = control<QSpinBox>(dialog, "FontSize");
    QLineEdit* size_edit = size->findChild<QLineEdit*>();
    size->setFocus();
    size_edit->selectAll();
    QTest::keyClicks(size, "999");
    // Return would trigger the dialog's default button, but with 999 in the field the dialog stays
    // open.
    QTest::keyClick(size, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    // While the field has focus, the typed text is left as is, not clamped.
    EXPECT_EQ(size->text(), "999");
    EXPECT_FALSE(dialog.acceptable());

    // Moving on puts the nearer end of the range in the field, where the user sees it.
    control<QLineEdit>(dialog, "UpdateUrl")->setFocus();
    EXPECT_EQ(size->text(), "32");
    // 999 lies above 32, so the nearer end is the top. After that the note hides and the dialog
    // becomes acceptable.
    EXPECT_EQ(size->value(), 32);
    EXPECT_FALSE(control<QLabel>(dialog, "FontSizeNote")->isVisible());
    EXPECT_TRUE(dialog.acceptable());
}

TEST_F(SettingsDialogTest, UpdateServerFieldShowsATypicalAddressWhole)
{
    SettingsDialog dialog(settings.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* field = control<QLineEdit>(dialog, "UpdateUrl");
    field->setText(SettingsDialog::TYPICAL_UPDATE_URL);
    // The field must be at least 4 pixels wider than the typical address's advance.
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()) + 4);
}

TEST_F(SettingsDialogTest, UnknownLanguageAndThemeShowTheFirstItemAndSaveIt)
{
    settings->set_language("de");
    settings->set_theme("solarized");
    SettingsDialog dialog(settings.get());
    // Unknown stored codes fall back to each list's first item. For the theme that is Light,
    // whereas a missing theme shows Dark.
    EXPECT_EQ(control<QComboBox>(dialog, "LanguageList")->currentText(), "Русский");
    EXPECT_EQ(control<QComboBox>(dialog, "ThemeList")->currentText(), "Light");
    // Applying replaces "de" and "solarized" in the file with the first items that were shown.
    dialog.apply_to_settings();
    EXPECT_EQ(stored("language").toString(), "ru");
    EXPECT_EQ(stored("theme").toString(), "light");
}

namespace {

// Runs get_package while `act` plays the user on the dialog it shows.
std::optional<QString> answer_package_dialog(const std::function<void(PackageDialog*)>& act)
{
    // Set by the callback. The EXPECT below fails the test if no PackageDialog was the active
    // modal widget when the timer fired.
    bool acted = false;
    // get_package blocks until its dialog closes, so this zero-delay timer fires inside the
    // dialog's event loop. Capturing by reference holds because this function does not return
    // before then.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<PackageDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        acted = true;
        act(dialog);
    });
    const std::optional<QString> result = PackageDialog::get_package();
    EXPECT_TRUE(acted);
    return result;
}

// Types into the named field, then clicks the chosen button with the mouse, so the button's own
// click path decides the result.
void type_and_press(PackageDialog* dialog, const QString& text, QDialogButtonBox::StandardButton button)
{
    QTest::keyClicks(dialog->findChild<QLineEdit*>("PackageName"), text);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(button), Qt::LeftButton);
}

} // namespace

TEST(PackageDialogTest, InstallGivesTheTrimmedNameAndNothingOtherwise)
{
    struct Case
    {
        const char* typed;
        QDialogButtonBox::StandardButton button;
        std::optional<QString> result;
    };
    // OK with text gives the name trimmed of blanks. OK with an empty or blank-only name gives no
    // value, the same as Cancel.
    const Case cases[] = {
        {"  umqtt.simple  ", QDialogButtonBox::Ok, QString("umqtt.simple")},
        {"github:org/repo", QDialogButtonBox::Ok, QString("github:org/repo")},
        {"", QDialogButtonBox::Ok, std::nullopt},
        {"    ", QDialogButtonBox::Ok, std::nullopt},
        {"umqtt.simple", QDialogButtonBox::Cancel, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case opens a new dialog through get_package, so no typed text carries over.
        const auto result =
            answer_package_dialog([&](PackageDialog* dialog) { type_and_press(dialog, c.typed, c.button); });
        EXPECT_EQ(result, c.result) << '"' << c.typed << '"';
    }
}

TEST(PackageDialogTest, ShowsItsTextsWithInstallInPlaceOfOk)
{
    tavelo::set_language("en");
    PackageDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Install package (mip)");
    QStringList labels;
    // Collects every QLabel under the dialog, so the comparison also shows that there are no
    // further labels.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        labels << label->text();
    }
    // The hint appears twice, as a label and as the line edit's placeholder.
    EXPECT_EQ(labels, (QStringList{"Package name or URL:", "e.g. umqtt.simple or github:org/repo"}));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("PackageName")->placeholderText(),
              "e.g. umqtt.simple or github:org/repo");
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    // The accept button keeps the Ok role, so the result logic is unchanged, but it is labeled
    // Install.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), "Install");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Cancel");

    tavelo::set_language("ru");
    // A temporary dialog is enough to see the title follow the language switch.
    EXPECT_EQ(PackageDialog().windowTitle(), "Установка пакета (mip)");
    // This test has no fixture TearDown, so it restores the default language itself.
    tavelo::set_language(tavelo::DEFAULT_LANGUAGE);
}
