// The real window on a 1366×768 screen (the offscreen platform is given that screen by the test's
// environment): it fits whole, status bar included, whatever size was remembered; and a button that
// cannot act looks different from one that can, in both themes.
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/settings/app_settings.h"
#include "ui/main_window.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;

namespace {

class WindowScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_language(QStringLiteral("ru"));
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    }

    void TearDown() override { apply_theme(qobject_cast<QApplication*>(QApplication::instance()), "light"); }

    std::unique_ptr<MainWindow> show_window()
    {
        MainWindow::Options options;
        options.port_provider = [] { return QList<PortInfo>{}; };
        auto window = std::make_unique<MainWindow>(settings.get(), options);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50); // the queued check of the frame
        return window;
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
};

// The mean colour of a widget as drawn.
QColor mean_colour(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    qint64 r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    }
    const qint64 n = qMax<qint64>(1, qint64(image.width()) * image.height());
    return QColor(int(r / n), int(g / n), int(b / n));
}

// How far the lightest pixel is from the darkest (0..255): the text against its background.
int contrast(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int v = qGray(image.pixel(x, y));
            low = qMin(low, v);
            high = qMax(high, v);
        }
    }
    return high - low;
}

int distance(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

} // namespace

TEST_F(WindowScreenTest, TheWindowFitsTheScreenWithItsStatusBarWhole)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1366, 768)) << "the test's screen configuration was not applied";
    const QSize remembered[] = {QSize(), QSize(1900, 1150), QSize(300, 200)};
    for (const QSize& size : remembered) {
        if (size.isValid()) {
            settings->set_window_state(size, false);
        }
        std::unique_ptr<MainWindow> window = show_window();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << size.width() << 'x' << size.height();
        EXPECT_GE(window->width(), MainWindow::MIN_WIDTH_PX);
        EXPECT_GE(window->height(), MainWindow::MIN_HEIGHT_PX);
        // Never narrower than the toolbar needs to show every label whole.
        EXPECT_GE(window->width(), window->centralWidget()->minimumSizeHint().width());
        // The status bar's texts lie inside the window, not under the screen's edge.
        for (QLabel* label : {window->status_connection(), window->status_micropython()}) {
            const QRect in_window(label->mapTo(window.get(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(window->rect().contains(in_window)) << label->text().toStdString();
            EXPECT_TRUE(label->isVisible());
        }
    }
}

TEST_F(WindowScreenTest, TheSizeTheLearnerLeftIsTheSizeTheyFind)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768))
        << "the test's screen configuration was not applied";
    {
        std::unique_ptr<MainWindow> window = show_window();
        window->resize(1150, 640);
        window->close();
    }
    EXPECT_EQ(settings->window_size(), QSize(1150, 640));
    std::unique_ptr<MainWindow> window = show_window();
    EXPECT_EQ(window->size(), QSize(1150, 640));
}

TEST_F(WindowScreenTest, ADisabledButtonLooksDisabledInBothThemes)
{
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    for (const char* theme : {"light", "dark"}) {
        apply_theme(app, theme);
        // The coloured run button, the plain one, and a dialog's default one (the flash dialog's Start).
        for (const char* name : {"Run", "Stop", "", "default"}) {
            QWidget host;
            auto* button = new QPushButton(QStringLiteral("Запустить"), &host);
            if (QByteArray(name) == "default") {
                button->setDefault(true);
            } else {
                button->setObjectName(QString::fromLatin1(name));
            }
            button->resize(120, 36);
            host.resize(140, 50);
            host.show();
            const QColor enabled = mean_colour(*button);
            const int enabled_contrast = contrast(*button);
            button->setEnabled(false);
            const QColor disabled = mean_colour(*button);
            const int disabled_contrast = contrast(*button);
            // Either its colour goes (the coloured buttons) or its text fades (the plain ones).
            EXPECT_TRUE(distance(enabled, disabled) > 40 || disabled_contrast * 10 < enabled_contrast * 6)
                << theme << " " << name << ": " << enabled.name().toStdString() << " vs "
                << disabled.name().toStdString() << ", contrast " << enabled_contrast << " vs "
                << disabled_contrast;
        }
    }
}
