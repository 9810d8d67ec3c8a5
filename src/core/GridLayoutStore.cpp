/*
 * Keeps a grid's column widths and order in a section of an ini file. Header signals mark widths
 * or order as changed and start a timer; flush() then writes what is marked, as does the
 * destructor. Call bind() before load(), which applies the stored values with m_loading set, so
 * that its own changes to the header are not taken for the user's.
 */
#include "GridLayoutStore.h"

#include "GridColumnWidths.h"
#include "IniFile.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace {

QString colKey(int n)
{
    return QStringLiteral("Col%1").arg(n);
}
QString posKey(int n)
{
    return QStringLiteral("Pos%1").arg(n);
}

} // namespace

GridLayoutStore::GridLayoutStore(QTableView* grid, QString section, QObject* parent)
    : QObject(parent), m_grid(grid), m_section(std::move(section))
{
    // A drag sizes a column in many small steps; write once it has settled.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(200);
    connect(&m_saveTimer, &QTimer::timeout, this, &GridLayoutStore::flush);
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            &GridLayoutStore::userResized);
    connect(grid->horizontalHeader(), &QHeaderView::sectionMoved, this,
            &GridLayoutStore::userMoved);
}

GridLayoutStore::~GridLayoutStore()
{
    flush();
}

void GridLayoutStore::bind(const QString& iniPath)
{
    m_iniPath = iniPath;
}

void GridLayoutStore::userResized()
{
    if (m_loading || !isBound())
        return;
    m_widthsDirty = true;
    // Starting a running timer begins its 200 ms anew, so a long drag is written once, after its
    // last step.
    m_saveTimer.start();
}

void GridLayoutStore::userMoved()
{
    if (m_loading || !isBound())
        return;
    m_orderDirty = true;
    m_saveTimer.start();
}

// Stopping the timer first keeps it from firing again for changes written here.
void GridLayoutStore::flush()
{
    m_saveTimer.stop();
    if (m_widthsDirty)
        saveWidths();
    if (m_orderDirty)
        saveOrder();
}

void GridLayoutStore::saveWidths()
{
    m_widthsDirty = false;
    if (!isBound() || !m_grid)
        return;
    const QHeaderView* h = m_grid->horizontalHeader();
    // Col0 holds the width of the row header, 0 when it is hidden; so logical column 0 is stored
    // as Col1.
    const int indicator =
        m_grid->verticalHeader()->isVisible() ? m_grid->verticalHeader()->width() : 0;
    IniFile(m_iniPath).update([&](IniDocument& d) {
        d.writeInteger(m_section, colKey(0), indicator);
        for (int i = 0; i < h->count(); ++i)
            d.writeInteger(m_section, colKey(i + 1), h->sectionSize(i));
    });
}

void GridLayoutStore::saveOrder()
{
    m_orderDirty = false;
    if (!isBound() || !m_grid)
        return;
    const QHeaderView* h = m_grid->horizontalHeader();
    IniFile(m_iniPath).update([&](IniDocument& d) {
        // Pos0 carries no position: loadOrder() takes its presence as the sign that an order was
        // saved.
        d.writeInteger(m_section, posKey(0), 0);
        // Keys follow the place on screen and values name the column, both from 1. Columns 0, 1, 2
        // shown as 2, 0, 1 give Pos1=3, Pos2=1, Pos3=2.
        for (int v = 0; v < h->count(); ++v)
            d.writeInteger(m_section, posKey(v + 1), h->logicalIndex(v) + 1);
    });
}

void GridLayoutStore::loadWidths()
{
    if (!isBound() || !m_grid)
        return;
    QHeaderView* h = m_grid->horizontalHeader();
    const IniDocument d = IniDocument::load(m_iniPath);
    m_loading = true;
    for (int i = 0; i < h->count(); ++i) {
        // Without a stored width, a column shows its title and a typical value.
        const int w =
            d.readInteger(m_section, colKey(i + 1),
                          GridColumnWidths::atLeastFitting(m_grid, i, h->defaultSectionSize()));
        if (w >= 0 && w != h->sectionSize(i))
            h->resizeSection(i, w);
    }
    m_loading = false;
}

void GridLayoutStore::loadOrder()
{
    if (!isBound() || !m_grid)
        return;
    const IniDocument d = IniDocument::load(m_iniPath);
    if (!d.hasKey(m_section, posKey(0)))
        return;
    QHeaderView* h = m_grid->horizontalHeader();
    const int n = h->count();
    QVector<int> order;
    // A missing key reads as -1 and becomes -2, which fails the test below.
    for (int v = 0; v < n; ++v)
        order << d.readInteger(m_section, posKey(v + 1), -1) - 1;
    // Only a complete arrangement of the present columns is applied; a file
    // from a grid with other columns leaves the designed order.
    QVector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, a complete order is exactly 0 to n-1. Stored values 3, 1, 3 become 2, 0, 2, sort to
    // 0, 2, 2 and are refused at i = 1.
    for (int i = 0; i < n; ++i)
        if (sorted.at(i) != i)
            return;
    m_loading = true;
    // Places are filled from the left. The wanted column is then at v or to its right, so moving
    // it shifts only places not yet settled.
    for (int v = 0; v < n; ++v) {
        const int from = h->visualIndex(order.at(v));
        if (from != v)
            h->moveSection(from, v);
    }
    m_loading = false;
}

void GridLayoutStore::load()
{
    loadWidths();
    loadOrder();
}
