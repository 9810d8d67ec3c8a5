#pragma once

#include "LibraryLists.h"

#include <QObject>

class DataSetModel;
class Messages;
class QTableView;

// Sorting a list by a click on a column title of its grid.
//
// A click on the sorted column flips the direction; a click on another
// column sorts it ascending. The list's statement is rebuilt from fixed text
// (its base statement and the column's name), the list is reopened, and the
// column and direction are stored in the grid's INI section, so the next start
// comes up in the same order. The grid never sorts its cells itself.
//
// Grid column n (1 = first data column) is view column n - 1 of the model;
// the owner hides fields so that the view columns match the list's sort names.
class GridSort : public QObject
{
    Q_OBJECT
public:
    GridSort(QTableView* grid, DataSetModel* model, LibraryLists::Sortable& sortable,
             Messages& messages, QObject* parent);

    // The click on grid column `column`.
    void sortBy(int column);
    // Shows the indicator of the list's sort state (start-up or a rebuilt list).
    void showIndicator();

Q_SIGNALS:
    // The list was reopened in its new order.
    void resorted();

private:
    QTableView* m_grid;
    DataSetModel* m_model;
    LibraryLists::Sortable& m_sortable;
    Messages& m_messages;
};
