/*
 * Creates the main window's lists and their models as children of one object and gives each list
 * the SQL text for its sort order. The six entries of m_sortables carry the shared state: base
 * statement, sort column and direction, and whether the library is on a server. Control runs in
 * steps: the constructor sets first statements, readSortStates only stores the INI choice,
 * prepareStatements turns it into statements on closed lists, and openAll loads them. An entry
 * with an empty base is skipped by the steps that set statements.
 */
#include "LibraryLists.h"

#include "DataSet.h"
#include "DataSetModel.h"
#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"

#include <cstring>

namespace {

DataSet* makeList(Database& db, const char* name, QObject* parent)
{
    auto* ds = new DataSet(db, QString::fromLatin1(name), parent);
    return ds;
}

DataSetModel* makeSource(DataSet* ds, const char* name, QObject* parent)
{
    auto* m = new DataSetModel(ds, parent);
    m->setObjectName(QString::fromLatin1(name));
    return m;
}

} // namespace

// Members are initialised in the order the header declares them, so the data sets exist before the
// models and m_sortables take their pointers. Declaring a model above its data set would hand it
// an uninitialised pointer. Two person lists share one base statement and its sort names, but have
// different INI sections, so each keeps its own order.
LibraryLists::LibraryLists(Database& db, QObject* parent)
    : QObject(parent),
      ADODataSet_Objekte(makeList(db, "ADODataSet_Objekte", this)),
      ADODataSet_Genre(makeList(db, "ADODataSet_Genre", this)),
      ADODataSet_Buchtyp(makeList(db, "ADODataSet_Buchtyp", this)),
      ADODataSet_Ausleihtyp(makeList(db, "ADODataSet_Ausleihtyp", this)),
      ADODataSet_Personen(makeList(db, "ADODataSet_Personen", this)),
      ADODataSet_PersonenAnzeige(makeList(db, "ADODataSet_PersonenAnzeige", this)),
      ADODataSet_ObjekteAnzeigen(makeList(db, "ADODataSet_ObjekteAnzeigen", this)),
      ADODataSet_ObjekteRueck(makeList(db, "ADODataSet_ObjekteRueck", this)),
      ADODataSet_AutoPersonenAnzeigen(makeList(db, "ADODataSet_AutoPersonenAnzeigen", this)),
      DataSource_Objekte(makeSource(ADODataSet_Objekte, "DataSource_Objekte", this)),
      DataSource_Personen(makeSource(ADODataSet_Personen, "DataSource_Personen", this)),
      DataSource_PersonenAnzeige(
          makeSource(ADODataSet_PersonenAnzeige, "DataSource_PersonenAnzeige", this)),
      DataSource_ObjekteAnzeigen(
          makeSource(ADODataSet_ObjekteAnzeigen, "DataSource_ObjekteAnzeigen", this)),
      DataSource_ObjekteRueck(makeSource(ADODataSet_ObjekteRueck, "DataSource_ObjekteRueck", this)),
      DataSource_AutoPersonenAnzeigen(
          makeSource(ADODataSet_AutoPersonenAnzeigen, "DataSource_AutoPersonenAnzeigen", this)),
      m_db(db),
      m_sortables{{
          {ADODataSet_Objekte, QString::fromUtf8(ListStatements::Objekte), ListStatements::SortObjekte,
           IniKeys::SortBuecher, {}, false},
          {ADODataSet_Personen, QString::fromUtf8(ListStatements::Personen), ListStatements::SortPersonen,
           IniKeys::SortPersonen, {}, false},
          {ADODataSet_PersonenAnzeige, QString::fromUtf8(ListStatements::PersonenAnzeige),
           ListStatements::SortPersonenAnzeige, IniKeys::SortBetriebPersonen, {}, false},
          {ADODataSet_ObjekteAnzeigen, QString::fromUtf8(ListStatements::ObjekteAnzeigen),
           ListStatements::SortObjekteAnzeigen, IniKeys::SortBetriebAusleihen, {}, false},
          {ADODataSet_ObjekteRueck, QString(), ListStatements::SortObjekteRueck,
           IniKeys::SortBetriebRueckgabe, {}, false},
          {ADODataSet_AutoPersonenAnzeigen, QString::fromUtf8(ListStatements::PersonenAnzeige),
           ListStatements::SortPersonenAnzeige, IniKeys::SortAutoPersonen, {}, false},
      }}
{
    // The book grid shows the data columns its sort names list; the keys
    // behind the looked-up texts stay hidden.
    DataSource_Objekte->setHiddenFields(
        {QStringLiteral("ObjektID"), QStringLiteral("Genre"), QStringLiteral("Zustand"),
         QStringLiteral("Ausleihstatus")});
    // The lists that grow with the catalogue and the register hold what is
    // looked at; the look-up lists are small and loaded whole.
    for (DataSet* ds : {ADODataSet_Objekte, ADODataSet_Personen, ADODataSet_PersonenAnzeige,
                        ADODataSet_ObjekteAnzeigen, ADODataSet_AutoPersonenAnzeigen})
        ds->setWindowed(true);
    // These three are not in m_sortables, so prepareStatements leaves them alone and the text set
    // here stays.
    ADODataSet_Genre->setStatement(QString::fromUtf8(ListStatements::GenreOrdered));
    ADODataSet_Buchtyp->setStatement(QString::fromUtf8(ListStatements::Buchtyp));
    ADODataSet_Ausleihtyp->setStatement(QString::fromUtf8(ListStatements::Ausleihtyp));
    for (Sortable& s : m_sortables)
        if (!s.base.isEmpty())
            applyStatement(s);
}

