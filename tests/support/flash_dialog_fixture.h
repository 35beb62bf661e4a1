#pragma once

// The flash dialog's test fixture: the dialog offscreen against the loopback download site and the
// scripted flashing tool, with a release callback that answers like the window's serial worker.
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "servers/firmware_test_site.h"
#include "support/fake_flash_tool.h"
#include "support/trusted_test_ca.h"
#include "ui/dialogs/flash_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tavelo::test {

constexpr int WAIT_MS = 20000;
const QString PORT = QStringLiteral("/dev/ttyFLASH0");
const QString GENERIC_NEW = QStringLiteral("ESP32_GENERIC-20240222-v1.22.2.bin");
const QString GENERIC_OLD = QStringLiteral("ESP32_GENERIC-20231005-v1.21.0.bin");
const QString S3_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240222-v1.22.2.bin");
constexpr qint64 IMAGE_BYTES = 200000;

class FlashDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_language("en");
        ASSERT_TRUE(site.listen());
        site.set_board_page("ESP32_GENERIC",
                            {"/resources/firmware/" + GENERIC_OLD, "/resources/firmware/" + GENERIC_NEW});
        site.set_board_page("ESP32_GENERIC_S3", {"/resources/firmware/" + S3_IMAGE});
        image = test::random_bytes(IMAGE_BYTES);
        site.set_image(GENERIC_NEW, image);
        site.set_image(GENERIC_OLD, image, FirmwareTestSite::Shape::NO_LENGTH);
        site.set_image(S3_IMAGE, image, FirmwareTestSite::Shape::SHORT);
        qputenv(FIRMWARE_SITE_ENV, site.site().toUtf8());
    }
    void TearDown() override
    {
        dialog.reset();
        qunsetenv(FIRMWARE_SITE_ENV);
        set_language(DEFAULT_LANGUAGE);
    }

    // A dialog shown the way the window shows it, counting the release callback's calls. Like the
    // window's serial worker, the port is said to be free a moment later, unless `answer_release` is
    // false (a worker that still holds the port).
    void open(const QString& port = PORT, AppSettings* settings = nullptr)
    {
        FlashDialog::ReleaseCallback release;
        if (board_connected) {
            release = [this] {
                ++releases;
                if (answer_release) {
                    QMetaObject::invokeMethod(dialog.get(), &FlashDialog::port_released,
                                              Qt::QueuedConnection);
                }
            };
        }
        dialog = std::make_unique<FlashDialog>(port, release, settings);
        dialog->show();
    }
    template <typename Widget> Widget* find(const char* name) const
    {
        Widget* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return find<QComboBox>(name); }
    QString log() const { return find<QPlainTextEdit>("FlashLog")->toPlainText(); }
    QStringList log_lines() const { return log().split(u'\n'); }
    // Waits until the log holds `wanted`.
    bool wait_for_log(const QString& wanted) const
    {
        return QTest::qWaitFor([&] { return log().contains(wanted); }, WAIT_MS);
    }
    bool idle() const { return button("FlashRefresh")->isEnabled(); }
    // Waits until the progress bar shows that percentage of a known whole.
    bool wait_for_progress(int percent) const
    {
        return QTest::qWaitFor(
            [&] {
                auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("FlashProgress"));
                return bar && bar->isVisible() && bar->maximum() == 100 && bar->value() == percent;
            },
            WAIT_MS);
    }
    void wait_versions_loaded()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() > 0; }, WAIT_MS))
            << log().toStdString();
    }
    void download_newest()
    {
        wait_versions_loaded();
        combo("FlashVersion")->setCurrentIndex(0);
        const qsizetype before = log().count("Firmware downloaded: ");
        QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return log().count("Firmware downloaded: ") > before && idle(); }, WAIT_MS))
            << log().toStdString();
    }
    // Chooses the local-file source with an image file of these bytes.
    void use_local_image(const QByteArray& bytes)
    {
        QFile file(local.filePath("own.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QComboBox* source = combo("FlashSource");
        source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
        find<QLineEdit>("FlashBin")->setText("  " + file.fileName() + " ");
    }
    QString local_image_path() const { return local.filePath("own.bin"); }
    // Answers the stop question with the button of that text as soon as it shows.
    void answer_stop_question(const QString& answer)
    {
        auto* timer = new QTimer(dialog.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "FlashStopQuestion") {
                return;
            }
            for (QAbstractButton* candidate : box->buttons()) {
                if (candidate->text() == answer) {
                    timer->stop();
                    candidate->click();
                    return;
                }
            }
        });
        timer->start(20);
    }

    QTemporaryDir local;
    FakeFlashTool tool;
    FirmwareTestSite site;
    QByteArray image;
    std::unique_ptr<FlashDialog> dialog;
    int releases = 0;
    bool answer_release = true;
    // Whether the window had a board connected: only then is there a port to take from it.
    bool board_connected = true;
};

} // namespace tavelo::test
