/*
 * Builds labelled line edits for form layouts; the display variant is an input field that is then
 * made read-only.
 */
#include "FormFields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace FormFields {

QLineEdit* addInputField(QFormLayout* form, const QString& label, const char* objectName,
                         QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setAccessibleName(label);
    auto* l = new QLabel(label, parent);
    l->setBuddy(edit);
    form->addRow(l, edit);
    return edit;
}

QLineEdit* addDisplayField(QFormLayout* form, const QString& label, const char* objectName,
                           QWidget* parent)
{
    QLineEdit* edit = addInputField(form, label, objectName, parent);
    edit->setReadOnly(true);
    // Tab skips the field, but a click still focuses it, so its text can be selected and copied.
    edit->setFocusPolicy(Qt::ClickFocus);
    return edit;
}

} // namespace FormFields
