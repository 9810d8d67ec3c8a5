#pragma once

#include <QDialog>

#include <optional>

class Messages;
class QDialogButtonBox;
class QSpinBox;

// The dialog "Abgabedatumskontrolle": how many days a book may be out before
// the overdue list shows it. The value lives in the INI file
// ("Einstellungen"/"MaxAusleihtage", default 30); it is read each time the
// dialog opens and written on OK. 0 lists every open loan.
class TbuecherAnzahlTageForm : public QDialog
{
    Q_OBJECT
public:
    TbuecherAnzahlTageForm(Messages& messages, QWidget* mainWindow);

    // Shows the dialog modally. On OK answers the chosen number of days,
    // which is then also in the INI file; on cancel answers nothing.
    std::optional<int> ask();
    // The value of the last OK.
    int chosenDays() const { return m_chosen; }

    QSpinBox* RzSpinEdit1() const { return m_days; }
    QDialogButtonBox* RzDialogButtons1() const { return m_buttons; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Messages& m_messages;
    QSpinBox* m_days;
    QDialogButtonBox* m_buttons;
    int m_remembered = 0;
    int m_chosen = 0;
    bool m_ok = false;
    // The user left the field empty or unfinished; the field itself then
    // quietly goes back to its last value, which must not pass for a choice.
    bool m_entryInvalid = false;
};
