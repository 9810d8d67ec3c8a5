#include "JetTakeover.h"

#include "Database.h"
#include "DbError.h"
#include "FileConnection.h"
#include "JetHeader.h"
#include "LendingRules.h"
#include "LibraryFileCheck.h"
#include "LibraryLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

// Debian 12's mdbtools.h uses GLib's types without including GLib itself.
#include <glib.h>
#include <mdbtools.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

namespace JetTakeover {
namespace {

constexpr int JetPageSize = 4096;
// Bits of a row's offset in the row table of its page (libmdb's own mask).
constexpr int RowOffsetMask = 0x1fff;
constexpr int RowDeleted = 0x4000;
// On a Jet 4 table definition page: the last auto-number Access gave.
constexpr int TdefLastAutoNumber = 20;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString number(qint64 n)
{
    return QLocale(QLocale::German).toString(n);
}

// ---- the header page --------------------------------------------------------

// Jet 4 keeps bytes 0x18 to 0x97 of its first page RC4-encoded with a fixed
// key; the engine's flags and the database password lie in there.
void rc4(const unsigned char* key, int keyLength, unsigned char* data, int length)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

struct HeaderFlags
{
    bool encrypted = false;
    bool password = false;
};

HeaderFlags headerFlags(const QByteArray& page)
{
    HeaderFlags flags;
    if (page.size() < 0x98)
        return flags;
    QByteArray p = page;
    auto* d = reinterpret_cast<unsigned char*>(p.data());
    const unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    rc4(key, 4, d + 0x18, 0x80);
    quint32 dbKey = 0;
    std::memcpy(&dbKey, d + 0x3e, 4);
    flags.encrypted = dbKey != 0;
    // The password (20 UCS-2 letters at 0x42) is masked with the whole
    // days of the creation date (at 0x72); without a password the mask is
    // all there is.
    double created = 0;
    std::memcpy(&created, d + 0x72, 8);
    const qint32 days = static_cast<qint32>(created);
    unsigned char mask[4];
    std::memcpy(mask, &days, 4);
    for (int i = 0; i < 40; ++i)
        if ((d[0x42 + i] ^ mask[i % 4]) != 0)
            flags.password = true;
    return flags;
}

// ---- libmdb -----------------------------------------------------------------

struct MdbClose
{
    void operator()(MdbHandle* h) const { mdb_close(h); }
};
using Mdb = std::unique_ptr<MdbHandle, MdbClose>;

struct TableFree
{
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using MdbTable = std::unique_ptr<MdbTableDef, TableFree>;

Mdb openMdb(const QString& path)
{
    // libmdb writes UTF-8 unless told otherwise.
    qunsetenv("MDB_ICONV");
    return Mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
}

QString fromMdb(const char* s)
{
    return QString::fromUtf8(s);
}

struct JetColumn
{
    QString name;
    int type = 0;
    int size = 0;
    bool autoNumber = false;
    int scale = 0, precision = 0;
};

struct JetTable
{
    QString name;
    MdbCatalogEntry* entry = nullptr;
    QList<JetColumn> columns;
    qint64 declaredRows = 0;
    qint64 lastAutoNumber = 0;
};

// The user tables of the file (Access's own MSys tables left aside).
QList<JetTable> userTables(MdbHandle* mdb)
{
    QList<JetTable> out;
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog)
        return out;
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        JetTable t;
        t.name = fromMdb(entry->object_name);
        t.entry = entry;
        out.append(t);
    }
    return out;
}

// ---- the schema of the new file ----------------------------------------------

// A column of this program's schema: its declaration in the new file.
struct KnownColumn
{
    const char* table;
    const char* column;
    const char* declaration;
};
const KnownColumn KnownColumns[] = {
    {"Genre", "ID", "INTEGER PRIMARY KEY"},
    {"Genre", "GenreText", "VARCHAR(255)"},
    {"Buchtyp", "BuchTypID", "INTEGER PRIMARY KEY"},
    {"Buchtyp", "Buchqualität", "VARCHAR(255)"},
    {"Ausleihtyp", "AusleihID", "INTEGER PRIMARY KEY"},
    {"Ausleihtyp", "Ausleihbezeichnung", "VARCHAR(255)"},
    {"Objekte", "ObjektID", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"Objekte", "Buchnummer", "VARCHAR(49)"},
    {"Objekte", "Titel", "VARCHAR(255)"},
    {"Objekte", "Untertitel", "VARCHAR(255)"},
    {"Objekte", "Verfasser", "VARCHAR(255)"},
    {"Objekte", "Verlag", "VARCHAR(255)"},
    {"Objekte", "Erscheinungsjahr", "VARCHAR(10)"},
    {"Objekte", "Auflage", "VARCHAR(10)"},
    {"Objekte", "Genre", "INTEGER"},
    {"Objekte", "Zustand", "INTEGER"},
    {"Objekte", "Inhaltskurzinfo", "TEXT"},
    {"Objekte", "Erfassungsdatum", "DATE"},
    {"Objekte", "Ausleihstatus", "INTEGER DEFAULT 0"},
    {"Objekte", "ISBNnr", "VARCHAR(20)"},
    {"Personen", "PersonenID", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"Personen", "PersonenNr", "DOUBLE"},
    {"Personen", "Vorname", "VARCHAR(255)"},
    {"Personen", "Nachname", "VARCHAR(255)"},
    {"Personen", "Strasse", "VARCHAR(255)"},
    {"Personen", "HausNr", "VARCHAR(50)"},
    {"Personen", "Postleitzahl", "VARCHAR(50)"},
    {"Personen", "Ort", "VARCHAR(255)"},
    {"Personen", "TelefonVorwahl", "VARCHAR(50)"},
    {"Personen", "TelefonNachwahl", "VARCHAR(50)"},
    {"Personen", "Email", "VARCHAR(255)"},
    {"Personen", "Aenderungsdatum", "DATE"},
    {"Personen", "Bemerkungen", "TEXT"},
    {"Transaktionen", "TransaktID", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"Transaktionen", "ObjektID", "INTEGER"},
    {"Transaktionen", "PersonenID", "INTEGER"},
    {"Transaktionen", "TransaktDatum", "DATE"},
    {"Transaktionen", "RueckgabeDatum", "DATE"},
    {"Info", "Version", "VARCHAR(20)"},
};

// The indexes of the shipped schema: each is made where its columns are.
struct KnownIndex
{
    const char* sql;
    const char* table;
    QStringList columns;
};
const KnownIndex KnownIndexes[] = {
    {"CREATE INDEX Objekte_Buchnummer ON Objekte (Buchnummer);", "Objekte", {"Buchnummer"}},
    {"CREATE INDEX Objekte_ISBNnr ON Objekte (ISBNnr);", "Objekte", {"ISBNnr"}},
    {"CREATE INDEX Objekte_Titel ON Objekte (Titel);", "Objekte", {"Titel"}},
    {"CREATE INDEX Objekte_Erfassungsdatum ON Objekte (Erfassungsdatum);",
     "Objekte",
     {"Erfassungsdatum"}},
    {"CREATE INDEX Personen_PersonenNr ON Personen (PersonenNr);", "Personen", {"PersonenNr"}},
    {"CREATE INDEX Personen_Nachname ON Personen (Nachname);", "Personen", {"Nachname"}},
    {"CREATE INDEX Transaktionen_ObjektID ON Transaktionen (ObjektID);",
     "Transaktionen",
     {"ObjektID"}},
    {"CREATE INDEX Transaktionen_PersonenID ON Transaktionen (PersonenID);",
     "Transaktionen",
     {"PersonenID"}},
    {"CREATE INDEX Transaktionen_TransaktDatum ON Transaktionen (TransaktDatum);",
     "Transaktionen",
     {"TransaktDatum"}},
    {"CREATE INDEX Transaktionen_offen ON Transaktionen (ObjektID, PersonenID) WHERE "
     "RueckgabeDatum IS NULL;",
     "Transaktionen",
     {"ObjektID", "PersonenID", "RueckgabeDatum"}},
};

// The tables a library of the Windows program has at every version, and the
// columns the program needs from them (ISBNnr and Info came later).
const char* const RequiredTables[] = {"Objekte", "Personen", "Transaktionen",
                                      "Genre",   "Buchtyp",  "Ausleihtyp"};

bool same(const QString& a, const char* b)
{
    return a.compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

const KnownColumn* knownColumn(const QString& table, const QString& column)
{
    for (const KnownColumn& c : KnownColumns)
        if (same(table, c.table) && same(column, c.column))
            return &c;
    return nullptr;
}

bool isNumeric(int type)
{
    return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT || type == MDB_FLOAT ||
           type == MDB_DOUBLE;
}

// The declaration of a column that the program's schema does not name.
QString ownDeclaration(const JetColumn& c)
{
    switch (c.type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return QStringLiteral("INTEGER");
    case MDB_FLOAT:
    case MDB_DOUBLE:
        return QStringLiteral("DOUBLE");
    case MDB_MONEY:
    case MDB_NUMERIC:
        return QStringLiteral("NUMERIC");
    case MDB_DATETIME:
        return QStringLiteral("DATE");
    case MDB_TEXT:
        return QStringLiteral("VARCHAR(%1)").arg(std::max(1, c.size / 2));
    case MDB_MEMO:
        return QStringLiteral("TEXT");
    case MDB_REPID:
        return QStringLiteral("VARCHAR(38)");
    default:
        return QStringLiteral("BLOB");
    }
}

QString declaration(const QString& table, const JetColumn& c)
{
    const KnownColumn* k = knownColumn(table, c.name);
    if (!k)
        return ownDeclaration(c);
    // Old files keep their numeric book and person numbers: the upgrade
    // steps of the next start turn them into what this version has.
    if ((same(c.name, "Buchnummer") || same(c.name, "PersonenNr")) && isNumeric(c.type))
        return c.type == MDB_DOUBLE || c.type == MDB_FLOAT ? QStringLiteral("DOUBLE")
                                                           : QStringLiteral("INTEGER");
    return QString::fromUtf8(k->declaration);
}

QString quoted(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// ---- values -----------------------------------------------------------------

// A Jet date is a day count from 30 December 1899 with the time of day as
// its fraction; before that day the count is negative and the fraction
// still runs forward ("-1.25" is 29 December 1899, 6 a.m.).
QString jetDate(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return {};
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    qint64 seconds = std::llround(fraction * 86400.0);
    if (seconds >= 86400)
        seconds = 86399;
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (seconds == 0)
        return day;
    return day + QLatin1Char(' ') +
           QTime(0, 0).addSecs(static_cast<int>(seconds)).toString(QStringLiteral("HH:mm:ss"));
}

struct GFree
{
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

class Writer;

// Reads one table row by row and hands each value to the writer's statement.
class RowReader
{
public:
    RowReader(MdbHandle* mdb, MdbTableDef* table) : m_mdb(mdb), m_table(table)
    {
        m_fields.resize(static_cast<int>(table->num_cols));
    }

    // The next row, or false at the end.
    bool next()
    {
        if (!mdb_fetch_row(m_table))
            return false;
        // mdb_fetch_row left the row's page in pg_buf and moved past it.
        int start = 0;
        size_t length = 0;
        const int row = static_cast<int>(m_table->cur_row) - 1;
        if (mdb_find_row(m_mdb, row, &start, &length) != 0) {
            m_broken = true;
            return false;
        }
        if (start & RowDeleted) {
            m_broken = true;
            return false;
        }
        start &= RowOffsetMask;
#ifdef LESARIE_LIBMDB_ROW_END
        m_count =
            mdb_crack_row(m_table, start, start + static_cast<int>(length) - 1, m_fields.data());
#else
        m_count = mdb_crack_row(m_table, start, length, m_fields.data());
#endif
        if (m_count < 0) {
            m_broken = true;
            return false;
        }
        return true;
    }

    bool broken() const
    {
        return m_broken;
    }

    // Binds column `i`'s value of the current row to parameter `param`.
    void bind(FileConnection::Prepared& st, int param, int i)
    {
        const MdbField* f = fieldOf(i);
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, i));
        if (!f) {
            st.bindNull(param);
            return;
        }
        if (col->col_type == MDB_BOOL) {
            // A yes/no column keeps its value in the null mask itself.
            st.bindInteger(param, f->is_null ? 0 : 1);
            return;
        }
        if (f->is_null) {
            st.bindNull(param);
            return;
        }
        unsigned char* buf = static_cast<unsigned char*>(m_mdb->pg_buf);
        const int at = f->start;
        switch (col->col_type) {
        case MDB_BYTE:
            st.bindInteger(param, mdb_get_byte(buf, at));
            return;
        case MDB_INT:
            st.bindInteger(param, static_cast<qint16>(mdb_get_int16(buf, at)));
            return;
        case MDB_LONGINT:
            st.bindInteger(param, static_cast<qint32>(mdb_get_int32(buf, at)));
            return;
        case MDB_FLOAT:
            st.bindReal(param, mdb_get_single(buf, at));
            return;
        case MDB_DOUBLE:
            st.bindReal(param, mdb_get_double(buf, at));
            return;
        case MDB_DATETIME: {
            const QByteArray d = jetDate(mdb_get_double(buf, at)).toUtf8();
            if (d.isEmpty())
                st.bindNull(param);
            else
                st.bindUtf8(param, d.constData(), static_cast<int>(d.size()));
            return;
        }
        case MDB_MONEY: {
            qint64 v = 0;
            std::memcpy(&v, buf + at, 8);
            st.bindReal(param, static_cast<double>(v) / 10000.0);
            return;
        }
        case MDB_NUMERIC: {
            GText t(mdb_numeric_to_string(m_mdb, at, col->col_scale, col->col_prec));
            st.bindUtf8(param, t.get(), -1);
            return;
        }
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID: {
            bindText(st, param, col, f);
            return;
        }
        default:
            st.bindBlob(param, buf + at, f->siz);
            return;
        }
    }

private:
    const MdbField* fieldOf(int column) const
    {
        for (int k = 0; k < m_count; ++k)
            if (m_fields[k].colnum == column)
                return &m_fields[k];
        return nullptr;
    }

    void bindText(FileConnection::Prepared& st, int param, MdbColumn* col, const MdbField* f)
    {
        if (f->siz <= 0) {
            // Empty text, not Null: the null mask said so.
            st.bindUtf8(param, "", 0);
            return;
        }
        size_t room = MDB_BIND_SIZE;
        if (col->col_type == MDB_MEMO && f->siz >= 4) {
            // libmdb converts a memo into a buffer of its bind size and cuts
            // what does not fit: make room for the longest UTF-8 form of
            // the memo's stored length (a compressed letter takes one byte
            // there and up to three in UTF-8).
            const quint32 stored =
                static_cast<quint32>(mdb_get_int32(m_mdb->pg_buf, f->start)) & 0x3fffffffu;
            room = std::max<size_t>(room, size_t(stored) * 3 + 16);
        }
        mdb_set_bind_size(m_mdb, room);
        GText t(mdb_col_to_string(m_mdb, m_mdb->pg_buf, f->start, col->col_type, f->siz));
        mdb_set_bind_size(m_mdb, MDB_BIND_SIZE);
        st.bindUtf8(param, t ? t.get() : "", -1);
    }

    MdbHandle* m_mdb;
    MdbTableDef* m_table;
    QVector<MdbField> m_fields;
    int m_count = 0;
    bool m_broken = false;
};

// ---- SQLite -----------------------------------------------------------------

class Failure
{
public:
    explicit Failure(QString why, bool cancelled = false)
        : reason(std::move(why)), cancelled(cancelled)
    {
    }
    QString reason;
    bool cancelled;
};

QString sqliteFailure(const FileConnection& db)
{
    return QStringLiteral("SQLite: %1").arg(db.errorMessage());
}

void exec(FileConnection& db, const QString& sql)
{
    if (db.run(sql) != 0)
        throw Failure(sqliteFailure(db));
}

FileConnection::Prepared prepare(FileConnection& db, const QString& sql)
{
    FileConnection::Prepared st = db.prepared(sql);
    if (!st.isValid())
        throw Failure(sqliteFailure(db));
    return st;
}

qint64 count(FileConnection& db, const QString& table)
{
    FileConnection::Prepared st =
        prepare(db, QStringLiteral("SELECT count(*) FROM %1;").arg(quoted(table)));
    return st.step() == SqlBackend::Statement::Step::Row ? st.integer(0) : -1;
}

// The rules every library keeps, counted in the new file. Throws DbError.
QList<LibraryTransfer::Finding> lendingFindings(FileConnection& db)
{
    QList<LibraryTransfer::Finding> out;
    for (const LendingRules::Rule& r : LendingRules::All) {
        FileConnection::Prepared st = db.prepared(QString::fromUtf8(r.sql));
        if (!st.isValid())
            throw DbError(db.errorMessage());
        const SqlBackend::Statement::Step step = st.step();
        if (step == SqlBackend::Statement::Step::Failed)
            throw DbError(db.errorMessage());
        out.append({QString::fromUtf8(r.description),
                    step == SqlBackend::Statement::Step::Row ? st.integer(0) : 0});
    }
    return out;
}

// ---- reading the catalogue ----------------------------------------------------

struct OpenJet
{
    Mdb mdb;
    QList<JetTable> tables;
};

QString notTakenOver(const QString& file)
{
    return QStringLiteral("Die Datei '%1' kann nicht übernommen werden: ").arg(shown(file));
}

constexpr char NothingWritten[] = " Es wurde nichts geschrieben; die Datei ist unverändert.";

QString textOf(const char* s)
{
    return QString::fromUtf8(s);
}

// Opens the Jet file and reads the columns of its tables; throws Failure
// with the librarian's sentence.
OpenJet openJet(const QString& file)
{
    const QFileInfo info(file);
    if (!info.isFile())
        throw Failure(QStringLiteral("Die Datei '%1' ist nicht vorhanden.").arg(shown(file)));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Die Datei '%1' kann nicht gelesen werden (%2).")
                          .arg(shown(file), f.errorString()));
    const QByteArray first = f.read(JetPageSize);
    const JetHeader::Info header = JetHeader::fromBytes(first);
    switch (header.kind) {
    case JetHeader::Kind::None:
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist keine Datenbank von Microsoft Access (Jet) und "
                                     "damit keine Datei der Lesarie für Windows."));
    case JetHeader::Kind::Ace:
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist %1. Die Lesarie für Windows schrieb ihre "
                                     "Bibliothek im Format von Access 2000 (Lesarie_DB.mdb). "
                                     "Wurde die Datei in einem neueren Access gespeichert, "
                                     "speichern Sie sie dort bitte als „Access 2002-2003-"
                                     "Datenbank (*.mdb)“ und übernehmen Sie diese Datei.")
                          .arg(JetHeader::describe(header)));
    case JetHeader::Kind::Jet3:
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist %1, nicht die Datei der Lesarie für Windows "
                                     "(Access 2000).")
                          .arg(JetHeader::describe(header)));
    case JetHeader::Kind::Jet4:
        break;
    }
    if (info.size() < JetPageSize * 2 || info.size() % JetPageSize != 0)
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie bricht nach %1 Bytes ab (eine Jet-Datei besteht aus "
                                     "ganzen Seiten zu 4096 Bytes). Vermutlich ist eine Kopie "
                                     "nicht fertig geworden; nehmen Sie bitte eine vollständige "
                                     "Kopie der Datei.")
                          .arg(number(info.size())));
    const HeaderFlags flags = headerFlags(first);
    if (flags.encrypted)
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist verschlüsselt. Heben Sie die Verschlüsselung "
                                     "bitte in Access auf (Extras, Sicherheit, Datenbank "
                                     "entschlüsseln) und übernehmen Sie dann die Datei."));
    if (flags.password)
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist mit einem Kennwort geschützt. Entfernen Sie das "
                                     "Kennwort bitte in Access (Extras, Sicherheit, "
                                     "Datenbankkennwort löschen) und übernehmen Sie dann die "
                                     "Datei."));
    f.close();

    OpenJet jet;
    jet.mdb = openMdb(file);
    if (!jet.mdb)
        throw Failure(notTakenOver(file) +
                      QStringLiteral("libmdb kann sie nicht öffnen; sie ist beschädigt."));
    GPtrArray* catalog = mdb_read_catalog(jet.mdb.get(), MDB_TABLE);
    if (!catalog || catalog->len == 0)
        throw Failure(notTakenOver(file) +
                      QStringLiteral("ihr Verzeichnis der Tabellen ist nicht lesbar; Seiten der "
                                     "Datei sind beschädigt. Versuchen Sie es mit einer "
                                     "Datensicherung der Datei, oder lassen Sie sie in Access "
                                     "reparieren (Extras, Datenbank komprimieren und "
                                     "reparieren)."));
    jet.tables = userTables(jet.mdb.get());

    QStringList missing;
    for (const char* required : RequiredTables) {
        bool found = false;
        for (const JetTable& t : std::as_const(jet.tables))
            found = found || same(t.name, required);
        if (!found)
            missing << textOf(required);
    }
    if (!missing.isEmpty()) {
        QStringList present;
        for (const JetTable& t : std::as_const(jet.tables))
            present << t.name;
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist keine Bibliothek der Lesarie für Windows, sondern "
                                     "eine Datenbank eines anderen Programms. Es fehlen die "
                                     "Tabellen %1 (sie enthält: %2).")
                          .arg(missing.join(QStringLiteral(", ")),
                               present.isEmpty() ? QStringLiteral("keine Tabellen")
                                                 : present.join(QStringLiteral(", "))));
    }

    for (JetTable& t : jet.tables) {
        MdbTable def(mdb_read_table(t.entry));
        if (!def || !mdb_read_columns(def.get()))
            throw Failure(notTakenOver(file) +
                          QStringLiteral("die Tabelle %1 ist nicht lesbar; Seiten der Datei "
                                         "sind beschädigt.")
                              .arg(t.name));
        t.declaredRows = def->num_rows;
        for (guint i = 0; i < def->num_cols; ++i) {
            auto* c = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
            JetColumn col;
            col.name = fromMdb(c->name);
            col.type = c->col_type;
            col.size = c->col_size;
            col.autoNumber = c->is_long_auto != 0;
            col.scale = c->col_scale;
            col.precision = c->col_prec;
            t.columns.append(col);
        }
        // The table definition page keeps the last auto-number given.
        if (mdb_read_pg(jet.mdb.get(), t.entry->table_pg) == JetPageSize)
            t.lastAutoNumber =
                static_cast<qint32>(mdb_get_int32(jet.mdb.get()->pg_buf, TdefLastAutoNumber));
    }
    // The columns the program reads from each table.
    const struct
    {
        const char* table;
        QStringList columns;
    } needed[] = {
        {"Objekte", {"ObjektID", "Buchnummer", "Titel", "Genre", "Ausleihstatus"}},
        {"Personen", {"PersonenID", "PersonenNr", "Nachname"}},
        {"Transaktionen",
         {"TransaktID", "ObjektID", "PersonenID", "TransaktDatum", "RueckgabeDatum"}},
    };
    QStringList lacking;
    for (const auto& n : needed)
        for (const JetTable& t : std::as_const(jet.tables))
            if (same(t.name, n.table))
                for (const QString& c : n.columns) {
                    bool found = false;
                    for (const JetColumn& jc : t.columns)
                        found = found || jc.name.compare(c, Qt::CaseInsensitive) == 0;
                    if (!found)
                        lacking << t.name + QLatin1Char('.') + c;
                }
    if (!lacking.isEmpty())
        throw Failure(notTakenOver(file) +
                      QStringLiteral("sie ist keine Bibliothek der Lesarie für Windows, sondern "
                                     "eine Datenbank eines anderen Programms. Es fehlen die "
                                     "Spalten %1.")
                          .arg(lacking.join(QStringLiteral(", "))));
    return jet;
}

