#pragma once

#include "DataProtection.h"

#include <QDate>
#include <QDialog>

#include <functional>

class Database;
class Messages;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Datenschutz …": the settings of how long a returned loan stays linked to
// its borrower and when a person counts as inactive, the anonymising of the
// returned loans that are due, the list of inactive persons with their
// deletion, and the information file about one person. A thin window over
// DataProtection; every run asks first, says what will change, and tells
// what it changed, in counts.
class TdlgDatenschutz : public QDialog
{
    Q_OBJECT
public:
    // `currentPerson` answers the key ("PersonenID") of the person the
    // persons tab shows, 0 for none.
    TdlgDatenschutz(Database& db, Messages& messages, QString iniPath,
                    std::function<qlonglong()> currentPerson, QWidget* parent = nullptr);

    // Reads the library again: the loans due and the inactive persons.
    void refresh();
    void anonymise();
    void deleteSelected();
    void exportPerson();

    void setToday(std::function<QDate()> today)
    {
        m_today = std::move(today);
        refresh();
    }
    // Emitted after a run that changed the library, so the lists are
    // opened again.
Q_SIGNALS:
    void libraryChanged();

private:
    void settingsChanged();

    Database& m_db;
    Messages& m_messages;
    QString m_iniPath;
    std::function<qlonglong()> m_currentPerson;
    std::function<QDate()> m_today;
    DataProtection::Settings m_settings;
    QList<DataProtection::InactivePerson> m_inactive;
    QComboBox* m_retention = nullptr;
    QSpinBox* m_years = nullptr;
    QLabel* m_due = nullptr;
    QPushButton* m_anonymise = nullptr;
    QTableWidget* m_persons = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_person = nullptr;
    QPushButton* m_export = nullptr;
};
