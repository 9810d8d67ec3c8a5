#pragma once

#include "ListStatements.h"

#include <QObject>
#include <QVariant>

#include <span>

class Database;
class DataSet;
class DataSetModel;
class IniDocument;

// The lists of the main window and their data sources (the models grids and
// editors bind to). One object per run; every tab works on these.
class LibraryLists : public QObject
{
    Q_OBJECT
public:
    explicit LibraryLists(Database& db, QObject* parent = nullptr);

    Database& database() const { return m_db; }

    DataSet* const ADODataSet_Objekte;
    DataSet* const ADODataSet_Genre;
    DataSet* const ADODataSet_Buchtyp;
    DataSet* const ADODataSet_Ausleihtyp;
    DataSet* const ADODataSet_Personen;
    DataSet* const ADODataSet_PersonenAnzeige;
    DataSet* const ADODataSet_ObjekteAnzeigen;
    DataSet* const ADODataSet_ObjekteRueck;
    DataSet* const ADODataSet_AutoPersonenAnzeigen;

    DataSetModel* const DataSource_Objekte;
    DataSetModel* const DataSource_Personen;
    DataSetModel* const DataSource_PersonenAnzeige;
    DataSetModel* const DataSource_ObjekteAnzeigen;
    DataSetModel* const DataSource_ObjekteRueck;
    DataSetModel* const DataSource_AutoPersonenAnzeigen;

    // A sortable list: its data set, base statement, sort names and INI section.
    struct Sortable
    {
        DataSet* list;
        // The statement without sort clause and final semicolon. The return
        // list of the desk has none until a person is chosen.
        QString base;
        std::span<const char* const> names;
        const char* section;
        SortState state;
        // The INI file named a column the grid does not have: the list opens
        // with its design-time statement, unsorted.
        bool unsorted = false;
        // The list's library is on a server (its sort clause says so).
        bool onServer = false;
        // The values of the base statement's `?`.
        QVariantList binds = {};
    };
    // The six sortable lists, in the order of the INI key table.
    Sortable& sortable(DataSet* list);
    std::span<Sortable> sortables() { return m_sortables; }

    // Reads the sort state of every sortable list from the INI document.
    void readSortStates(const IniDocument& ini);
    // Closes each sortable list that has a base statement and gives it the
    // statement of its sort state.
    void prepareStatements();
    // The statement of a sortable list for its current sort state.
    static QString statementFor(const Sortable& s);
    // Gives the list that statement and the way its keys are read.
    static void applyStatement(const Sortable& s);
    // Opens the lists in start-up order. Throws DbError.
    void openAll();

private:
    Database& m_db;
    std::array<Sortable, 6> m_sortables;
};