// ---- writing --------------------------------------------------------------------

void writeTable(MdbHandle* mdb, FileConnection& db, JetTable& t, qint64& done, qint64 total,
                const Progress& progress)
{
    QStringList defs, names, marks;
    for (const JetColumn& c : std::as_const(t.columns)) {
        defs << quoted(c.name) + QLatin1Char(' ') + declaration(t.name, c);
        names << quoted(c.name);
        marks << QStringLiteral("?");
    }
    exec(db, QStringLiteral("CREATE TABLE %1 (%2);")
                 .arg(quoted(t.name), defs.join(QStringLiteral(", "))));
    FileConnection::Prepared insert =
        prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
                        .arg(quoted(t.name), names.join(QStringLiteral(", ")),
                             marks.join(QStringLiteral(", "))));
    MdbTable def(mdb_read_table(t.entry));
    if (!def || !mdb_read_columns(def.get()))
        throw Failure(QStringLiteral("die Tabelle %1 ist nicht lesbar; Seiten der Datei sind "
                                     "beschädigt.")
                          .arg(t.name));
    mdb_rewind_table(def.get());
    RowReader reader(mdb, def.get());
    qint64 rows = 0;
    const QString step = QStringLiteral("Übernehme die Tabelle %1 …").arg(t.name);
    if (progress && !progress(step, done, total))
        throw Failure({}, true);
    while (reader.next()) {
        for (int i = 0; i < t.columns.size(); ++i)
            reader.bind(insert, i + 1, i);
        if (insert.step() != SqlBackend::Statement::Step::Done)
            throw Failure(QStringLiteral("die Zeile %1 der Tabelle %2 lässt sich nicht "
                                         "schreiben (%3).")
                              .arg(number(rows + 1), t.name, db.errorMessage()));
        insert.reset();
        ++rows;
        ++done;
        if (progress && (done % 2000) == 0 && !progress(step, done, total))
            throw Failure({}, true);
    }
    if (reader.broken() || rows != t.declaredRows)
        throw Failure(QStringLiteral("von der Tabelle %1 sind nur %2 der %3 Zeilen lesbar; "
                                     "Seiten der Datei sind beschädigt.")
                          .arg(t.name, number(rows), number(t.declaredRows)));
}

