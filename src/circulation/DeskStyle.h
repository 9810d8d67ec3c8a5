#pragma once

#include <QColor>
#include <QString>

class BoundDisplay;
class QAbstractButton;
class QFormLayout;
class QLineEdit;
class QTableView;
class QWidget;

// The look and the small building blocks the two lending desks share.
namespace DeskStyle {

// The light blue of the chosen action (red 182, green 202, blue 234); also
// the selected row of the desk grids.
QColor chosenAction();
// The two colours the desk grids band their rows in.
QColor bandOdd();
QColor bandEven();

// Whole rows selected and banded, the selected row in the action blue with
// black text, columns sizable by the user.
void colourGrid(QTableView* grid);
// The chosen action button in light blue, the others in the normal button
// colour.
void colourActionButton(QAbstractButton* button, bool chosen);
// Sets a button's caption and the accessible name that goes with it.
void setCaption(QAbstractButton* button, const QString& caption);


// The five fields that show the current person of a desk's person list:
// name, street, place, telephone and e-mail, named `namePrefix` + "Name",
// "Strasse", "Ort", "Telefon", "Email".
void addPersonFields(QFormLayout* form, BoundDisplay* display, const char* namePrefix,
                     QWidget* parent);

} // namespace DeskStyle
