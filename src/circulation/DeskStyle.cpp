/*
 * Gives the lending desks their colours and small widget set-ups through free functions that keep
 * no state and change only the objects passed to them. colourGrid and colourActionButton write
 * into a widget's own palette, while addPersonFields creates form fields and binds them to a list
 * through a BoundDisplay.
 */
#include "DeskStyle.h"

#include "BoundDisplay.h"
#include "FormFields.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableView>

namespace DeskStyle {

QColor chosenAction()
{
    return QColor(182, 202, 234);
}

QColor bandOdd()
{
    return QColor(240, 240, 208);
}

QColor bandEven()
{
    return QColor(208, 255, 255);
}

void colourGrid(QTableView* grid)
{
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setAlternatingRowColors(true);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QPalette p = grid->palette();
    // The Disabled group is left out, so a disabled grid keeps the colours it had.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Base, bandOdd());
        p.setColor(g, QPalette::AlternateBase, bandEven());
        p.setColor(g, QPalette::Text, Qt::black);
        p.setColor(g, QPalette::Highlight, chosenAction());
        p.setColor(g, QPalette::HighlightedText, Qt::black);
    }
    grid->setPalette(p);
}

void colourActionButton(QAbstractButton* button, bool chosen)
{
    QPalette p = button->palette();
    // Read from the parent, since the button's own palette still holds the blue after it was the
    // chosen one and could not give the normal colour back.
    const QColor normal = button->parentWidget()
                              ? button->parentWidget()->palette().color(QPalette::Button)
                              : QPalette().color(QPalette::Button);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Button, chosen ? chosenAction() : normal);
    button->setPalette(p);
}

void setCaption(QAbstractButton* button, const QString& caption)
{
    button->setText(caption);
    button->setAccessibleName(caption);
}

void addPersonFields(QFormLayout* form, BoundDisplay* display, const char* namePrefix,
                     QWidget* parent)
{
    const struct
    {
        const char* label;
        const char* suffix;
        const char* field;
    } fields[] = {
        {"Name", "Name", "Name"},        {"Straße + Nr.", "Strasse", "StrasseUndNr"},
        {"PLZ + Ort", "Ort", "Wohnort"}, {"Telefon", "Telefon", "Telefon"},
        {"Email", "Email", "Email"},
    };
    for (const auto& f : fields) {
        // With the prefix "DBEditBetriebPerson", the second row is named
        // "DBEditBetriebPersonStrasse" and shows the column StrasseUndNr.
        const QByteArray name = QByteArray(namePrefix) + f.suffix;
        display->add(
            FormFields::addDisplayField(form, QString::fromUtf8(f.label), name.constData(), parent),
            QString::fromLatin1(f.field));
    }
}

} // namespace DeskStyle
