#pragma once

#include <QWidget>

#include <optional>
#include <tuple>

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

namespace tavelo {

class AppSettings;
class BoardSession;
class PortManager;

// The bar across the top of the window: brand, open and save, the gear menu, the port list with its
// light, Connect, Run/Stop, Flash and the profile button. It owns the port list (refreshed every
// 1.5 s unless the list is open, rebuilt only when the ports change) and shows the session's
// connection and run state; what the buttons start is the window's, except Connect and Stop, which go
// to the session directly.
class Toolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PORTS_INTERVAL_MS = 1500;
    static constexpr int HEIGHT_PX = 58;

    Toolbar(BoardSession& session, PortManager& ports, AppSettings& settings, QWidget* parent = nullptr);

    QComboBox* port_combo() const { return _combo; }
    QPushButton* connect_button() const { return _connect; }
    QPushButton* run_button() const { return _run; }
    QPushButton* stop_button() const { return _stop; }
    QPushButton* flash_button() const { return _flash; }
    QToolButton* profile_button() const { return _profile; }
    QMenu* gear_menu() const { return _gear_menu; }
    QMenu* profile_menu() const { return _profile_menu; }

    // Rebuilds the port list when the set of ports or their labels changed.
    void refresh_ports();
    // The device of the selected port; empty for the placeholder.
    QString current_device() const;
    // Selects that device, listing it first when the system does not (a pseudo-terminal board).
    void select_device(const QString& device, bool add_when_missing = false);
    // Connects to the selected port, or disconnects.
    void toggle_connect();

signals:
    void open_clicked();
    void save_clicked();
    void run_clicked();
    void flash_clicked();
    void profile_clicked();
    // Connect was asked for with no port selected.
    void no_port_selected();

private:
    QToolButton* _icon_button(const QString& name);
    QFrame* _separator();
    QWidget* _build_port_pill();
    void _auto_refresh_ports();
    void _show_connection();
    void _show_running();
    void _retranslate();

    BoardSession& _session;
    PortManager& _ports;
    AppSettings& _settings;
    QLabel* _brand = nullptr;
    QToolButton* _open = nullptr;
    QToolButton* _save = nullptr;
    QToolButton* _gear = nullptr;
    QMenu* _gear_menu = nullptr;
    QLabel* _dot = nullptr;
    QComboBox* _combo = nullptr;
    QPushButton* _connect = nullptr;
    QPushButton* _stop = nullptr;
    QPushButton* _run = nullptr;
    QPushButton* _flash = nullptr;
    QToolButton* _profile = nullptr;
    QMenu* _profile_menu = nullptr;
    QTimer* _ports_timer = nullptr;
    std::optional<QList<std::tuple<QString, bool, QString>>> _ports_sig;
};

} // namespace tavelo
