#pragma once

#include <QDialog>

#include <optional>

class QLineEdit;

namespace tavelo {

// Asks for the name or URL of a MicroPython package to install on the board. The installation itself
// is the serial worker's job; this dialog only collects the name.
class PackageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PackageDialog(QWidget* parent = nullptr);

    // The typed name with surrounding white space removed.
    QString package_name() const;

    // Shows a new dialog modally. Gives the trimmed name when the user pressed Install with a name,
    // no value on Cancel or when the field holds nothing but blanks.
    static std::optional<QString> get_package(QWidget* parent = nullptr);

private:
    QLineEdit* _name_edit = nullptr;
};

} // namespace tavelo
