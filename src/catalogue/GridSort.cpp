#include "GridSort.h"

#include "AppState.h"
#include "DataSet.h"
#include "DataSetModel.h"
#include "DbError.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "Messages.h"

#include <QHeaderView>
#include <QTableView>

GridSort::GridSort(QTableView* grid, DataSetModel* model, LibraryLists::Sortable& sortable,
                   Messages& messages, QObject* parent)
    : QObject(parent), m_grid(grid), m_model(model), m_sortable(sortable), m_messages(messages)
{
    grid->setSortingEnabled(false);
    QHeaderView* h = grid->horizontalHeader();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(true);
    connect(h, &QHeaderView::sectionClicked, this, [this](int logical) { sortBy(logical + 1); });
    connect(sortable.list, &DataSet::afterOpen, this, &GridSort::showIndicator);
}

void GridSort::showIndicator()
{
    // A list opened unsorted keeps the designed indicator: column 1, ascending.
    const SortState s = m_sortable.unsorted ? SortState{} : m_sortable.state;
    const Qt::SortOrder order = s.descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_model->setSortIndicator(s.column - 1, order);
    m_grid->horizontalHeader()->setSortIndicator(s.column - 1, order);
}

void GridSort::sortBy(int column)
{
    if (!sortColumnValid(m_sortable.names, column))
        return;
    // A list that opened unsorted shows the designed state, column 1
    // ascending, and a click on column 1 flips it like any other.
    SortState& s = m_sortable.state;
    if (s.column == column) {
        s.descending = !s.descending;
    } else {
        s.column = column;
        s.descending = false;
    }
    m_sortable.unsorted = false;

    // The return list of the desk has no statement until a person is
    // chosen; it is then built in the order chosen here.
    DataSet* list = m_sortable.list;
    const bool built = !m_sortable.base.isEmpty();
    if (built) {
        list->close();
        LibraryLists::applyStatement(m_sortable);
    }
    const IniFile ini(AppState::iniFilePath());
    if (ini.exists()) {
        // A failed write only loses the order for the next start.
        ini.update([&](IniDocument& d) {
            const QString section = QLatin1String(m_sortable.section);
            d.writeInteger(section, QLatin1String(IniKeys::SortColumn), s.column);
            d.writeBool(section, QLatin1String(IniKeys::SortOrderDes), s.descending);
        });
    }
    if (built) {
        try {
            list->open();
        } catch (const DbError& e) {
            m_messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
            return;
        }
    }
    showIndicator();
    Q_EMIT resorted();
}
