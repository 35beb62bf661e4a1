// The sign-in dialog on its own: what it says while the browser opens or fails to, the countdown,
// Cancel, and a callback racing the dialog's end.
#include "support/cloud_ui_fixture.h"

namespace tavelo {
namespace {

using test::CloudUiTest;
using test::OP_TIMEOUT_MS;
using test::read_file;
using test::TestPortal;

class SsoDialogTest : public CloudUiTest
{
protected:
    // Runs `inspect` on the open dialog once its modal loop runs, then presses Cancel.
    std::optional<SsoResult> run_and_cancel(const QString& portal,
                                            std::function<void(TaveloSsoDialog&)> inspect)
    {
        QTimer::singleShot(0, [inspect] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<TaveloSsoDialog*>(widget);
                if (dialog && dialog->isVisible()) {
                    inspect(*dialog);
                    auto* box = dialog->findChild<QDialogButtonBox*>();
                    QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                    return;
                }
            }
            ADD_FAILURE() << "no sign-in dialog open";
        });
        return TaveloSsoDialog::get_token(nullptr, portal);
    }

    static QString hint_of(TaveloSsoDialog& dialog)
    {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->wordWrap()) {
                return label->text();
            }
        }
        return {};
    }
    // Waits (bounded) until the opener has answered and the hint says what became of it.
    static QString settled_hint(TaveloSsoDialog& dialog)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return hint_of(dialog) != "Opening Tavelo in your browser…"; },
                                    OP_TIMEOUT_MS));
        return hint_of(dialog);
    }

    // Visits the loopback start address the dialog shows, as the browser would; returns where it
    // redirects to (empty when it does not) and keeps the cookie it sets in `cookie`.
    static QUrl follow_start(const QString& address, QByteArray* cookie = nullptr)
    {
        const QUrl start(address);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(start.port()));
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write("GET " + start.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
        if (!answer.startsWith("HTTP/1.0 302")) {
            return {};
        }
        const qsizetype set_cookie = answer.indexOf("\r\nSet-Cookie: ");
        if (cookie && set_cookie >= 0) {
            *cookie = answer.mid(set_cookie + 14, answer.indexOf(';', set_cookie) - set_cookie - 14);
        }
        const qsizetype at = answer.indexOf("\r\nLocation: ");
        const qsizetype end = answer.indexOf("\r\n", at + 2);
        return at < 0 ? QUrl() : QUrl::fromEncoded(answer.mid(at + 12, end - at - 12));
    }
};

TEST_F(SsoDialogTest, CancelClosesAtOnceAndClosesTheLoopbackPort)
{
    _env.set("BROWSER", "true"); // a browser that goes nowhere
    QString address;
    QStringList texts;
    const std::optional<SsoResult> result = run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        auto* field = dialog.findChild<QLineEdit*>();
        address = field->text();
        EXPECT_EQ(field->cursorPosition(), 0);
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_EQ(dialog.windowTitle(), "Sign in to Tavelo");
        EXPECT_GE(dialog.minimumWidth(), 430);
        settled_hint(dialog);
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
    });
    EXPECT_FALSE(result);
    // The loopback start address, which carries no state of the sign-in.
    EXPECT_TRUE(address.startsWith("http://127.0.0.1:")) << address.toStdString();
    EXPECT_TRUE(QUrl(address).path().startsWith("/start/")) << address.toStdString();
    EXPECT_TRUE(texts.contains("Sign in on the Tavelo website"));
    EXPECT_TRUE(
        texts.contains("We opened Tavelo in your browser. Sign in there and the app will pick it up. No "
                       "password is typed into the app."));
    EXPECT_TRUE(texts.contains("Open the browser again"));
    EXPECT_TRUE(texts.contains("Cancel"));

    const int port = QUrl(address).port();
    ASSERT_GT(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_FALSE(socket.waitForConnected(3000)) << "the loopback port is still open: " << port;
}

