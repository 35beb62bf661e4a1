/*
 * Builds the top bar and keeps it in step with the board session and the list of serial ports. The
 * constructor creates every widget, sends Open, Save, Run, Flash and Profile clicks out as
 * signals, and wires Stop and the session's connection and run signals directly. A timer calls
 * refresh_ports every PORTS_INTERVAL_MS, and _ports_sig holds the last listed signature so the
 * combo is rebuilt only when the ports change. _retranslate clears that signature to force a
 * relisting in the new language. _show_connection and _show_running both read the session, and the
 * first always ends by calling the second.
 */
#include "ui/toolbar.h"

#include "base/i18n.h"
#include "core/board/board_session.h"
#include "core/board/port_manager.h"
#include "core/settings/app_settings.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tavelo {

namespace {

// Extra width of the port list's drop-down beyond its widest entry, for the star and the scroll bar.
constexpr int COMBO_POPUP_EXTRA_PX = 56;
constexpr int BUTTON_ICON_PX = 15;
constexpr int TOOL_ICON_PX = 18;

} // namespace

Toolbar::Toolbar(BoardSession& session, PortManager& ports, AppSettings& settings, QWidget* parent)
    : QWidget(parent), _session(session), _ports(ports), _settings(settings)
{
    setObjectName(QStringLiteral("Toolbar"));
    setFixedHeight(HEIGHT_PX);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(11);

    auto* logo = new QLabel(this);
    logo->setFixedSize(30, 30);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(element_pixmap(QStringLiteral("Tv"), QString(), 30));
    layout->addWidget(logo);
    _brand = new QLabel(this);
    _brand->setObjectName(QStringLiteral("BrandName"));
    layout->addWidget(_brand);
    layout->addWidget(_separator());

    _open = _icon_button(QStringLiteral("open"));
    connect(_open, &QToolButton::clicked, this, &Toolbar::open_clicked);
    layout->addWidget(_open);
    _save = _icon_button(QStringLiteral("save"));
    connect(_save, &QToolButton::clicked, this, &Toolbar::save_clicked);
    layout->addWidget(_save);
    _gear = new QToolButton(this);
    _gear->setIcon(icon(QStringLiteral("gear"), QLatin1String(INK_2), TOOL_ICON_PX));
    _gear_menu = new QMenu(_gear);
    _gear->setMenu(_gear_menu);
    // Instant popup: pressing the gear opens its menu at once, so no click handler is connected.
    _gear->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(_gear);
    // The stretch pushes the port pill and the action buttons to the right-hand end.
    layout->addStretch(1);
    layout->addWidget(_build_port_pill());

    _connect = new QPushButton(this);
    _connect->setObjectName(QStringLiteral("Connect"));
    connect(_connect, &QPushButton::clicked, this, &Toolbar::toggle_connect);
    layout->addWidget(_connect);
    _stop = new QPushButton(this);
    _stop->setObjectName(QStringLiteral("Stop"));
    _stop->setIcon(icon(QStringLiteral("stop"), QLatin1String(ON_ACCENT), BUTTON_ICON_PX));
    // Stop bypasses the window and interrupts the session itself.
    connect(_stop, &QPushButton::clicked, &session, &BoardSession::interrupt);
    layout->addWidget(_stop);
    _run = new QPushButton(this);
    _run->setObjectName(QStringLiteral("Run"));
    _run->setIcon(icon(QStringLiteral("play"), QLatin1String(ON_ACCENT), BUTTON_ICON_PX));
    connect(_run, &QPushButton::clicked, this, &Toolbar::run_clicked);
    layout->addWidget(_run);
    _flash = new QPushButton(this);
    _flash->setIcon(icon(QStringLiteral("flash"), QLatin1String(INK_2), BUTTON_ICON_PX));
    connect(_flash, &QPushButton::clicked, this, &Toolbar::flash_clicked);
    layout->addWidget(_flash);
    layout->addWidget(_separator());

    _profile = new QToolButton(this);
    _profile->setObjectName(QStringLiteral("Profile"));
    _profile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _profile_menu = new QMenu(_profile);
    _profile->setMenu(_profile_menu);
    // The default delayed popup mode applies here: a click emits profile_clicked, and holding the
    // button down opens the menu.
    connect(_profile, &QToolButton::clicked, this, &Toolbar::profile_clicked);
    layout->addWidget(_profile);

    _ports_timer = new QTimer(this);
    _ports_timer->setInterval(PORTS_INTERVAL_MS);
    connect(_ports_timer, &QTimer::timeout, this, &Toolbar::_auto_refresh_ports);
    // Polls the ports. The first listing comes from this timer or from an outside call to
    // refresh_ports, since _retranslate relists only once a signature exists.
    _ports_timer->start();

    connect(&session, &BoardSession::connected, this, &Toolbar::_show_connection);
    connect(&session, &BoardSession::disconnected, this, &Toolbar::_show_connection);
    connect(&session, &BoardSession::running_changed, this, &Toolbar::_show_running);
    // Sets the Connect button, the dot and Run/Stop from the session's state before any signal
    // arrives.
    _show_connection();
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
}

