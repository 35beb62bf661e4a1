#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace tavelo {

// A small card with a caption over a large value, both "—" until first set.
class StatCard : public QFrame
{
    Q_OBJECT

public:
    explicit StatCard(bool dark = false, QWidget* parent = nullptr);

    void set_value(const QString& label, const QString& value);

    QString caption() const;
    QString value() const;

private:
    QLabel* _caption = nullptr;
    QLabel* _value = nullptr;
};

} // namespace tavelo