void writeIndexesAndKeys(FileConnection& db, const QList<JetTable>& tables)
{
    for (const KnownIndex& idx : KnownIndexes) {
        for (const JetTable& t : tables) {
            if (!same(t.name, idx.table))
                continue;
            bool all = true;
            for (const QString& c : idx.columns) {
                bool found = false;
                for (const JetColumn& jc : t.columns)
                    found = found || jc.name.compare(c, Qt::CaseInsensitive) == 0;
                all = all && found;
            }
            if (all)
                exec(db, QString::fromUtf8(idx.sql));
        }
    }
    // The next key past the highest one Access ever gave: SQLite's
    // AUTOINCREMENT goes on from sqlite_sequence.
    for (const JetTable& t : tables) {
        for (const JetColumn& c : t.columns) {
            const KnownColumn* k = knownColumn(t.name, c.name);
            if (!k || !QByteArray(k->declaration).contains("AUTOINCREMENT"))
                continue;
            FileConnection::Prepared st = prepare(
                db, QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?;"));
            const QByteArray name = t.name.toUtf8();
            st.bindInteger(1, t.lastAutoNumber);
            st.bindUtf8(2, name.constData(), -1);
            st.step();
            if (db.changes() == 0 && t.lastAutoNumber > 0) {
                FileConnection::Prepared ins = prepare(
                    db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?);"));
                ins.bindUtf8(1, name.constData(), -1);
                ins.bindInteger(2, t.lastAutoNumber);
                ins.step();
            }
        }
    }
}

// The new file as the program will open it: a library, sound, and every
// table with the rows of the Jet file.
void checkNewFile(const QString& path, const QList<JetTable>& tables, Result& result)
{
    FileConnection db(path, FileConnection::Mode::ReadOnly);
    if (!db.isOpen())
        throw Failure(QStringLiteral("die neue Datei lässt sich nicht öffnen."));
    if (const QString problem = LibraryFileCheck::afterOpening(db, path); !problem.isEmpty())
        throw Failure(QStringLiteral("die Prüfung der neuen Datei schlug fehl: %1").arg(problem));
    QStringList wrong;
    for (const JetTable& t : tables) {
        const qint64 n = count(db, t.name);
        result.counts.append({t.name, t.declaredRows, n});
        if (n != t.declaredRows)
            wrong << QStringLiteral("%1 (%2 statt %3)")
                         .arg(t.name, number(n), number(t.declaredRows));
    }
    if (!wrong.isEmpty())
        throw Failure(QStringLiteral("in der neuen Datei fehlen Zeilen: %1.")
                          .arg(wrong.join(QStringLiteral(", "))));
    try {
        result.findings = lendingFindings(db);
    } catch (const DbError& e) {
        throw Failure(
            QStringLiteral("die Ausleihen lassen sich nicht prüfen (%1).").arg(e.message()));
    }
}

QString summary(const Result& r)
{
    QStringList parts;
    for (const LibraryTransfer::TableCount& c : r.counts)
        parts << QStringLiteral("%1: %2").arg(c.table, number(c.target));
    QString text =
        QStringLiteral("Übernommen: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (const QString f = LibraryTransfer::describeFindings(r.findings); !f.isEmpty())
        text += QStringLiteral("\r\rDie Datei des Windows-Programms enthielt schon: %1. Diese "
                               "Einträge wurden so übernommen, wie sie waren.")
                    .arg(f);
    return text;
}

} // namespace

QString refusal(const QString& jetFile)
{
    try {
        openJet(jetFile);
    } catch (const Failure& f) {
        return f.reason;
    }
    return {};
}

StoredVersion storedVersion(const QString& jetFile)
{
    StoredVersion v;
    try {
        OpenJet jet = openJet(jetFile);
        v.readable = true;
        for (JetTable& t : jet.tables) {
            if (!same(t.name, "Info"))
                continue;
            v.hasInfo = true;
            int column = -1;
            for (int i = 0; i < t.columns.size(); ++i)
                if (same(t.columns[i].name, "Version"))
                    column = i;
            MdbTable def(mdb_read_table(t.entry));
            if (column < 0 || !def || !mdb_read_columns(def.get()))
                return v;
            // The version is that of the last row, as the program reads it.
            FileConnection mem(QStringLiteral(":memory:"), FileConnection::Mode::Create);
            FileConnection::Prepared st = prepare(mem, QStringLiteral("SELECT ?;"));
            mdb_rewind_table(def.get());
            RowReader reader(jet.mdb.get(), def.get());
            while (reader.next()) {
                reader.bind(st, 1, column);
                if (st.step() == SqlBackend::Statement::Step::Row)
                    v.version = st.isNull(0) ? QString() : st.text(0);
                st.reset();
            }
        }
    } catch (const Failure&) {
        v.readable = false;
    }
    return v;
}

Result convert(const QString& jetFile, const QString& targetFile, const Progress& progress)
{
    Result result;
    const QString partial = targetFile + QStringLiteral(".teil");
    try {
        if (QFileInfo::exists(targetFile))
            throw Failure(QStringLiteral("Die Datei '%1' gibt es schon; sie wird nicht "
                                         "überschrieben.")
                              .arg(shown(targetFile)));
        OpenJet jet = openJet(jetFile);
        QFile::remove(partial);
        try {
            qint64 total = 0;
            for (const JetTable& t : std::as_const(jet.tables))
                total += t.declaredRows;
            {
                FileConnection db(partial, FileConnection::Mode::Create);
                if (!db.isOpen())
                    throw Failure(QStringLiteral("die neue Datei '%1' lässt sich nicht anlegen "
                                                 "(%2).")
                                      .arg(shown(partial), db.errorMessage()));
                // The file is new and only counts once it is complete: no
                // journal is needed while it is written.
                exec(db, QStringLiteral("PRAGMA journal_mode = OFF;"));
                exec(db, QStringLiteral("PRAGMA synchronous = OFF;"));
                exec(db, QStringLiteral("BEGIN;"));
                qint64 done = 0;
                for (JetTable& t : jet.tables)
                    writeTable(jet.mdb.get(), db, t, done, total, progress);
                writeIndexesAndKeys(db, jet.tables);
                exec(db, QStringLiteral("COMMIT;"));
            }
            // On the disk before it counts.
            {
                QFile written(partial);
                if (written.open(QIODevice::ReadWrite))
                    ::fsync(written.handle());
            }
            if (progress && !progress(QStringLiteral("Prüfe die neue Datei …"), total, total))
                throw Failure({}, true);
            checkNewFile(partial, jet.tables, result);
            if (!QFile::rename(partial, targetFile))
                throw Failure(QStringLiteral("die neue Datei lässt sich nicht in '%1' "
                                             "umbenennen.")
                                  .arg(shown(targetFile)));
        } catch (const Failure& f) {
            QFile::remove(partial);
            if (f.cancelled)
                throw;
            throw Failure(notTakenOver(jetFile) + f.reason);
        }
    } catch (const Failure& f) {
        result.ok = false;
        result.cancelled = f.cancelled;
        result.counts.clear();
        result.findings.clear();
        result.message = f.cancelled
                             ? QStringLiteral("Die Übernahme wurde abgebrochen. Es wurde nichts "
                                              "geschrieben; die Datei '%1' ist unverändert.")
                                   .arg(shown(jetFile))
                             : f.reason + QString::fromUtf8(NothingWritten);
        return result;
    }
    result.ok = true;
    result.libraryFile = targetFile;
    result.message = QStringLiteral("Die Bibliothek aus '%1' ist in '%2' übernommen.\r\r")
                         .arg(shown(jetFile), shown(targetFile)) +
                     summary(result);
    return result;
}

QString keptOriginalName(const QString& folder, const QDateTime& when)
{
    const QString base = QStringLiteral("Lesarie_DB_Windows_") +
                         when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString name = QDir(folder).filePath(base + QStringLiteral(".mdb"));
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = QDir(folder).filePath(base + QStringLiteral("_%1.mdb").arg(n));
    return name;
}

Result takeOverInto(const QString& jetFile, const QString& folder, const QDateTime& when,
                    const Progress& progress)
{
    Result result;
    const QString target = QDir(folder).filePath(QLatin1String(Database::FileName));
    const bool inPlace = QFileInfo::exists(target) && QFileInfo(target).canonicalFilePath() ==
                                                          QFileInfo(jetFile).canonicalFilePath();
    if (!QFileInfo(folder).isDir()) {
        result.message = QStringLiteral("Den Ordner '%1' gibt es nicht. Es wurde nichts "
                                        "geschrieben.")
                             .arg(shown(folder));
        return result;
    }
    if (QFileInfo::exists(target) && !inPlace) {
        result.message = QStringLiteral("Im Ordner '%1' liegt schon eine Datei Lesarie_DB.mdb; "
                                        "sie wird nicht ersetzt. Es wurde nichts geschrieben.")
                             .arg(shown(folder));
        return result;
    }
    // A file that cannot be taken over is refused before anything is
    // written, also the library's lock file.
    if (const QString why = refusal(jetFile); !why.isEmpty()) {
        result.message = why + QString::fromUtf8(NothingWritten);
        return result;
    }
    // The library to itself while the file is taken over and put in place:
    // a second desk starting at the same time waits, or is told.
    LibraryLock lock(target);
    QString lockError;
    switch (lock.tryLockExclusive(&lockError, 3000)) {
    case LibraryLock::Result::Locked:
        break;
    case LibraryLock::Result::Busy:
        result.message = notTakenOver(jetFile) +
                         QStringLiteral("die Bibliothek ist gerade an einem anderen Arbeitsplatz "
                                        "geöffnet, und die Übernahme braucht sie für sich allein. "
                                        "Beenden Sie die Lesarie dort und versuchen Sie es noch "
                                        "einmal.") +
                         QString::fromUtf8(NothingWritten);
        return result;
    default:
        result.message = notTakenOver(jetFile) + lockError + QString::fromUtf8(NothingWritten);
        return result;
    }
    const QString fresh = QDir(folder).filePath(QStringLiteral("Lesarie_DB.mdb.uebernahme"));
    QFile::remove(fresh + QStringLiteral(".teil"));
    if (QFileInfo::exists(fresh))
        QFile::remove(fresh);
    result = convert(jetFile, fresh, progress);
    if (!result.ok)
        return result;
    const QString kept = keptOriginalName(folder, when);
    const auto undo = [&](const QString& why) {
        QFile::remove(fresh);
        Result failed;
        failed.message = notTakenOver(jetFile) + why + QString::fromUtf8(NothingWritten);
        return failed;
    };
    if (inPlace) {
        if (!QFile::rename(target, kept))
            return undo(
                QStringLiteral("sie lässt sich nicht in '%1' umbenennen.").arg(shown(kept)));
        if (!QFile::rename(fresh, target)) {
            QFile::rename(kept, target);
            return undo(QStringLiteral("die neue Datei lässt sich nicht in '%1' umbenennen.")
                            .arg(shown(target)));
        }
    } else {
        if (!QFile::copy(jetFile, kept))
            return undo(
                QStringLiteral("sie lässt sich nicht nach '%1' kopieren.").arg(shown(kept)));
        if (!QFile::rename(fresh, target)) {
            QFile::remove(kept);
            return undo(QStringLiteral("die neue Datei lässt sich nicht in '%1' umbenennen.")
                            .arg(shown(target)));
        }
    }
    result.libraryFile = target;
    result.keptOriginal = kept;
    result.message = QStringLiteral("Die Bibliothek des Windows-Programms ist übernommen: "
                                    "'%1' ist jetzt eine Bibliothek dieses Programms. Die Datei "
                                    "des Windows-Programms liegt unverändert daneben als '%2'.\r\r")
                         .arg(shown(target), QFileInfo(kept).fileName()) +
                     summary(result);
    return result;
}

} // namespace JetTakeover
