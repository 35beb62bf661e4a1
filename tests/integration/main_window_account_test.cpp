// The window's profile button and menus against the loopback test portal: signed out, signing in
// through a browser stand-in, the round avatar, the menu entries, the portal address and signing out;
// a saved sign-in that the credential store hands over while a dialog or menu of the cloud is open.
#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/late_credential_store.h"
#include "support/trusted_test_ca.h"
#include "support/wait_until.h"
#include "ui/avatar_loader.h"
#include "ui/cloud_files.h"
#include "ui/dialogs/auth_dialog.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSslConfiguration>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;
using tavelo::test::wait_until;

namespace {

constexpr int OP_TIMEOUT_MS = 20000;

QStringList menu_texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

class MainWindowAccountTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ca = new test::TestCa;
        ASSERT_TRUE(ca->ok()) << ca->error().toStdString();
        test::trust_test_ca(ca->ca_cert_path());
    }
    static void TearDownTestSuite()
    {
        delete ca;
        ca = nullptr;
    }

    void SetUp() override
    {
        set_language(QStringLiteral("ru"));
        portal = std::make_unique<test::TestPortal>(ca->server_configuration());
        ASSERT_TRUE(portal->start());
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        settings->set_language(QStringLiteral("ru"));
        settings->set_portal_url(portal->portal_url() + QStringLiteral("/"));
        qputenv(API_URL_ENV, portal->api_url().toUtf8());
        qputenv(CDN_URL_ENV, portal->cdn_url().toUtf8());
        // The launcher's generic path runs BROWSER: a stand-in that follows the sign-in redirects.
        qputenv(
            "BROWSER",
            (QCoreApplication::applicationDirPath() + QStringLiteral("/tavelo_test_browser")).toLocal8Bit());
        qputenv("SSL_CERT_FILE", ca->ca_cert_path().toLocal8Bit());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
            qunsetenv(name);
        }
    }

    void TearDown() override
    {
        if (window) {
            window->close();
            window.reset();
        }
        for (const char* name : {API_URL_ENV, CDN_URL_ENV, "BROWSER", "SSL_CERT_FILE"}) {
            qunsetenv(name);
        }
        set_language(QStringLiteral("ru"));
    }

    // Settings whose credential store holds the saved token back until the test lets it answer; the
    // profile of that sign-in is in the settings file already, as a previous run left it.
    void use_late_store()
    {
        auto store = std::make_unique<test::LateCredentialStore>(portal->token());
        late_store = store.get();
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("late.ini")), QSettings::IniFormat),
            std::move(store));
        settings->set_language(QStringLiteral("ru"));
        settings->set_portal_url(portal->portal_url());
        settings->set_tavelo_name(QStringLiteral("Иванова Мария"));
        portal->add_file(QStringLiteral("kept"), QStringLiteral("kept.py"), "print(1)\n");
    }

    QListWidget* cloud_list() const { return window->cloud_panel()->findChild<QListWidget*>("CloudList"); }
    bool cloud_lists(const QString& text) const
    {
        const QListWidget* list = cloud_list();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == text) {
                return true;
            }
        }
        return false;
    }

    // Runs `step` every few milliseconds inside whatever modal loop is running, until it returns true
    // or the bound passes.
    static void poll_inside_loop(std::function<bool()> step, int timeout_ms = OP_TIMEOUT_MS)
    {
        auto* timer = new QTimer;
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(timer, &QTimer::timeout, [timer, step, started, timeout_ms] {
            if (step() || started->elapsed() > timeout_ms) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
    }

    MainWindow& make_window()
    {
        MainWindow::Options options;
        options.port_provider = [] { return QList<PortInfo>{}; };
        options.prompts.warning = [this](const QString&, const QString& message) {
            warnings.append(message);
        };
        options.prompts.open_url = [this](const QUrl& url) { opened.append(url); };
        window = std::make_unique<MainWindow>(settings.get(), options);
        window->show();
        return *window;
    }

    static inline test::TestCa* ca = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<test::TestPortal> portal;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainWindow> window;
    test::LateCredentialStore* late_store = nullptr;
    QStringList warnings;
    QList<QUrl> opened;
};

TEST_F(MainWindowAccountTest, SignInShowsTheNameAndRoundAvatarAndSignOutForgetsTheToken)
{
    MainWindow& w = make_window();
    QToolButton* profile = w.btn_profile;
    EXPECT_EQ(profile->text(), QStringLiteral("Войти"));
    EXPECT_EQ(profile->toolTip(), QStringLiteral("Войти в Tavelo"));
    EXPECT_EQ(profile->popupMode(), QToolButton::DelayedPopup);
    EXPECT_EQ(menu_texts(w.profile_menu()), QStringList{QStringLiteral("Войти")});
    EXPECT_TRUE(w.avatar().isNull());

    // A plain click signs in: the cloud tab comes forward and the browser is sent to the portal.
    profile->click();
    ASSERT_TRUE(wait_until([&] { return !settings->tavelo_token().isEmpty(); }, OP_TIMEOUT_MS))
        << warnings.join('\n').toStdString();
    EXPECT_EQ(w.side_tabs()->currentWidget(), w.cloud_panel());
    ASSERT_TRUE(
        wait_until([&] { return profile->text() == QStringLiteral("Иванова Мария"); }, OP_TIMEOUT_MS));
    EXPECT_EQ(profile->toolTip(), QStringLiteral("Профиль Tavelo"));
    EXPECT_EQ(profile->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(menu_texts(w.profile_menu()),
              (QStringList{QStringLiteral("Мои файлы"), QStringLiteral("Открыть портал Tavelo"),
                           QStringLiteral("—"), QStringLiteral("Выйти")}));

    // The avatar arrives from the file CDN: the middle of the 40x20 picture, cut round.
    ASSERT_TRUE(wait_until([&] { return !w.avatar().isNull(); }, OP_TIMEOUT_MS));
    const QImage avatar = w.avatar().toImage();
    EXPECT_EQ(avatar.size(), QSize(20, 20));
    EXPECT_EQ(QColor(avatar.pixel(10, 10)), QColor(0, 255, 0));
    EXPECT_EQ(qAlpha(avatar.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(avatar.pixel(19, 19)), 0);
    for (int x = 0; x < 20; ++x) {
        const QColor colour = QColor::fromRgba(avatar.pixel(x, 10));
        EXPECT_LT(colour.red(), 40) << x;
        EXPECT_LT(colour.blue(), 40) << x;
    }

    // The portal's own page, with the setting's trailing slash gone.
    w.profile_menu()->actions().at(1)->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), QUrl(portal->portal_url() + QStringLiteral("/lk/panel.php")));

    // Signing out needs no question and forgets the token everywhere.
    w.profile_menu()->actions().at(3)->trigger();
    ASSERT_TRUE(wait_until([&] { return profile->text() == QStringLiteral("Войти"); }, OP_TIMEOUT_MS));
    EXPECT_TRUE(settings->tavelo_token().isEmpty());
    EXPECT_TRUE(settings->tavelo_name().isEmpty());
    EXPECT_TRUE(w.avatar().isNull());
    EXPECT_EQ(menu_texts(w.profile_menu()), QStringList{QStringLiteral("Войти")});
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(MainWindowAccountTest, SignedInWithoutNameOrLoginReadsAsAGenericUser)
{
    settings->set_tavelo_token(QStringLiteral("some-token"));
    MainWindow& w = make_window();
    EXPECT_EQ(w.btn_profile->text(), QStringLiteral("пользователь Tavelo"));
    settings->set_tavelo_login(QStringLiteral("learner@example.org"));
    set_language(QStringLiteral("en"));
    EXPECT_EQ(w.btn_profile->text(), QStringLiteral("learner@example.org"));
    EXPECT_EQ(w.side_tabs()->tabText(1), QStringLiteral("Cloud"));
}

// The store answers while the sign-in dialog waits for the browser: the account is signed in, so the
// dialog closes itself, and the panel that opened it (never replaced) lists the account's files.
TEST_F(MainWindowAccountTest, ASavedTokenArrivingWhileTheSignInDialogIsOpenSignsThePanelInPlace)
{
    use_late_store();
    qputenv("BROWSER", "true"); // a browser that goes nowhere: only the store can sign in
    MainWindow& w = make_window();
    ASSERT_TRUE(late_store->waiting());
    EXPECT_EQ(w.btn_profile->text(), QStringLiteral("Войти"));
    const QPointer<CloudFilesPanel> panel = w.cloud_panel();

    bool answered_while_open = false;
    poll_inside_loop([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TaveloSsoDialog*>(widget) && widget->isVisible()) {
                answered_while_open = true;
                late_store->answer();
                return true;
            }
        }
        return false;
    });
    w.btn_profile->click(); // signs in: the modal dialog runs until the account is signed in
    EXPECT_TRUE(answered_while_open);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<TaveloSsoDialog*>(widget) && widget->isVisible());
    }
    ASSERT_TRUE(wait_until([&] { return cloud_lists(QStringLiteral("📄 kept.py  (9 Б)")); }, OP_TIMEOUT_MS))
        << warnings.join('\n').toStdString();
    EXPECT_EQ(w.cloud_panel(), panel.data());
    EXPECT_EQ(w.side_tabs()->currentWidget(), w.cloud_panel());
    EXPECT_EQ(w.btn_profile->text(), QStringLiteral("Иванова Мария"));
    EXPECT_EQ(w.btn_profile->popupMode(), QToolButton::InstantPopup);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The store answers while the cloud list's context menu is open: the menu's panel stays, picks up the
