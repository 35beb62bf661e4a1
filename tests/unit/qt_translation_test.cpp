// Qt's own buttons and dialogs made after the translation is installed speak the interface language
// (Russian "OK" stays "OK").
#include "ui/qt_translation.h"

#include "base/i18n.h"
#include "ui/dialogs/package_dialog.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

// Every test shares the application's single installed Qt translation, so each one starts from
// whatever the previous one left unless TearDown resets it.
class QtTranslationTest : public ::testing::Test
{
protected:
    // Puts Qt's English back after each test, so a test that ends in Russian cannot change the
    // button texts that the next test expects.
    void TearDown() override { install_qt_translation(QStringLiteral("en")); }
};

struct ButtonCase
{
    QDialogButtonBox::StandardButton button;
    const char* english;
    const char* russian;
};

TEST_F(QtTranslationTest, StandardButtonsFollowTheLanguageBothWays)
{
    // The Russian texts are written without '&' because the Russian loop strips mnemonic markers,
    // while the English "&Yes" and "&No" keep theirs because the English loop compares the raw
    // text.
    const ButtonCase cases[] = {
        {QDialogButtonBox::Ok, "OK", "OK"},          {QDialogButtonBox::Cancel, "Cancel", "Отмена"},
        {QDialogButtonBox::Yes, "&Yes", "Да"},       {QDialogButtonBox::No, "&No", "Нет"},
        {QDialogButtonBox::Open, "Open", "Открыть"}, {QDialogButtonBox::Save, "Save", "Сохранить"},
    };
    ASSERT_TRUE(install_qt_translation("ru"));
    for (const ButtonCase& c : cases) {
        QDialogButtonBox box(c.button);
        // Removing '&' ignores where a translation puts the keyboard shortcut letter; the English
        // name is streamed so a failure names its case.
        EXPECT_EQ(box.button(c.button)->text().remove(QLatin1Char('&')), QString::fromUtf8(c.russian))
            << c.english;
    }

    ASSERT_TRUE(install_qt_translation("en"));
    for (const ButtonCase& c : cases) {
        QDialogButtonBox box(c.button);
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.english)) << c.english;
    }
}

TEST_F(QtTranslationTest, MessageBoxButtonsAndAgainAfterASecondSwitch)
{
    ASSERT_TRUE(install_qt_translation("ru"));
    ASSERT_TRUE(install_qt_translation("en"));
    // Switching ru, en, ru checks that a language installed a second time still takes effect.
    ASSERT_TRUE(install_qt_translation("ru"));
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), "Да");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), "Нет");
}

TEST_F(QtTranslationTest, ARelabelledButtonKeepsItsOwnText)
{
    // set_language switches the application's own strings, which is where the dialog's relabelled
    // OK button gets its text; install_qt_translation only covers Qt's buttons.
    set_language("ru");
    ASSERT_TRUE(install_qt_translation("ru"));
    PackageDialog dialog;
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), "Установить");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Отмена");
    // TearDown resets only Qt's translation, so the application language is restored here.
    set_language(DEFAULT_LANGUAGE);
}

TEST_F(QtTranslationTest, ALanguageWithoutAFileLeavesQtsEnglish)
{
    ASSERT_TRUE(install_qt_translation("ru"));
    // "xx" has no translation file, so installing it fails, and the check below expects Qt's
    // English Cancel rather than the Russian installed just before.
    EXPECT_FALSE(install_qt_translation("xx"));
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

} // namespace
} // namespace tavelo