QToolButton* Toolbar::_icon_button(const QString& name)
{
    auto* button = new QToolButton(this);
    // Every plain tool icon is drawn in INK_2 at 18 px, and the icon size is fixed to match the
    // pixmap.
    button->setIcon(icon(name, QLatin1String(INK_2), TOOL_ICON_PX));
    button->setIconSize(QSize(TOOL_ICON_PX, TOOL_ICON_PX));
    return button;
}

QFrame* Toolbar::_separator()
{
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(28);
    // A VLine frame draws its line in the text colour, so the sheet's color sets the line's
    // colour.
    line->setStyleSheet(toolbar_separator_style());
    return line;
}

QWidget* Toolbar::_build_port_pill()
{
    auto* pill = new QFrame(this);
    // The object name lets the theme's sheet style the pill; the dot and combo sit inside it.
    pill->setObjectName(QStringLiteral("PortPill"));
    pill->setFixedHeight(38);
    auto* layout = new QHBoxLayout(pill);
    layout->setContentsMargins(11, 0, 8, 0);
    layout->setSpacing(8);
    _dot = new QLabel(pill);
    _dot->setFixedSize(9, 9);
    _combo = new QComboBox(pill);
    _combo->setObjectName(QStringLiteral("PortValue"));
    _combo->setMinimumWidth(180);
    layout->addWidget(_dot);
    layout->addWidget(_combo);
    return pill;
}

void Toolbar::_retranslate()
{
    _brand->setText(tavelo::tr(QStringLiteral("brand.name")));
    _open->setToolTip(tavelo::tr(QStringLiteral("tip.open")));
    _save->setToolTip(tavelo::tr(QStringLiteral("tip.save")));
    _gear->setToolTip(tavelo::tr(QStringLiteral("tip.settings")));
    _connect->setText(tavelo::tr(_session.is_connected() ? QStringLiteral("action.disconnect")
                                                         : QStringLiteral("action.connect")));
    _stop->setText(tavelo::tr(QStringLiteral("action.stop")));
    _run->setText(tavelo::tr(QStringLiteral("action.run")));
    _flash->setText(tavelo::tr(QStringLiteral("action.flash")));
    _flash->setToolTip(tavelo::tr(QStringLiteral("tip.flash")));
    // Run and Stop take turns in one place: both as wide as the wider, so that the swap never
    // changes what the toolbar (and so the window) needs.
    _run->setMinimumWidth(0);
    _stop->setMinimumWidth(0);
    // Polishing first makes the size hints include the font and padding that the theme sheet gives
    // these buttons. Example: hints of 84 and 92 px give both buttons a minimum of 92.
    _run->ensurePolished();
    _stop->ensurePolished();
    const int run_stop_width = std::max(_run->sizeHint().width(), _stop->sizeHint().width());
    _run->setMinimumWidth(run_stop_width);
    _stop->setMinimumWidth(run_stop_width);
    // Needed after the widths change, and it also rewords Run's tooltip.
    _show_running();
    // The ports' hints are worded too: once listed, they are listed again in the new language.
    if (_ports_sig) {
        // Without clearing the signature, refresh_ports would see no change and keep the labels
        // and placeholder in the old language.
        _ports_sig.reset();
        refresh_ports();
    }
    // The placeholder is the only item added without data.
    if (_combo->count() == 1 && !_combo->itemData(0).isValid()) {
        _combo->setItemText(0, tavelo::tr(QStringLiteral("ports.none")));
    }
}

void Toolbar::_show_connection()
{
    const bool connected = _session.is_connected();
    _connect->setText(
        tavelo::tr(connected ? QStringLiteral("action.disconnect") : QStringLiteral("action.connect")));
    // The theme's style sheet styles the button by its object name.
    _connect->setObjectName(connected ? QStringLiteral("Connected") : QStringLiteral("Connect"));
    _connect->setIcon(connected ? icon(QStringLiteral("plug"), QLatin1String(ON_ACCENT), BUTTON_ICON_PX)
                                : QIcon());
    // Changing the object name alone does not re-run the sheet's selectors, so the button is
    // unpolished and polished again to take on its new look.
    _connect->style()->unpolish(_connect);
    _connect->style()->polish(_connect);
    _connect->update();
    // Green OK when connected, INK_3 otherwise.
    _dot->setStyleSheet(port_dot_style(connected));
    // Run's enabled state and tooltip depend on the connection, so they are refreshed too.
    _show_running();
}