// Column 0 stands for no sorting and takes precedence over the stored state when the INI file
// named an unusable column.
QString LibraryLists::statementFor(const Sortable& s)
{
    return sortedStatement(s.base, s.names, s.unsorted ? SortState{0, false} : s.state, s.onServer);
}

// The binds travel with the statement, so whoever changes an entry's base must set matching binds
// before calling this.
void LibraryLists::applyStatement(const Sortable& s)
{
    s.list->setStatement(statementFor(s), s.binds);
    // The key order must come from the same state as the statement above, hence the same choice
    // for unsorted lists; otherwise keys and rows would follow different orders.
    if (const auto order = keyOrderOf(s.base, s.names, s.unsorted ? SortState{0, false} : s.state))
        s.list->setKeyOrder(*order);
}

LibraryLists::Sortable& LibraryLists::sortable(DataSet* list)
{
    for (Sortable& s : m_sortables)
        if (s.list == list)
            return s;
    // Reached only for a list outside the six, such as ADODataSet_Genre. A debug build stops here;
    // without assertions the caller gets the entry of ADODataSet_Objekte.
    Q_ASSERT(false);
    return m_sortables[0];
}

// Changes the entries only; a list shows the new order after applyStatement has run for it.
void LibraryLists::readSortStates(const IniDocument& ini)
{
    for (Sortable& s : m_sortables) {
        const QString section = QLatin1String(s.section);
        SortState st;
        st.column = ini.readInteger(section, QLatin1String(IniKeys::SortColumn),
                                    IniKeys::SortColumnDefault);
        st.descending = ini.readBool(section, QLatin1String(IniKeys::SortOrderDes),
                                     IniKeys::SortOrderDesDefault);
        // A column the grid does not have keeps the designed state: column 1, ascending.
        s.unsorted = !sortColumnValid(s.names, st.column);
        // With an invalid column the state reads as the default while the statement is still built
        // unsorted, because statementFor looks at the flag first.
        s.state = s.unsorted ? SortState{} : st;
    }
}

// Needs the database to be connected to its final backend, since the form of the sort clause
// depends on it. The lists stay closed afterwards until openAll.
void LibraryLists::prepareStatements()
{
    for (Sortable& s : m_sortables) {
        // The order clause differs: a server refuses a collation on a number column.
        s.onServer = m_db.onServer();
        // The server flag is set before this skip, so the return list already has it when it later
        // receives a base statement.
        if (s.base.isEmpty())
            continue;
        s.list->close();
        applyStatement(s);
    }
}

void LibraryLists::openAll()
{
    // The large lists' keys are read side by side while the lists open one
    // after the other.
    for (Sortable& s : m_sortables) {
        if (!s.base.isEmpty() && !s.list->isOpen()) {
            // A list without a key, or with a key qualified by a dot, gets no prefetch and reads
            // its keys when it opens.
            if (const char* key = ListStatements::keyOf(s.names); key && !std::strchr(key, '.'))
                s.list->prefetchKeys(QLatin1String(key));
        }
    }
    // ADODataSet_ObjekteRueck is left out because it has no statement yet. An exception from one
    // list ends the loop, so the lists after it are not opened.
    for (DataSet* ds : {ADODataSet_Objekte, ADODataSet_Genre, ADODataSet_Buchtyp,
                        ADODataSet_Ausleihtyp, ADODataSet_Personen, ADODataSet_PersonenAnzeige,
                        ADODataSet_ObjekteAnzeigen, ADODataSet_AutoPersonenAnzeigen})
        ds->open();
}
