#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QTimer>

// Keeps the column widths ("Col<n>") and column order ("Pos<n>") of one grid
// in its section of the INI file. Column 0 is the row indicator (the vertical
// header); column n >= 1 is data column n, i.e. view column n - 1.
//
// Once bound to an INI file, the store saves the widths when the user sizes a
// column and the order when the user moves one; loading is asked for by the
// owner whenever the grid's list changes state (a reopened list resets the
// columns). A column without a stored width gets one that shows its title and
// a typical value (GridColumnWidths). An unbound store does nothing.
class GridLayoutStore : public QObject
{
    Q_OBJECT
public:
    GridLayoutStore(QTableView* grid, QString section, QObject* parent = nullptr);
    ~GridLayoutStore() override;

    void bind(const QString& iniPath);
    bool isBound() const { return !m_iniPath.isEmpty(); }
    QTableView* grid() const { return m_grid; }
    const QString& section() const { return m_section; }

    void saveWidths();
    void saveOrder();
    void loadWidths();
    void loadOrder();
    // Widths, then order.
    void load();
    // Writes what a user change left unsaved.
    void flush();

private:
    void userResized();
    void userMoved();

    QPointer<QTableView> m_grid;
    QString m_section;
    QString m_iniPath;
    QTimer m_saveTimer;
    bool m_loading = false;
    bool m_widthsDirty = false;
    bool m_orderDirty = false;
};
