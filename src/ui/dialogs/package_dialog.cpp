/*
 * Builds a small modal dialog with one name field and Install and Cancel buttons. get_package
 * shows it, then gives the trimmed name only when the user accepted and the field holds more than
 * blanks. Accept and reject come straight from the button box.
 */
#include "ui/dialogs/package_dialog.h"

#include "base/i18n.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavelo {

PackageDialog::PackageDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tavelo::tr(QStringLiteral("pkg.title")));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tavelo::tr(QStringLiteral("pkg.name")), this));

    _name_edit = new QLineEdit(this);
    _name_edit->setObjectName(QStringLiteral("PackageName"));
    _name_edit->setPlaceholderText(tavelo::tr(QStringLiteral("pkg.hint")));
    layout->addWidget(_name_edit);

    layout->addWidget(new QLabel(tavelo::tr(QStringLiteral("pkg.hint")), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the label changes; the button still emits accepted.
    buttons->button(QDialogButtonBox::Ok)->setText(tavelo::tr(QStringLiteral("pkg.install")));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString PackageDialog::package_name() const
{
    return _name_edit->text().trimmed();
}

std::optional<QString> PackageDialog::get_package(QWidget* parent)
{
    PackageDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QString name = dialog.package_name();
    // A name of only blanks counts the same as Cancel.
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace tavelo
