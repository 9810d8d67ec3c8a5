#pragma once

#include <QString>

class QTableView;

// Widths of grid columns that show what they hold: the column title with its
// sort indicator, and a typical value of the column (a date "01.12.2026", a
// book number of a foreign batch) in the grid's own font. The grids' designed
// widths were measured in pixels of a smaller font than a Linux desktop
// gives; a column keeps such a width only where its title and values fit.
namespace GridColumnWidths {

// A value as wide as the column typically needs, chosen by its title; empty
// when the title says nothing about the values (free text).
QString typicalValue(const QString& title);

// The narrowest width at which view column `column` of `view` shows its
// title and its typical value uncut.
int fitting(const QTableView* view, int column);

// Designed widths below this hide their column on purpose: narrower than one
// character and the margins of a title.
int hidingWidth(const QTableView* view);

// `designed`, widened to fitting() where that is more; a width below
// hidingWidth() is kept.
int atLeastFitting(const QTableView* view, int column, int designed);

} // namespace GridColumnWidths