// account and lists its files; the menu closes normally afterwards.
TEST_F(MainWindowAccountTest, ASavedTokenArrivingWhileTheCloudMenuIsOpenKeepsThePanelAndShowsTheAccount)
{
    use_late_store();
    MainWindow& w = make_window();
    w.side_tabs()->setCurrentWidget(w.cloud_panel());
    const QPointer<CloudFilesPanel> panel = w.cloud_panel();
    QListWidget* list = cloud_list();
    ASSERT_EQ(list->count(), 1); // "sign in to see your files"

    bool answered_while_open = false;
    bool listed_while_open = false;
    poll_inside_loop([&] {
        QWidget* menu = QApplication::activePopupWidget();
        if (!menu) {
            return false;
        }
        if (!answered_while_open) {
            answered_while_open = true;
            late_store->answer();
        }
        // The listing arrives while the menu is still open; then the user dismisses it.
        if (panel && cloud_lists(QStringLiteral("📄 kept.py  (9 Б)"))) {
            listed_while_open = true;
            menu->close();
            return true;
        }
        return false;
    });
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &request); // the popup's loop runs until it closes

    EXPECT_TRUE(answered_while_open);
    EXPECT_TRUE(listed_while_open);
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(w.cloud_panel(), panel.data());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(cloud_lists(QStringLiteral("📄 kept.py  (9 Б)")));
    EXPECT_EQ(w.btn_profile->text(), QStringLiteral("Иванова Мария"));
}