void Toolbar::_show_running()
{
    const bool connected = _session.is_connected();
    const bool running = _session.is_running();
    // Run and Stop share one place: the leaving button is hidden before the other is shown, since
    // for a moment with both visible the toolbar would need more width than the window has, and a
    // window grown to make room does not shrink back.
    QPushButton* leaving = running ? _run : _stop;
    QPushButton* coming = running ? _stop : _run;
    leaving->setVisible(false);
    coming->setVisible(true);
    // Run needs a board and no program already running. Stop stays enabled whenever a board is
    // connected, even with nothing running.
    _run->setEnabled(connected && !running);
    _stop->setEnabled(connected);
    // A disabled button says why it cannot run now.
    _run->setToolTip(tavelo::tr(connected ? QStringLiteral("tip.run") : QStringLiteral("tip.connect_board")));
    _stop->setToolTip(tavelo::tr(QStringLiteral("tip.stop")));
}

// --- Port list ---

void Toolbar::_auto_refresh_ports()
{
    // The list must not change under the user's pointer.
    if (_combo->view() && _combo->view()->isVisible()) {
        return;
    }
    refresh_ports();
}

void Toolbar::refresh_ports()
{
    QList<PortInfo> ports;
    try {
        // Enumeration may throw; the catch leaves the list empty.
        ports = _ports.list_ports();
    } catch (const std::exception&) {
        // No enumeration on this machine: the list shows no ports, like a machine without boards.
    }
    QList<std::tuple<QString, bool, QString>> signature;
    for (const PortInfo& port : ports) {
        // The signature covers device, board flag and label, so a change in any of them leads to a
        // rebuild.
        signature.append({port.device, port.is_likely_board, port.label()});
    }
    if (_ports_sig && *_ports_sig == signature) {
        // Nothing changed, so the current selection and the open state stay untouched.
        return;
    }
    _ports_sig = signature;
    // Saved before clear() drops the items, so the same device can be selected again afterwards.
    const QVariant remembered = _combo->currentData();

    // Blocks signals until the function returns, so clearing, refilling and the final selection
    // emit no index-change signals.
    const QSignalBlocker block(_combo);
    _combo->clear();
    for (const PortInfo& port : ports) {
        // A star marks likely boards; three spaces keep the other labels aligned with them.
        const QString prefix = port.is_likely_board ? QStringLiteral("★ ") : QStringLiteral("   ");
        _combo->addItem(prefix + port.label(), port.device);
    }
    if (_combo->count() == 0) {
        // The placeholder carries no data, so current_device returns empty while it is selected.
        _combo->addItem(tavelo::tr(QStringLiteral("ports.none")));
    }
    // Measured in the font the theme gives the list, which it has only once polished.
    _combo->ensurePolished();
    const QFontMetrics metrics(_combo->font());
    int widest = 0;
    for (int i = 0; i < _combo->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(_combo->itemText(i)));
    }
    // Only the popup is widened; the combo itself keeps its own width.
    _combo->view()->setMinimumWidth(widest + COMBO_POPUP_EXTRA_PX);

    // The selection before the rebuild wins over the saved port. Example: "/dev/ttyUSB0" was
    // selected and has gone, so findData returns -1 and index 0 is chosen; last_port is not tried.
    const QString wanted = remembered.isValid() && !remembered.toString().isEmpty() ? remembered.toString()
                                                                                    : _settings.last_port();
    const int index = wanted.isEmpty() ? -1 : _combo->findData(wanted);
    _combo->setCurrentIndex(index >= 0 ? index : 0);
}

QString Toolbar::current_device() const
{
    // An item without data yields an empty string.
    return _combo->currentData().toString();
}

void Toolbar::select_device(const QString& device, bool add_when_missing)
{
    if (_combo->findData(device) < 0 && add_when_missing) {
        // The added item has no star. It is dropped by the next rebuild, which happens only when
        // the listed ports change.
        _combo->addItem(QStringLiteral("   ") + device, device);
    }
    // Looked up again because the add may have changed the result. A device that is still missing
    // leaves the selection as it was.
    const int index = _combo->findData(device);
    if (index >= 0) {
        _combo->setCurrentIndex(index);
    }
}

void Toolbar::toggle_connect()
{
    if (_session.is_connected()) {
        _session.disconnect_board();
        return;
    }
    const QString device = current_device();
    if (device.isEmpty()) {
        // The window decides how to tell the user; no connection is attempted.
        emit no_port_selected();
        return;
    }
    // The USB serial number finds the same board again after a reset renames its port.
    QString serial;
    // When several entries share the device, the last one with a serial wins. A failed enumeration
    // leaves the serial empty and the connection still goes ahead.
    try {
        for (const PortInfo& port : _ports.list_ports()) {
            if (port.device == device && port.serial_number) {
                serial = *port.serial_number;
            }
        }
    } catch (const std::exception&) {
    }
    // The baud rate comes from the settings at the moment of connecting.
    _session.connect_board(device, _settings.baud(), serial);
}

} // namespace tavelo