TEST_F(SsoDialogTest, WithoutABrowserTheHintSaysSoAndTheAddressStaysForCopying)
{
    QTemporaryDir empty_path;
    _env.set("PATH", empty_path.path().toLocal8Bit()); // no xdg-open to be found
    QString hint;
    QString address;
    QUrl redirected;
    run_and_cancel(_portal->portal_url(), [&](TaveloSsoDialog& dialog) {
        hint = settled_hint(dialog);
        address = dialog.findChild<QLineEdit*>()->text();
        EXPECT_EQ(dialog.findChild<QLineEdit*>()->cursorPosition(), 0);
        EXPECT_EQ(_portal->seen("/lk/auth.php").size(), 0);
        // Copied into a browser by hand, the address leads to the portal's sign-in page.
        redirected = follow_start(address);
    });
    EXPECT_EQ(hint, "The browser did not open. Copy the address below and open it manually.");
    EXPECT_TRUE(address.startsWith("http://127.0.0.1:")) << address.toStdString();
    EXPECT_TRUE(
        redirected.toString(QUrl::FullyEncoded).startsWith(_portal->portal_url() + "/lk/auth.php?return="))
        << redirected.toString().toStdString();
}

// An opener that exits with an error is reported as soon as it ends: the dialog never claims that it
// opened the browser, and it counts down the time it will still wait.
TEST_F(SsoDialogTest, AFailingOpenerIsReportedAndTheWaitCountsDown)
{
    _env.set("BROWSER", "false"); // xdg-open runs it, it fails, and xdg-open exits with an error
    QStringList hints;
    QString first_countdown;
    QString later_countdown;
    run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        const QLabel* countdown = dialog.findChild<QLabel*>("SsoCountdown");
        ASSERT_NE(countdown, nullptr);
        first_countdown = countdown->text();
        hints.append(hint_of(dialog));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (hint_of(dialog) != hints.last()) {
                    hints.append(hint_of(dialog));
                }
                return hints.last() != "Opening Tavelo in your browser…";
            },
            OP_TIMEOUT_MS));
        EXPECT_TRUE(QTest::qWaitFor([&] { return countdown->text() != first_countdown; }, OP_TIMEOUT_MS));
        later_countdown = countdown->text();
        EXPECT_TRUE(dialog.isVisible());
    });
    EXPECT_EQ(hints, (QStringList{"Opening Tavelo in your browser…",
                                  "The browser did not open. Copy the address below and open it manually."}));
    EXPECT_EQ(first_countdown, "Waiting for the sign-in: 5:00 left");
    EXPECT_TRUE(
        QRegularExpression("^Waiting for the sign-in: 4:5\\d left$").match(later_countdown).hasMatch())
        << later_countdown.toStdString();
}

TEST_F(SsoDialogTest, ALanguageSwitchRetranslatesTheOpenDialogAndKeepsItsHint)
{
    QTemporaryDir empty_path;
    _env.set("PATH", empty_path.path().toLocal8Bit()); // no browser: the hint says so
    QStringList texts;
    QString address_before;
    QString address_after;
    run_and_cancel(_portal->portal_url(), [&](TaveloSsoDialog& dialog) {
        address_before = dialog.findChild<QLineEdit*>()->text();
        settled_hint(dialog);
        set_language("ru");
        texts.append(dialog.windowTitle());
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
        address_after = dialog.findChild<QLineEdit*>()->text();
    });
    ASSERT_EQ(texts.size(), 6);
    EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Ждём вход ещё "))) << texts[3].toStdString();
    texts.removeAt(3);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Вход в Tavelo"), QStringLiteral("Войдите на сайте Tavelo"),
                                  QStringLiteral("Браузер не открылся сам. Скопируйте адрес ниже и откройте "
                                                 "его вручную."),
                                  QStringLiteral("Открыть браузер ещё раз"), QStringLiteral("Отмена")}));
    EXPECT_EQ(address_after, address_before);
}

TEST_F(SsoDialogTest, ACallbackArrivingWhileTheDialogClosesSignsNobodyIn)
{
    _env.set("BROWSER", "true");
    QByteArray answer;
    const std::optional<SsoResult> result = run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        // The callback is served on the flow's own thread; its result reaches the dialog only after
        // this slot, in which Cancel is pressed.
        QByteArray cookie;
        const QUrl portal = follow_start(dialog.findChild<QLineEdit*>()->text(), &cookie);
        const QString auth = QUrl::fromPercentEncoding(portal.toString(QUrl::FullyEncoded).toLatin1());
        const QUrl back(auth.section(QStringLiteral("return="), 1));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(back.port()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("GET /sso?" + back.query(QUrl::FullyEncoded).toLatin1() +
                     "&sso_token=late HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
        while (socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.0 200")) << answer.left(80).toStdString();
    EXPECT_FALSE(result);
    QCoreApplication::processEvents(); // the waiter's late report
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<TaveloSsoDialog*>(widget) && widget->isVisible());
    }
}

} // namespace
} // namespace tavelo
