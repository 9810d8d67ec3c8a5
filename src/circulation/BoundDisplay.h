#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DataSet;
class QLineEdit;

// Read-only fields that show columns of a list's current row, as the
// data-aware edits of the desks do. Without a current row (closed or empty
// list) they are empty; a Null value shows as empty text.
class BoundDisplay : public QObject
{
    Q_OBJECT
public:
    BoundDisplay(DataSet* list, QObject* parent);

    void add(QLineEdit* edit, const QString& field);
    // Fills every field from the current row.
    void update();

private:
    struct Binding
    {
        QLineEdit* edit;
        QString field;
    };
    DataSet* m_list;
    QList<Binding> m_bindings;
};
