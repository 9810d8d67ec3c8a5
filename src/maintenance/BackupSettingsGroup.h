#pragma once

#include <QGroupBox>

#include <functional>

class QPushButton;

// The group "Datensicherung" on the tab "Einstellungen": a backup at any
// time (the same dialog closing offers), and the way back from a backup.
class BackupSettingsGroup : public QGroupBox
{
    Q_OBJECT
public:
    explicit BackupSettingsGroup(QWidget* parent = nullptr);

    QPushButton* btnDatensicherungJetzt() const { return m_backup; }
    QPushButton* btnDatensicherungZurueckspielen() const { return m_restore; }

Q_SIGNALS:
    void backupClicked();
    void restoreClicked();

private:
    QPushButton* m_backup = nullptr;
    QPushButton* m_restore = nullptr;
};
