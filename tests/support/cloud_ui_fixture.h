/*
 * Runs the real cloud panel against a loopback test portal for each test. SetUp gives each test
 * its own temporary directory, an INI settings file pointing at the portal, an account, and
 * environment variables for the API, CDN and browser. make_panel must run before any helper that
 * reads _panel, and it routes every panel question to the answer queues. Tests fill those queues
 * before the panel asks, then drive the list through helpers that find widgets by object name and
 * wait with idle(). _panel is declared after the settings and account it points into, so it is
 * destroyed before them.
 */
#pragma once

// The cloud panel and the sign-in dialog, offscreen, against the loopback test portal. The browser is
// the platform launcher (xdg-open) running a stand-in that fetches the sign-in address with the
// application's HTTP client. The panel's questions are answered by a script instead of modal dialogs;
// everything else is the real widget, its threads and the real client.
#include "ui/cloud_files.h"
#include "ui/dialogs/auth_dialog.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/platform/task.h"
#include "core/settings/app_settings.h"

#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/scoped_environment.h"
#include "support/trusted_test_ca.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace tavelo::test {

// Limit in milliseconds for each wait on the panel (30000 ms = 30 s); idle() uses it.
inline constexpr int OP_TIMEOUT_MS = 30000;

// Gives an empty array both when the file cannot be opened and when it is empty, so callers cannot
// tell the two apart.
inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CloudUiTest : public ::testing::Test
{
protected:
    // Runs once before any test in the suite and stops the suite with the CA's own error when the
    // test CA could not be set up.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test::trusted_test_ca().ok()) << test::trusted_test_ca().error().toStdString();
    }
    void SetUp() override
    {
        set_language("en");
        ASSERT_TRUE(_dir.isValid());
        // The portal serves with the test CA's server configuration, so any client that trusts
        // that CA accepts its certificate.
        _portal = std::make_unique<TestPortal>(test::trusted_test_ca().server_configuration());
        ASSERT_TRUE(_portal->start());
        // The settings file lives in the per-test temporary directory, so every test starts from
        // empty settings.
        _settings_path = _dir.filePath("settings.ini");
        _settings =
            std::make_unique<AppSettings>(std::make_unique<QSettings>(_settings_path, QSettings::IniFormat));
        _settings->set_portal_url(_portal->portal_url());
        _account = std::make_unique<CloudAccount>(_settings.get());
        // These values come from the started portal, so they can only be set after start()
        // succeeds.
        _env.set(API_URL_ENV, _portal->api_url().toUtf8());
        _env.set(CDN_URL_ENV, _portal->cdn_url().toUtf8());
        // The launcher's generic path (no desktop session), which runs BROWSER; the stand-in trusts
        // the test CA through SSL_CERT_FILE as the application would.
        const QString stand_in = QCoreApplication::applicationDirPath() + "/tavelo_test_browser";
        ASSERT_TRUE(QFile::exists(stand_in)) << stand_in.toStdString();
        _env.set("BROWSER", stand_in.toLocal8Bit());
        _env.set("SSL_CERT_FILE", test::trusted_test_ca().ca_cert_path().toLocal8Bit());
        test::without_desktop_session(_env);
    }
    void TearDown() override
    {
        // The panel is shut down before it is destroyed, and only if a test built one; the
        // language is reset afterwards so later tests get the default.
        if (_panel) {
            _panel->shutdown();
            _panel.reset();
        }
        set_language(DEFAULT_LANGUAGE);
    }

    // A panel whose questions come from the queues below.
    CloudFilesPanel& make_panel()
    {
        _panel = std::make_unique<CloudFilesPanel>(_settings.get(), _account.get());
        _panel->resize(400, 500);
        _panel->show();
        CloudFilesPanel::Prompts prompts;
        // Each prompt appends its question to _asked as "title|label|extra" and answers with the
        // front of its queue; text and choice return nullopt when their queue is empty.
        prompts.text = [this](const QString& title, const QString& label, const QString& text) {
            _asked.append(title + "|" + label + "|" + text);
            return pop(_texts);
        };
        prompts.choice = [this](const QString& title, const QString& label, const QStringList& entries) {
            _asked.append(title + "|" + label + "|" + entries.join(","));
            return pop(_choices);
        };
        // Unlike the other prompts, this one records nothing in _asked, and an empty queue answers
        // with an empty list.
        prompts.open_files = [this](const QString&) { return pop(_files).value_or(QStringList()); };
        prompts.save_file = [this](const QString&, const QString& proposed) {
            _asked.append(proposed);
            return pop(_save_paths).value_or(QString());
        };
        // With no queued answer, confirm answers false.
        prompts.confirm = [this](const QString& title, const QString& question) {
            _asked.append(title + "|" + question);
            return pop(_confirms).value_or(false);
        };
        _panel->set_prompts(prompts);
        return *_panel;
    }

    // Copies the front and then removes it, so answers are used first-in first-out; an empty queue
    // gives nullopt.
    template <typename T> static std::optional<T> pop(std::deque<T>& queue)
    {
        if (queue.empty()) {
            return std::nullopt;
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    }

    bool idle() const
    {
        // Processes events while waiting and returns false if the panel is still busy after
        // OP_TIMEOUT_MS; _panel must already exist.
        return QTest::qWaitFor([this] { return !_panel->is_busy(); }, OP_TIMEOUT_MS);
    }

    QListWidget* list() const { return _panel->findChild<QListWidget*>("CloudList"); }
    // Dereferences the label without a check, so it needs a panel that has a child named
    // "CloudCrumbs".
    QString crumbs() const { return _panel->findChild<QLabel*>("CloudCrumbs")->text(); }
    QToolButton* button(const char* name) const { return _panel->findChild<QToolButton*>(name); }

    // The list's texts in row order.
    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i) {
            texts.append(list()->item(i)->text());
        }
        return texts;
    }
    // Returns the first row whose text matches exactly, so among duplicate names only the first is
    // reachable; returns nullptr when no row matches.
    QListWidgetItem* entry(const QString& text) const
    {
        for (int i = 0; i < list()->count(); ++i) {
            if (list()->item(i)->text() == text) {
                return list()->item(i);
            }
        }
        return nullptr;
    }
    void double_click(const QString& text) const
    {
        QListWidgetItem* item = entry(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        // visualItemRect is in viewport coordinates, which is why the clicks go to viewport() and
        // not to the list.
        const QPoint center = list()->visualItemRect(item).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, center);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, center);
    }
    // Triggers the context menu entry `action` on the list entry `text`, as the popup offers it.
    void context_action(const QString& text, const QString& action) const
    {
        QListWidgetItem* item = entry(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        // The menu is built for the point but never shown, so no popup blocks the test; the first
        // action with exactly matching text is triggered, and unique_ptr deletes the menu on
        // return.
        const std::unique_ptr<QMenu> menu = _panel->make_context_menu(list()->visualItemRect(item).center());
        for (QAction* candidate : menu->actions()) {
            if (candidate->text() == action) {
                candidate->trigger();
                return;
            }
        }
        FAIL() << "no menu entry " << action.toStdString();
    }
    QString row_parent(const QString& name) const
    {
        // Scans the portal's stored rows for the first one with that filename; "<absent>" tells a
        // missing row apart from an empty parent_id.
        for (const auto value : _portal->rows()) {
            if (value.toObject().value("filename").toString() == name) {
                return value.toObject().value("parent_id").toString();
            }
        }
        return "<absent>";
    }
    QString write_file(const QString& name, const QByteArray& content) const
    {
        QFile file(_dir.filePath(name));
        // If opening fails, the test records a failure but still gets the path back.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Declared first, so it is destroyed last, after everything that used files inside it.
    QTemporaryDir _dir;
    test::ScopedEnvironment _env;
    std::unique_ptr<TestPortal> _portal;
    QString _settings_path;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<CloudAccount> _account;
    std::unique_ptr<CloudFilesPanel> _panel;
    // Answer queues for the prompts above, consumed front first; an empty queue falls back to each
    // prompt's default.
    std::deque<QString> _texts;
    std::deque<int> _choices;
    std::deque<QStringList> _files;
    std::deque<QString> _save_paths;
    std::deque<bool> _confirms;
    // Every question the panel asked, in order, in the formats the prompts build.
    QStringList _asked;
};

} // namespace tavelo::test