// A language switch keeps the cloud panel with its folder and its running operation, and the panel
// re-reads its own texts.
TEST_F(MainWindowAccountTest, ALanguageSwitchKeepsTheCloudPanelItsFolderAndItsRunningOperation)
{
    settings->set_tavelo_token(portal->token());
    portal->add_folder(QStringLiteral("docs"), QStringLiteral("Docs"));
    portal->add_file(QStringLiteral("inside"), QStringLiteral("a.txt"), "aaa", QStringLiteral("docs"));
    MainWindow& w = make_window();
    w.side_tabs()->setCurrentWidget(w.cloud_panel());
    CloudFilesPanel* panel = w.cloud_panel();
    ASSERT_TRUE(wait_until([&] { return cloud_lists(QStringLiteral("📁 Docs")) && !panel->is_busy(); },
                           OP_TIMEOUT_MS));
    panel->open_item(QStringLiteral("docs"));
    const auto crumbs = [&] { return panel->findChild<QLabel*>("CloudCrumbs")->text(); };
    EXPECT_EQ(crumbs(), QStringLiteral("Мои файлы / Docs"));

    const int listings = portal->seen(QStringLiteral("/edu/cloud/getItems")).size();
    panel->reload(); // under way while the language changes
    ASSERT_TRUE(panel->is_busy());
    set_language(QStringLiteral("en"));
    EXPECT_EQ(w.cloud_panel(), panel);
    EXPECT_EQ(crumbs(), QStringLiteral("My files / Docs"));
    EXPECT_EQ(panel->findChild<QToolButton*>("CloudRefresh")->toolTip(), QStringLiteral("Refresh"));
    ASSERT_TRUE(wait_until([&] { return !panel->is_busy(); }, OP_TIMEOUT_MS));
    // The one listing asked for before the switch is the only one: nothing was rebuilt to ask again.
    EXPECT_EQ(portal->seen(QStringLiteral("/edu/cloud/getItems")).size(), listings + 1);
    EXPECT_EQ(panel->current_folder(), QStringLiteral("docs"));
    EXPECT_TRUE(cloud_lists(QStringLiteral("📄 a.txt  (3 B)")));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST(RoundPixmapTest, KeepsTheCentreOfAWidePictureRound)
{
    QPixmap wide(40, 20);
    wide.fill(Qt::red);
    {
        QImage image = wide.toImage();
        for (int x = 10; x < 30; ++x) {
            for (int y = 0; y < 20; ++y) {
                image.setPixel(x, y, qRgb(0, 0, 255));
            }
        }
        wide = QPixmap::fromImage(image);
    }
    const QImage round = round_pixmap(wide, 20).toImage();
    ASSERT_EQ(round.size(), QSize(20, 20));
    EXPECT_EQ(QColor(round.pixel(10, 10)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(round.pixel(1, 10)).blue(), 255);
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(19, 0)), 0);
}

} // namespace
