#pragma once

#include <QString>
#include <QWidget>

class QToolButton;

namespace tavelo {

// What every chart presentation shares: the Pause, Export and Clear buttons and the signals through
// which the window hears about them. The widget never pauses, exports or clears anything itself.
class PlotterBase : public QWidget
{
    Q_OBJECT

public:
    explicit PlotterBase(QWidget* parent = nullptr);

    // Sets the Pause button's checked state; a change toggles its text and emits pauseToggled.
    void set_paused(bool paused);

signals:
    void pauseToggled(bool paused);
    void exportRequested();
    void clearRequested();

protected:
    // Builds the Pause, Clear and Export buttons, in the dark or the light look.
    QWidget* _make_controls(bool dark);

private:
    QToolButton* _pause = nullptr;
};

} // namespace tavelo
