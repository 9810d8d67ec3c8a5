/*
 * Mirrors the current row of a list in line edits: the four connected list signals and each new
 * binding lead to update(), which refills all bound edits.
 */
#include "BoundDisplay.h"

#include "DataSet.h"

#include <QLineEdit>

BoundDisplay::BoundDisplay(DataSet* list, QObject* parent) : QObject(parent), m_list(list)
{
    connect(list, &DataSet::currentRowChanged, this, &BoundDisplay::update);
    connect(list, &DataSet::dataChanged, this, &BoundDisplay::update);
    connect(list, &DataSet::rowsReset, this, &BoundDisplay::update);
    connect(list, &DataSet::afterClose, this, &BoundDisplay::update);
}

void BoundDisplay::add(QLineEdit* edit, const QString& field)
{
    m_bindings.append({edit, field});
    update();
}

void BoundDisplay::update()
{
    const bool row = m_list->isOpen() && m_list->currentRow() >= 0;
    for (const Binding& b : std::as_const(m_bindings)) {
        // Stays -1 without a current row, so the edit is cleared.
        const int f = row ? m_list->fieldIndex(b.field) : -1;
        b.edit->setText(f >= 0 ? m_list->fieldText(b.field) : QString());
        // setText leaves the cursor at the end, which would scroll a long text out of view.
        b.edit->setCursorPosition(0);
    }
}
