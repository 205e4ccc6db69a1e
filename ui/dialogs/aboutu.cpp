/*
 * Builds the modal About box: the program icon beside the product name in bold, with a centred OK
 * button below that closes it through accept.
 */
#include "dialogs/aboutu.h"

#include "platform/pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    setModal(true);
    auto* icon = new QLabel;
    icon->setObjectName("ProgramIcon");
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    icon->setToolTip("Nice icon heh?");
    auto* caption = new QLabel("Corvane pak editor");
    caption->setObjectName("ProductName");
    QFont f = caption->font();
    f.setBold(true);
    // Scales the caption's own font, so the name stays 30% larger than whatever size the platform
    // gives.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    caption->setFont(f);
    auto* ok = new QPushButton("OK");
    ok->setObjectName("OKButton");
    // As the default button, Enter closes the box too.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addWidget(caption, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 12);
    layout->addLayout(top);
    layout->addSpacing(14);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
