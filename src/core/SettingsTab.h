#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class Messages;

// The tab "Einstellungen": booking mode, general settings, and the places
// where other parts of the program put their settings groups.
class SettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTab(Messages& messages, QWidget* parent = nullptr);

    // 0 "Referenz über Person", 1 "Referenz über Buch-Nr."; -1 while none is checked.
    int bookingModeIndex() const;
    // Checks the item and runs the booking-mode switch, also when it was checked already.
    void setBookingModeIndex(int index);

    QCheckBox* cbDatensicherungErfragen() const { return m_cbBackup; }
    QSpinBox* SpinEdtAutoBuchnummerLaenge() const { return m_spinLength; }
    // Where the groups of the import, genre and online-search settings go.
    QVBoxLayout* groupsLayout() const { return m_groups; }
    // A library on a server has no file to compact: the button's hint says
    // what it does there.
    void setServerLibrary(bool onServer);

Q_SIGNALS:
    // The user or the code checked a booking-mode item.
    void bookingModeClicked(int index);

private:
    void requestCompaction();

    Messages& m_messages;
    QButtonGroup* m_mode = nullptr;
    QCheckBox* m_cbBackup = nullptr;
    QSpinBox* m_spinLength = nullptr;
    QVBoxLayout* m_groups = nullptr;
    QPushButton* m_reorg = nullptr;
};
