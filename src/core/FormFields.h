#pragma once

#include <QString>

class QFormLayout;
class QLineEdit;
class QWidget;

// The labelled fields of the desks' and reports' forms. The label is the
// field's buddy and its accessible name, so a screen reader names the field
// as the librarian sees it.
namespace FormFields {

// A read-only field that shows a value; outside the tab order.
QLineEdit* addDisplayField(QFormLayout* form, const QString& label, const char* objectName,
                           QWidget* parent);
// A search or entry field.
QLineEdit* addInputField(QFormLayout* form, const QString& label, const char* objectName,
                         QWidget* parent);

} // namespace FormFields
