#include "DataSet.h"

#include "Database.h"
#include "DbError.h"
#include "TextCompare.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringView>

#include <QHash>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

const QString NotConnectedText = QStringLiteral("Die Datenbankverbindung ist nicht geöffnet.");
const QString ClosedText = QStringLiteral("Die Liste ist nicht geöffnet.");
const QString ReadOnlyListText = QStringLiteral("Diese Liste kann nicht geändert werden.");
const QString NotEditingText =
    QStringLiteral("Die Liste ist nicht im Bearbeitungs- oder Einfügemodus.");
const QString ReadOnlyFieldText = QStringLiteral("Das Feld '%1' kann nicht geändert werden.");
const QString UnknownFieldText = QStringLiteral("Das Feld '%1' gibt es in dieser Liste nicht.");
const QString RowGoneText =
    QStringLiteral("Der Datensatz wurde nicht gefunden; er wurde vielleicht inzwischen gelöscht.");
const QString BadDateText = QStringLiteral("'%1' ist kein gültiges Datum (Feld '%2').");
const QString EmptyStatementText = QStringLiteral("Die Liste hat keine Abfrage.");

// Closes each cell of a folded column: a byte that UTF-8 never holds, so a
// folded search text can never match across two cells.
constexpr char CellSeparator = char(0xFF);

// ---- Row blocks -----------------------------------------------------------
//
// A row of n columns is one block:
//   quint32 end[n]   end offset of each value inside the payload
//   uchar   type[n]
//   payload          integers and reals as 8 bytes, text as UTF-8, blobs raw
// Value i occupies payload[end[i-1], end[i]) (end[-1] = 0). Null takes no
// payload, which keeps it apart from empty text by its type alone.

enum CellType : unsigned char { CellNull, CellInteger, CellReal, CellText, CellBlob };

struct Cell
{
    CellType type;
    const unsigned char* data;
    quint32 size;
};

Cell cellOf(const unsigned char* block, int n, int i)
{
    quint32 begin = 0, end = 0;
    std::memcpy(&end, block + 4 * i, 4);
    if (i > 0)
        std::memcpy(&begin, block + 4 * (i - 1), 4);
    return {CellType(block[4 * n + i]), block + 5 * n + begin, end - begin};
}

class RowBuilder
{
public:
    explicit RowBuilder(int n) : m_n(n) { reset(); }

    void reset()
    {
        m_buf.assign(std::size_t(5 * m_n), 0);
        m_col = 0;
    }
    void addNull() { finish(CellNull); }
    void addInteger(qint64 v)
    {
        append(&v, 8);
        finish(CellInteger);
    }
    void addReal(double v)
    {
        append(&v, 8);
        finish(CellReal);
    }
    void addText(const void* p, std::size_t n)
    {
        append(p, n);
        finish(CellText);
    }
    void addBlob(const void* p, std::size_t n)
    {
        append(p, n);
        finish(CellBlob);
    }

    void addColumn(sqlite3_stmt* st, int i)
    {
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
            addInteger(sqlite3_column_int64(st, i));
            break;
        case SQLITE_FLOAT:
            addReal(sqlite3_column_double(st, i));
            break;
        case SQLITE_TEXT: {
            const unsigned char* t = sqlite3_column_text(st, i);
            addText(t, std::size_t(sqlite3_column_bytes(st, i)));
            break;
        }
        case SQLITE_BLOB: {
            const void* b = sqlite3_column_blob(st, i);
            addBlob(b, std::size_t(sqlite3_column_bytes(st, i)));
            break;
        }
        default:
            addNull();
        }
    }

    void addVariant(const QVariant& v)
    {
        if (!v.isValid() || v.isNull()) {
            addNull();
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            addInteger(v.toLongLong());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            addReal(v.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            addBlob(b.constData(), std::size_t(b.size()));
            return;
        }
        case QMetaType::QDate: {
            const QByteArray t = v.toDate().toString(Qt::ISODate).toUtf8();
            addText(t.constData(), std::size_t(t.size()));
            return;
        }
        default: {
            const QByteArray t = v.toString().toUtf8();
            addText(t.constData(), std::size_t(t.size()));
        }
        }
    }

    const unsigned char* data() const { return m_buf.data(); }
    std::size_t size() const { return m_buf.size(); }

private:
    void append(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        m_buf.insert(m_buf.end(), b, b + n);
    }
    void finish(CellType t)
    {
        const quint32 end = quint32(m_buf.size() - std::size_t(5 * m_n));
        std::memcpy(m_buf.data() + 4 * m_col, &end, 4);
        m_buf[std::size_t(4 * m_n + m_col)] = t;
        ++m_col;
    }

    int m_n;
    int m_col = 0;
    std::vector<unsigned char> m_buf;
};

// ---- SQLite helpers -------------------------------------------------------

struct Statement
{
    sqlite3_stmt* st = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(st); }
};

QString errorOf(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void prepare(sqlite3* db, const QString& sql, Statement& out)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &out.st, nullptr) != SQLITE_OK)
        throw DbError(errorOf(db));
    if (!out.st)
        throw DbError(EmptyStatementText);
}

void bindValue(sqlite3_stmt* st, int index, const QVariant& v)
{
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(st, index);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        sqlite3_bind_int64(st, index, v.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(st, index, v.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        sqlite3_bind_blob64(st, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDate:
        sqlite3_bind_text(st, index, v.toDate().toString(Qt::ISODate).toUtf8().constData(), -1,
                          SQLITE_TRANSIENT);
        return;
    default: {
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
    }
}

void runToEnd(sqlite3* db, sqlite3_stmt* st)
{
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        throw DbError(errorOf(db));
}

// Identifiers come from the database's own column metadata, never from the
// user; quoting keeps names with umlauts or blanks intact.
QString quoted(const QString& identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// The statement without its closing semicolons, for use as a sub-select.
QString withoutTerminator(const QString& sql)
{
    qsizetype end = sql.size();
    while (end > 0 && (sql.at(end - 1).isSpace() || sql.at(end - 1) == QLatin1Char(';')))
        --end;
    return sql.left(end);
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---- Dates ----------------------------------------------------------------

int digits(QStringView s, qsizetype from, qsizetype count)
{
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// 'yyyy-mm-dd', optionally followed by a time of day: the date, else invalid.
QDate isoDatePrefix(QStringView s)
{
    if (s.size() < 10 ||
        (s.size() > 10 && s.at(10) != QLatin1Char(' ') && s.at(10) != QLatin1Char('T')))
        return {};
    if (s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-'))
        return {};
    const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d))
        return {};
    return QDate(y, m, d);
}

// "d.M.yyyy" as the editors take it.
QDate germanDate(QStringView s)
{
    const auto parts = s.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 2 || parts[1].isEmpty() ||
        parts[1].size() > 2 || parts[2].size() != 4)
        return {};
    const int d = digits(parts[0], 0, parts[0].size());
    const int m = digits(parts[1], 0, parts[1].size());
    const int y = digits(parts[2], 0, 4);
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d))
        return {};
    return QDate(y, m, d);
}

QString displayDate(const QString& stored)
{
    const QDate d = isoDatePrefix(stored);
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : stored;
}

// What a date field keeps for an assigned value: 'yyyy-mm-dd', Null for
// empty input, or the text as given when it is no date (post() refuses it).
QVariant storedDate(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().isValid() ? QVariant(v.toDate().toString(Qt::ISODate)) : QVariant();
    if (v.typeId() == QMetaType::QDateTime) {
        const QDate d = v.toDateTime().date();
        return d.isValid() ? QVariant(d.toString(Qt::ISODate)) : QVariant();
    }
    const QString text = v.toString();
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    if (t.size() == 10 && isoDatePrefix(t).isValid())
        return t;
    const QDate g = germanDate(t);
    if (g.isValid())
        return g.toString(Qt::ISODate);
    return text;
}

// Appends TextCompare::fold() of the UTF-8 text as UTF-8. Folding works on
// single code points, so folding the bytes of each code point gives the same
// as folding the decoded text; broken UTF-8 takes the slow path, which turns
// it into U+FFFD as the grids show it.
void appendFoldedUtf8(QByteArray& out, const unsigned char* p, qsizetype n)
{
    const qsizetype begin = out.size();
    out.resize(begin + 4 * n); // a folded code point never needs more than 4 bytes
    auto* w = reinterpret_cast<unsigned char*>(out.data()) + begin;
    const unsigned char* end = p + n;
    const unsigned char* r = p;
    while (r < end) {
        const unsigned char b = *r;
        if (b < 0x80) {
            *w++ = (b >= 'A' && b <= 'Z') ? b + 32 : b;
            ++r;
            continue;
        }
        int extra;
        char32_t c;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            break;
        }
        if (end - r <= extra)
            break;
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            ok = ok && (r[i] & 0xC0) == 0x80;
            c = (c << 6) | (r[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode count as broken.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            break;
        r += extra + 1;
        const char32_t f = QChar::toCaseFolded(c);
        if (f < 0x80) { // the Kelvin sign folds to "k"
            *w++ = (unsigned char)(f);
        } else if (f < 0x800) {
            *w++ = 0xC0 | (f >> 6);
            *w++ = 0x80 | (f & 0x3F);
        } else if (f < 0x10000) {
            *w++ = 0xE0 | (f >> 12);
            *w++ = 0x80 | ((f >> 6) & 0x3F);
            *w++ = 0x80 | (f & 0x3F);
        } else {
            *w++ = 0xF0 | (f >> 18);
            *w++ = 0x80 | ((f >> 12) & 0x3F);
            *w++ = 0x80 | ((f >> 6) & 0x3F);
            *w++ = 0x80 | (f & 0x3F);
        }
    }
    if (r < end) {
        out.resize(begin);
        out += TextCompare::fold(QString::fromUtf8(reinterpret_cast<const char*>(p), n)).toUtf8();
        return;
    }
    out.resize(w - reinterpret_cast<unsigned char*>(out.data()));
}

const QLocale& numberLocale()
{
    static const QLocale locale = [] {
        QLocale l(QLocale::German, QLocale::Germany);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return locale;
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// ---- Server helpers -------------------------------------------------------
//
// On a server the list runs its statements through libpq itself, with text
// results, and fills the same row blocks as from a file: integers, reals,
// text (dates as 'yyyy-mm-dd', as a file keeps them), blobs and Null.

// Type OIDs of the server's built-in types (fixed by the server's catalog).
constexpr Oid BoolOid = 16;
constexpr Oid ByteaOid = 17;
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid OidOid = 26;
constexpr Oid Float4Oid = 700;
constexpr Oid Float8Oid = 701;
constexpr Oid DateOid = 1082;
constexpr Oid NumericOid = 1700;

// The columns of the tables a result comes from: table and column name, and
// whether the column alone is its table's integer primary key. Only tables
// of the library's own schema count, as only the file's "main" does there.
constexpr char SqlServerColumns[] =
    "SELECT a.attrelid, a.attnum, c.relname, a.attname, "
    "CASE WHEN a.atttypid IN (20, 21, 23) AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i "
    "WHERE i.indrelid = a.attrelid AND i.indisprimary AND i.indnatts = 1 "
    "AND i.indkey[0] = a.attnum) THEN 1 ELSE 0 END "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "WHERE a.attrelid = ANY($1::oid[]) AND a.attnum > 0 AND NOT a.attisdropped "
    "AND c.relkind IN ('r', 'p') AND c.relnamespace = "
    "(SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname = current_schema())";

// Narrows the list's statement to one row on the server; a transaction of
// the caller survives a statement of ours that fails.
constexpr char SqlSavepoint[] = "SAVEPOINT lesarie_list_row";
constexpr char SqlRollbackToSavepoint[] = "ROLLBACK TO SAVEPOINT lesarie_list_row";
constexpr char SqlReleaseSavepoint[] = "RELEASE SAVEPOINT lesarie_list_row";

using PgResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

enum class ServerKind { Integer, Real, Numeric, Bool, Bytes, Text };

ServerKind kindOf(Oid type)
{
    switch (type) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return ServerKind::Integer;
    case Float4Oid:
    case Float8Oid:
        return ServerKind::Real;
    case NumericOid:
        return ServerKind::Numeric;
    case BoolOid:
        return ServerKind::Bool;
    case ByteaOid:
        return ServerKind::Bytes;
    default:
        return ServerKind::Text;
    }
}

std::vector<ServerKind> kindsOf(const PGresult* r)
{
    std::vector<ServerKind> kinds(std::size_t(PQnfields(r)));
    for (int i = 0; i < PQnfields(r); ++i)
        kinds[std::size_t(i)] = kindOf(PQftype(r, i));
    return kinds;
}

// Values bound to $1, $2, ... as text (blobs as bytes). The server infers
// each one's type from where it stands: a column's value or a key compared
// with its column.
class ServerParams
{
public:
    void add(const QVariant& v)
    {
        if (!v.isValid() || v.isNull()) {
            m_data.emplace_back();
            m_null.push_back(true);
            m_formats.push_back(0);
            return;
        }
        QByteArray text;
        int format = 0;
        switch (v.typeId()) {
        case QMetaType::Bool:
            text = v.toBool() ? "1" : "0";
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            text = QByteArray::number(v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            text = QByteArray::number(v.toDouble(), 'g', 17);
            break;
        case QMetaType::QByteArray:
            text = v.toByteArray();
            format = 1;
            break;
        case QMetaType::QDate:
            text = v.toDate().toString(Qt::ISODate).toUtf8();
            break;
        default:
            text = v.toString().toUtf8();
        }
        m_data.push_back(std::move(text));
        m_null.push_back(false);
        m_formats.push_back(format);
    }
    int count() const { return int(m_data.size()); }

    PGresult* exec(PGconn* conn, const QByteArray& sql)
    {
        std::vector<const char*> values(m_data.size());
        std::vector<int> lengths(m_data.size());
        for (std::size_t i = 0; i < m_data.size(); ++i) {
            values[i] = m_null[i] ? nullptr : m_data[i].constData();
            lengths[i] = int(m_data[i].size());
        }
        return PQexecParams(conn, sql.constData(), count(), nullptr, values.data(), lengths.data(),
                            m_formats.data(), 0);
    }

private:
    std::vector<QByteArray> m_data;
    std::vector<bool> m_null;
    std::vector<int> m_formats;
};

QString resultError(PGconn* conn, const PGresult* r)
{
    return QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
}

// Runs one statement; a failure is thrown as the connection's DbError.
PgResult runOnServer(Database& db, PGconn* conn, const QByteArray& sql, ServerParams params = {})
{
    PgResult r(params.exec(conn, sql), PQclear);
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_EMPTY_QUERY)
        throw DbError(EmptyStatementText);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw db.serverError(resultError(conn, r.get()));
    return r;
}

void runQuietly(PGconn* conn, const char* sql)
{
    PQclear(PQexec(conn, sql));
}

// One value of a server's text result, as the row blocks hold it.
struct ServerValue
{
    CellType type = CellNull;
    const void* data = nullptr;
    std::size_t size = 0;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // decoded bytea
};

template <typename T> bool parseWhole(const char* p, int n, T& out)
{
    const auto [end, ec] = std::from_chars(p, p + n, out);
    return ec == std::errc() && end == p + n;
}

void readServerValue(const PGresult* r, int row, int col, ServerKind kind, ServerValue& v)
{
    if (PQgetisnull(r, row, col)) {
        v.type = CellNull;
        v.data = nullptr;
        v.size = 0;
        return;
    }
    const char* p = PQgetvalue(r, row, col);
    const int n = PQgetlength(r, row, col);
    switch (kind) {
    case ServerKind::Integer:
        if (parseWhole(p, n, v.integer)) {
            v.type = CellInteger;
            v.data = &v.integer;
            v.size = 8;
            return;
        }
        break;
    case ServerKind::Bool:
        v.integer = (n > 0 && p[0] == 't') ? 1 : 0;
        v.type = CellInteger;
        v.data = &v.integer;
        v.size = 8;
        return;
    case ServerKind::Numeric:
        // A whole number (sum and the like) is an integer, as from a file;
        // one with decimals (avg) a real.
        if (!std::memchr(p, '.', std::size_t(n)) && parseWhole(p, n, v.integer)) {
            v.type = CellInteger;
            v.data = &v.integer;
            v.size = 8;
            return;
        }
        [[fallthrough]];
    case ServerKind::Real:
        if (parseWhole(p, n, v.real)) {
            v.type = CellReal;
            v.data = &v.real;
            v.size = 8;
            return;
        }
        break;
    case ServerKind::Bytes: {
        std::size_t len = 0;
        unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &len);
        if (b) {
            v.bytes = QByteArray(reinterpret_cast<const char*>(b), qsizetype(len));
            PQfreemem(b);
            v.type = CellBlob;
            v.data = v.bytes.constData();
            v.size = std::size_t(v.bytes.size());
            return;
        }
        break;
    }
    case ServerKind::Text:
        break;
    }
    v.type = CellText;
    v.data = p;
    v.size = std::size_t(n);
}

// Writes one row's values as a row block into the list's arena.
template <typename Arena>
const unsigned char* storeRow(Arena& arena, const std::vector<ServerValue>& values)
{
    const std::size_t n = values.size();
    const std::size_t header = 5 * n;
    std::size_t payload = 0;
    for (const ServerValue& v : values)
        payload += v.size;
    unsigned char* block = arena.allocate(header + payload);
    unsigned char* out = block + header;
    quint32 end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ServerValue& v = values[i];
        if (v.size)
            std::memcpy(out + end, v.data, v.size);
        end += quint32(v.size);
        std::memcpy(block + 4 * i, &end, 4);
        block[4 * n + i] = v.type;
    }
    return block;
}
} // namespace

unsigned char* DataSet::RowArena::allocate(std::size_t size)
{
    while (m_block < m_blocks.size() && size > m_blocks[m_block].size - m_used) {
        ++m_block;
        m_used = 0;
    }
    if (m_block == m_blocks.size()) {
        // Blocks grow with the list, so a lookup table of five rows stays small
        // and a catalogue needs few allocations.
        const std::size_t grown =
            m_blocks.empty() ? 16 * 1024 : std::min<std::size_t>(m_blocks.back().size * 2, 1 << 20);
        const std::size_t blockSize = std::max(size, grown);
        m_blocks.push_back({std::make_unique_for_overwrite<unsigned char[]>(blockSize), blockSize});
        m_used = 0;
    }
    unsigned char* p = m_blocks[m_block].data.get() + m_used;
    m_used += size;
    return p;
}

void DataSet::RowArena::rewind()
{
    m_block = 0;
    m_used = 0;
}

DataSet::DataSet(Database& db, const QString& objectName, QObject* parent)
    : QObject(parent), m_db(db)
{
    setObjectName(objectName);
}

DataSet::~DataSet() = default;

QString DataSet::stateText(State state)
{
    switch (state) {
    case State::Inactive:
        return QStringLiteral("Inaktive Datenverbindung");
    case State::Browse:
        return QStringLiteral("Anzeigen");
    case State::Edit:
        return QStringLiteral("Verändern");
    case State::Insert:
        return QStringLiteral("Einfügen");
    }
    return {};
}

void DataSet::setStatement(const QString& sql)
{
    m_statement = sql;
}

void DataSet::setUpdateTable(const QString& table, const QString& keyField)
{
    m_explicitTable = table;
    m_keyName = keyField;
}

QString DataSet::keyField() const
{
    return m_keyField >= 0 ? m_fields[std::size_t(m_keyField)].name : m_keyName;
}

void DataSet::setDateFields(const QStringList& names)
{
    m_dateFields = names;
    setMarkedDates();
}

void DataSet::setMarkedDates()
{
    for (Field& f : m_fields) {
        f.markedDate = std::any_of(m_dateFields.cbegin(), m_dateFields.cend(),
                                   [&](const QString& n) { return sameName(n, f.name); });
    }
    // The folded column holds shown text, which depends on the date marks.
    m_folded = {};
}

// ---- Opening and closing ----------------------------------------------------

void DataSet::open()
{
    if (isOpen())
        close();
    load({}, 0);
}

void DataSet::refresh()
{
    if (!isOpen()) {
        open();
        return;
    }
    QVariant key;
    if (m_keyField >= 0 && m_current >= 0)
        key = value(m_current, m_keyField);
    const int position = m_current;
    closeKeepingMemory(true);
    try {
        load(key, position);
    } catch (...) {
        m_arena = {}; // a closed list holds no rows
        throw;
    }
}

void DataSet::refreshRecord(const QVariant& key)
{
    if (!isOpen() || isEditing() || m_keyField < 0 || !key.isValid()) {
        refresh();
        return;
    }
    int base = -1;
    for (std::size_t i = 0; i < m_rows.size() && base < 0; ++i) {
        if (cellMatches(m_rows[i], m_keyField, key))
            base = int(i);
    }
    Row fresh = base >= 0 ? readRowByKey(key) : Row{};
    if (!fresh) {
        refresh();
        return;
    }
    m_rows[std::size_t(base)] = fresh;
    m_folded = {};
    const int pos = visiblePositionOf(base);
    if (pos >= 0)
        Q_EMIT rowChanged(pos);
    if (pos >= 0 && pos == m_current)
        Q_EMIT dataChanged();
}

void DataSet::fetchFromFile(std::vector<Field>& fields, std::vector<Row>& rows, QString& table,
                            int& keyField)
{
    sqlite3* db = m_db.handle();
    if (!db)
        throw DbError(NotConnectedText);

    Statement st;
    prepare(db, m_statement, st);
    const int n = sqlite3_column_count(st.st);

    fields.assign(static_cast<std::size_t>(n), Field{});
    for (int i = 0; i < n; ++i) {
        Field& f = fields[std::size_t(i)];
        f.name = QString::fromUtf8(sqlite3_column_name(st.st, i));
        f.resultName = f.name;
        const char* dbName = sqlite3_column_database_name(st.st, i);
        const char* table = sqlite3_column_table_name(st.st, i);
        const char* origin = sqlite3_column_origin_name(st.st, i);
        if (dbName && qstrcmp(dbName, "main") == 0 && table && origin) {
            f.originTable = QString::fromUtf8(table);
            f.originColumn = QString::fromUtf8(origin);
        }
        const char* decl = sqlite3_column_decltype(st.st, i);
        f.declaredDate = decl && QByteArray(decl).toUpper().contains("DATE");
    }

    // The base table: named by the owner, or the table of the first column
    // that is its table's INTEGER PRIMARY KEY (the row key SQLite assigns).
    if (!m_explicitTable.isEmpty()) {
        table = m_explicitTable;
        for (int i = 0; i < n && keyField < 0; ++i) {
            if (sameName(fields[std::size_t(i)].name, m_keyName))
                keyField = i;
        }
    } else {
        for (int i = 0; i < n && keyField < 0; ++i) {
            const Field& f = fields[std::size_t(i)];
            if (f.originTable.isEmpty())
                continue;
            const QByteArray t = f.originTable.toUtf8(), c = f.originColumn.toUtf8();
            const char* declType = nullptr;
            int primaryKey = 0;
            if (sqlite3_table_column_metadata(db, "main", t.constData(), c.constData(), &declType,
                                              nullptr, nullptr, &primaryKey,
                                              nullptr) == SQLITE_OK &&
                primaryKey && declType && qstricmp(declType, "INTEGER") == 0) {
                table = f.originTable;
                keyField = i;
            }
        }
    }
    for (Field& f : fields)
        f.writable = !table.isEmpty() && sameName(f.originTable, table);
    if (keyField >= 0 && !fields[std::size_t(keyField)].writable)
        keyField = -1; // a key from another table cannot address base rows

    // Each row is looked at first and then written in one piece straight into
    // the arena. Only this thread uses the connection, so the column values
    // can be read without the statement's locking on every call.
    struct Value
    {
        CellType type;
        const void* data;
        std::size_t size;
        qint64 integer;
        double real;
    };
    std::vector<Value> values(static_cast<std::size_t>(n));
    const std::size_t header = 5 * std::size_t(n);
    RowArena& arena = m_arena;
    int rc;
    while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
        std::size_t payload = 0;
        for (int i = 0; i < n; ++i) {
            sqlite3_value* v = sqlite3_column_value(st.st, i);
            Value& c = values[std::size_t(i)];
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER:
                c = {CellInteger, &c.integer, 8, sqlite3_value_int64(v), 0};
                break;
            case SQLITE_FLOAT:
                c = {CellReal, &c.real, 8, 0, sqlite3_value_double(v)};
                break;
            case SQLITE_TEXT: {
                const void* text = sqlite3_value_text(v);
                c = {CellText, text, std::size_t(sqlite3_value_bytes(v)), 0, 0};
                break;
            }
            case SQLITE_BLOB: {
                const void* blob = sqlite3_value_blob(v);
                c = {CellBlob, blob, std::size_t(sqlite3_value_bytes(v)), 0, 0};
                break;
            }
            default:
                c = {CellNull, nullptr, 0, 0, 0};
            }
            payload += c.size;
        }
        unsigned char* block = arena.allocate(header + payload);
        unsigned char* out = block + header;
        quint32 end = 0;
        for (int i = 0; i < n; ++i) {
            const Value& c = values[std::size_t(i)];
            if (c.size)
                std::memcpy(out + end, c.data, c.size);
            end += quint32(c.size);
            std::memcpy(block + 4 * i, &end, 4);
            block[header - std::size_t(n) + std::size_t(i)] = c.type;
        }
        rows.push_back(block);
    }
    if (rc != SQLITE_DONE)
        throw DbError(errorOf(db));
}

void DataSet::load(const QVariant& keepKey, int keepPosition)
{
    std::vector<Field> fields;
    std::vector<Row> rows;
    QString table;
    int keyField = -1;
    // The list is closed here, so no row points into the arena any more.
    m_arena.rewind();
    try {
        if (m_db.onServer())
            fetchFromServer(fields, rows, table, keyField);
        else
            fetchFromFile(fields, rows, table, keyField);
    } catch (...) {
        m_arena = {};
        throw;
    }

    Q_EMIT rowsAboutToBeReset();
    m_fields = std::move(fields);
    m_table = keyField >= 0 ? table : QString();
    m_keyField = keyField;
    setMarkedDates();
    m_rows = std::move(rows);
    m_folded = {};
    const bool hadFilter = m_filter.active;
    m_filter.pending = false;
    applyFilterRows();
    m_state = State::Browse;
    Q_EMIT rowsReset();
    if (hadFilter && !m_filter.active)
        Q_EMIT filterChanged();

    int current = -1;
    if (keepKey.isValid() && m_keyField >= 0) {
        for (std::size_t i = 0; i < m_rows.size() && current < 0; ++i) {
            if (cellValue(m_rows[i], m_keyField) == keepKey)
                current = visiblePositionOf(int(i));
        }
    }
    if (current < 0 && !m_visible.empty())
        current = std::clamp(keepPosition, 0, recordCount() - 1);
    m_current = current;

    Q_EMIT stateChanged(m_state);
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
    Q_EMIT afterOpen();
}

void DataSet::close()
{
    closeKeepingMemory(false);
}

void DataSet::closeKeepingMemory(bool keepMemory)
{
    if (!isOpen())
        return;
    m_buffer.clear();
    m_modified.clear();
    Q_EMIT rowsAboutToBeReset();
    m_rows.clear();
    if (keepMemory)
        m_arena.rewind();
    else
        m_arena = {};
    m_visible.clear();
    m_folded = {};
    m_current = -1;
    m_state = State::Inactive;
    Q_EMIT rowsReset();
    Q_EMIT stateChanged(m_state);
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
    Q_EMIT afterClose();
}

bool DataSet::canModify() const
{
    // A library opened read-only is browsed, never changed: the commands
    // that would change it stay disabled instead of failing one by one.
    return isOpen() && m_keyField >= 0 && !m_table.isEmpty() && !m_db.isReadOnly();
}

void DataSet::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

// ---- Fields and values ------------------------------------------------------

QStringList DataSet::fieldNames() const
{
    QStringList names;
    names.reserve(fieldCount());
    for (const Field& f : m_fields)
        names << f.name;
    return names;
}

QString DataSet::fieldName(int field) const
{
    return field >= 0 && field < fieldCount() ? m_fields[std::size_t(field)].name : QString();
}

int DataSet::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (sameName(m_fields[std::size_t(i)].name, name))
            return i;
    }
    // "o.Titel" names the result column "Titel".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return fieldIndex(name.mid(dot + 1));
    return -1;
}

bool DataSet::isReadOnlyField(int field) const
{
    return field < 0 || field >= fieldCount() || !canModify() ||
           !m_fields[std::size_t(field)].writable;
}

bool DataSet::isDateField(int field) const
{
    if (field < 0 || field >= fieldCount())
        return false;
    const Field& f = m_fields[std::size_t(field)];
    return f.declaredDate || f.markedDate;
}

void DataSet::requireField(int field) const
{
    if (field < 0 || field >= fieldCount())
        throw DbError(UnknownFieldText.arg(field));
}

QVariant DataSet::cellValue(const Row& row, int field) const
{
    const Cell c = cellOf(row, fieldCount(), field);
    switch (c.type) {
    case CellInteger: {
        qint64 v;
        std::memcpy(&v, c.data, 8);
        return qlonglong(v);
    }
    case CellReal: {
        double v;
        std::memcpy(&v, c.data, 8);
        return v;
    }
    case CellText:
        return QString::fromUtf8(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
    case CellBlob:
        return QByteArray(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
    case CellNull:
        break;
    }
    return {};
}

QString DataSet::cellText(const Row& row, int field) const
{
    const Cell c = cellOf(row, fieldCount(), field);
    if (c.type == CellText && !isDateField(field))
        return QString::fromUtf8(reinterpret_cast<const char*>(c.data), qsizetype(c.size));
    return formatValue(cellValue(row, field), field);
}

QVariantList DataSet::rowValues(const Row& row) const
{
    QVariantList values;
    values.reserve(fieldCount());
    for (int i = 0; i < fieldCount(); ++i)
        values << cellValue(row, i);
    return values;
}

DataSet::Row DataSet::rowFromValues(const QVariantList& values)
{
    RowBuilder builder(fieldCount());
    for (int i = 0; i < fieldCount(); ++i)
        builder.addVariant(values.value(i));
    unsigned char* p = m_arena.allocate(builder.size());
    std::memcpy(p, builder.data(), builder.size());
    return p;
}

QVariant DataSet::value(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return {};
    return cellValue(m_rows[std::size_t(m_visible[std::size_t(row)])], field);
}

bool DataSet::isNull(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return true;
    const Row& r = m_rows[std::size_t(m_visible[std::size_t(row)])];
    return cellOf(r, fieldCount(), field).type == CellNull;
}

bool DataSet::isNumeric(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return false;
    const CellType t =
        cellOf(m_rows[std::size_t(m_visible[std::size_t(row)])], fieldCount(), field).type;
    return t == CellInteger || t == CellReal;
}

QString DataSet::displayText(int row, int field) const
{
    if (row < 0 || row >= recordCount() || field < 0 || field >= fieldCount())
        return {};
    return cellText(m_rows[std::size_t(m_visible[std::size_t(row)])], field);
}

QString DataSet::formatValue(const QVariant& value, int field) const
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return numberLocale().toString(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QStringLiteral("(BLOB)");
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    default:
        break;
    }
    const QString text = value.toString();
    return isDateField(field) ? displayDate(text) : text;
}

QVariant DataSet::fieldValue(int field) const
{
    if (isEditing())
        return field >= 0 && field < m_buffer.size() ? m_buffer.at(field) : QVariant();
    return value(m_current, field);
}

QVariant DataSet::fieldValue(const QString& name) const
{
    return fieldValue(fieldIndex(name));
}

bool DataSet::fieldIsNull(const QString& name) const
{
    const QVariant v = fieldValue(name);
    return !v.isValid() || v.isNull();
}

QString DataSet::fieldText(const QString& name) const
{
    const int field = fieldIndex(name);
    return formatValue(fieldValue(field), field);
}

// ---- Navigation -------------------------------------------------------------

void DataSet::setCurrentInternal(int row, bool force)
{
    if (row == m_current && !force)
        return;
    m_current = row;
    Q_EMIT currentRowChanged(m_current);
    Q_EMIT dataChanged();
}

bool DataSet::setCurrentRow(int row)
{
    if (m_state != State::Browse || row < 0 || row >= recordCount())
        return false;
    setCurrentInternal(row, false);
    return true;
}

bool DataSet::first()
{
    return setCurrentRow(0);
}

bool DataSet::prior()
{
    return m_current > 0 && setCurrentRow(m_current - 1);
}

bool DataSet::next()
{
    return setCurrentRow(m_current + 1);
}

bool DataSet::last()
{
    return setCurrentRow(recordCount() - 1);
}

bool DataSet::bof() const
{
    return isEmpty() || m_current <= 0;
}

bool DataSet::eof() const
{
    return isEmpty() || m_current >= recordCount() - 1;
}

bool DataSet::cellMatches(const Row& row, int field, const QVariant& value) const
{
    const Cell c = cellOf(row, fieldCount(), field);
    const bool valueNull = !value.isValid() || value.isNull();
    if (c.type == CellNull || valueNull)
        return c.type == CellNull && valueNull;
    if (isNumber(value) && (c.type == CellInteger || c.type == CellReal)) {
        const QVariant cell = cellValue(row, field);
        if (c.type == CellInteger && value.typeId() != QMetaType::Double &&
            value.typeId() != QMetaType::Float)
            return cell.toLongLong() == value.toLongLong();
        return cell.toDouble() == value.toDouble();
    }
    const QString wanted = value.typeId() == QMetaType::QDate
                               ? value.toDate().toString(QStringLiteral("dd.MM.yyyy"))
                               : value.toString();
    if (TextCompare::equal(cellText(row, field), wanted))
        return true;
    // A date field also answers to its stored form.
    return isDateField(field) && c.type == CellText &&
           TextCompare::equal(cellValue(row, field).toString(), wanted);
}

bool DataSet::locate(const QString& field, const QVariant& value)
{
    const int f = fieldIndex(field);
    if (m_state != State::Browse)
        return false;
    if (f < 0)
        throw DbError(UnknownFieldText.arg(field));
    for (int p = 0; p < recordCount(); ++p) {
        if (cellMatches(m_rows[std::size_t(m_visible[std::size_t(p)])], f, value)) {
            setCurrentInternal(p, false);
            return true;
        }
    }
    return false;
}

// ---- Filter -----------------------------------------------------------------

int DataSet::visiblePositionOf(int baseRow) const
{
    // Visible rows keep the order of the loaded rows.
    const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), baseRow);
    return it != m_visible.end() && *it == baseRow ? int(it - m_visible.begin()) : -1;
}

void DataSet::buildFoldedColumn(int field)
{
    const std::size_t n = m_rows.size();
    // The previous column's buffer is reused: its pages are already mapped.
    QByteArray text = std::move(m_folded.text);
    text.resize(0);
    m_folded = {};
    m_folded.field = field;
    m_folded.start.resize(n + 1);
    m_folded.null.assign(n, false);

    const bool plainText = !isDateField(field);
    for (std::size_t i = 0; i < n; ++i) {
        m_folded.start[i] = text.size();
        const Row& r = m_rows[i];
        const Cell c = cellOf(r, fieldCount(), field);
        if (c.type == CellNull) {
            m_folded.null[i] = true;
        } else if (c.type == CellText && plainText) {
            appendFoldedUtf8(text, c.data, qsizetype(c.size));
        } else {
            const QByteArray shown = cellText(r, field).toUtf8();
            appendFoldedUtf8(text, reinterpret_cast<const unsigned char*>(shown.constData()),
                             shown.size());
        }
        text += CellSeparator;
    }
    m_folded.start[n] = text.size();
    m_folded.text = std::move(text);
}

void DataSet::applyFilterRows()
{
    m_visible.clear();
    const int field = m_filter.active ? fieldIndex(m_filter.field) : -1;
    if (m_filter.active && field < 0)
        m_filter = {}; // the list's new statement has no such field
    if (!m_filter.active) {
        m_visible.resize(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_visible[i] = int(i);
        return;
    }
    if (m_folded.field != field)
        buildFoldedColumn(field);

    const QByteArray needle = TextCompare::fold(m_filter.text).toUtf8();
    const QByteArray& hay = m_folded.text;
    const auto& start = m_folded.start;
    const std::size_t n = m_rows.size();
    if (m_filter.kind == FilterKind::Equals) {
        for (std::size_t i = 0; i < n; ++i) {
            const qsizetype len = start[i + 1] - 1 - start[i];
            if (!m_folded.null[i] && len == needle.size() &&
                std::memcmp(hay.constData() + start[i], needle.constData(), std::size_t(len)) == 0)
                m_visible.push_back(int(i));
        }
        return;
    }
    if (needle.isEmpty()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!m_folded.null[i])
                m_visible.push_back(int(i));
        }
        return;
    }
    const std::string_view haystack(hay.constData(), std::size_t(hay.size()));
    const std::string_view wanted(needle.constData(), std::size_t(needle.size()));
    std::size_t pos = 0;
    std::size_t row = 0;
    while (row < n && (pos = haystack.find(wanted, pos)) != std::string_view::npos) {
        row = std::size_t(
                  std::upper_bound(start.begin() + qsizetype(row), start.end(), qsizetype(pos)) -
                  start.begin()) -
              1;
        if (row >= n)
            break;
        m_visible.push_back(int(row));
        pos = std::size_t(start[row + 1]); // one hit is enough; on with the next cell
        ++row;
    }
}

void DataSet::refilter()
{
    const int keepBase = m_current >= 0 ? m_visible[std::size_t(m_current)] : -1;
    Q_EMIT rowsAboutToBeReset();
    applyFilterRows();
    Q_EMIT rowsReset();
    int current = keepBase >= 0 ? visiblePositionOf(keepBase) : -1;
    if (current < 0 && !m_visible.empty())
        current = 0;
    setCurrentInternal(current, true);
}

void DataSet::setFilter(const QString& field, const QString& text, FilterKind kind)
{
    if (isOpen() && fieldIndex(field) < 0)
        throw DbError(UnknownFieldText.arg(field));
    m_filter.active = true;
    m_filter.field = field;
    m_filter.text = text;
    m_filter.kind = kind;
    if (isEditing())
        m_filter.pending = true;
    else if (isOpen())
        refilter();
    Q_EMIT filterChanged();
}

void DataSet::clearFilter()
{
    if (!m_filter.active)
        return;
    m_filter.active = false;
    m_filter.field.clear();
    m_filter.text.clear();
    if (isEditing())
        m_filter.pending = true;
    else if (isOpen())
        refilter();
    Q_EMIT filterChanged();
}

// ---- Editing ----------------------------------------------------------------

void DataSet::requireModifiable() const
{
    if (!isOpen())
        throw DbError(ClosedText);
    if (!canModify())
        // Changes held back for a while say why (the file check at start-up).
        throw DbError(m_db.isReadOnly() && m_db.writesHeld() ? m_db.readOnlyReason()
                                                             : ReadOnlyListText);
}

bool DataSet::edit()
{
    if (isEditing())
        return false;
    requireModifiable();
    if (isEmpty())
        return append();
    m_abortRequested = false;
    Q_EMIT beforeEdit();
    if (m_abortRequested || m_state != State::Browse || m_current < 0)
        return false;
    m_buffer = rowValues(m_rows[std::size_t(m_visible[std::size_t(m_current)])]);
    m_modified.assign(std::size_t(fieldCount()), false);
    setState(State::Edit);
    Q_EMIT dataChanged();
    return true;
}

bool DataSet::insert()
{
    return startInsert(false);
}

bool DataSet::append()
{
    return startInsert(true);
}

bool DataSet::startInsert(bool atEnd)
{
    if (isEditing())
        return false;
    requireModifiable();
    m_abortRequested = false;
    Q_EMIT beforeInsert();
    if (m_abortRequested || m_state != State::Browse)
        return false;
    m_insertPos = atEnd ? recordCount() : std::max(m_current, 0);
    m_buffer = QVariantList(fieldCount());
    m_modified.assign(std::size_t(fieldCount()), false);
    setState(State::Insert);
    Q_EMIT dataChanged();
    Q_EMIT afterInsert();
    return true;
}

void DataSet::setFieldValue(int field, const QVariant& value)
{
    requireField(field);
    if (!isEditing())
        throw DbError(NotEditingText);
    const Field& f = m_fields[std::size_t(field)];
    if (!f.writable || (field == m_keyField && m_state == State::Edit))
        throw DbError(ReadOnlyFieldText.arg(f.name));
    m_buffer[field] = isDateField(field) ? storedDate(value) : value;
    m_modified[std::size_t(field)] = true;
    if (m_state == State::Edit)
        Q_EMIT rowChanged(m_current);
    Q_EMIT dataChanged();
}

void DataSet::setFieldValue(const QString& name, const QVariant& value)
{
    const int field = fieldIndex(name);
    if (field < 0)
        throw DbError(UnknownFieldText.arg(name));
    setFieldValue(field, value);
}

bool DataSet::isFieldModified(int field) const
{
    return isEditing() && field >= 0 && std::size_t(field) < m_modified.size() &&
           m_modified[std::size_t(field)];
}

void DataSet::checkDates() const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (!m_modified[std::size_t(i)] || !isDateField(i))
            continue;
        const QVariant& v = m_buffer.at(i);
        if (v.isValid() && !v.isNull() && v.typeId() == QMetaType::QString &&
            !(v.toString().size() == 10 && isoDatePrefix(v.toString()).isValid()))
            throw DbError(BadDateText.arg(v.toString(), fieldName(i)));
    }
}

// The statement itself, narrowed to the one key, so joined and computed
// columns come out exactly as a reopen would show them. Null when the
// statement no longer lists the row.
DataSet::Row DataSet::readRowByKey(const QVariant& key)
{
    return m_db.onServer() ? readRowByKeyFromServer(key) : readRowByKeyFromFile(key);
}

DataSet::Row DataSet::readRowByKeyFromFile(const QVariant& key)
{
    sqlite3* db = m_db.handle();
    if (!db || m_keyField < 0)
        return {};
    const QString sql = QStringLiteral("SELECT * FROM (") + withoutTerminator(m_statement) +
                        QStringLiteral(") WHERE ") + quoted(fieldName(m_keyField)) +
                        QStringLiteral(" = ?;");
    try {
        Statement st;
        prepare(db, sql, st);
        if (sqlite3_column_count(st.st) != fieldCount())
            return {};
        bindValue(st.st, 1, key);
        if (sqlite3_step(st.st) != SQLITE_ROW)
            return {};
        RowBuilder builder(fieldCount());
        for (int i = 0; i < fieldCount(); ++i)
            builder.addColumn(st.st, i);
        unsigned char* p = m_arena.allocate(builder.size());
        std::memcpy(p, builder.data(), builder.size());
        return p;
    } catch (const DbError&) {
        return {};
    }
}

bool DataSet::post()
{
    if (!isEditing())
        return false;
    m_abortRequested = false;
    Q_EMIT beforePost();
    if (m_abortRequested || !isEditing())
        return false;
    checkDates();

    const Field& keyF = m_fields[std::size_t(m_keyField)];
    QStringList columns;
    QVariantList binds;
    for (int i = 0; i < fieldCount(); ++i) {
        const Field& f = m_fields[std::size_t(i)];
        if (m_modified[std::size_t(i)] && f.writable && !columns.contains(f.originColumn)) {
            columns << f.originColumn;
            binds << m_buffer.at(i);
        }
    }

    const bool inserting = m_state == State::Insert;
    const int base = inserting ? -1 : m_visible[std::size_t(m_current)];
    QVariant key;
    if (m_db.onServer()) {
        key = writeOnServer(inserting, columns, binds,
                            inserting ? m_buffer.at(m_keyField)
                                      : cellValue(m_rows[std::size_t(base)], m_keyField));
    } else if (inserting) {
        sqlite3* db = m_db.handle();
        if (!db)
            throw DbError(NotConnectedText);
        QString sql = QStringLiteral("INSERT INTO ") + quoted(m_table);
        if (columns.isEmpty()) {
            sql += QStringLiteral(" DEFAULT VALUES;");
        } else {
            QStringList names, marks;
            for (const QString& c : columns) {
                names << quoted(c);
                marks << QStringLiteral("?");
            }
            sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                   QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                   QStringLiteral(");");
        }
        Statement st;
        prepare(db, sql, st);
        for (int i = 0; i < binds.size(); ++i)
            bindValue(st.st, i + 1, binds.at(i));
        runToEnd(db, st.st);
        const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);

        // The key the database gave the row, read through its row id (the
        // same number for the INTEGER PRIMARY KEY of the tables we detect).
        key = m_buffer.at(m_keyField);
        if (!key.isValid() || key.isNull())
            key = qlonglong(rowid);
        try {
            Statement k;
            prepare(db,
                    QStringLiteral("SELECT ") + quoted(keyF.originColumn) +
                        QStringLiteral(" FROM ") + quoted(m_table) +
                        QStringLiteral(" WHERE rowid = ?;"),
                    k);
            sqlite3_bind_int64(k.st, 1, rowid);
            if (sqlite3_step(k.st) == SQLITE_ROW) {
                if (sqlite3_column_type(k.st, 0) == SQLITE_INTEGER)
                    key = qlonglong(sqlite3_column_int64(k.st, 0));
                else if (sqlite3_column_type(k.st, 0) == SQLITE_TEXT)
                    key = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(k.st, 0)));
            }
        } catch (const DbError&) {
            // The row is written; the re-read below settles for the guess.
        }
    } else {
        sqlite3* db = m_db.handle();
        if (!db)
            throw DbError(NotConnectedText);
        key = cellValue(m_rows[std::size_t(base)], m_keyField);
        if (!columns.isEmpty()) {
            QStringList sets;
            for (const QString& c : columns)
                sets << quoted(c) + QStringLiteral(" = ?");
            Statement st;
            prepare(db,
                    QStringLiteral("UPDATE ") + quoted(m_table) + QStringLiteral(" SET ") +
                        sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                        quoted(keyF.originColumn) + QStringLiteral(" = ?;"),
                    st);
            for (int i = 0; i < binds.size(); ++i)
                bindValue(st.st, i + 1, binds.at(i));
            bindValue(st.st, int(binds.size()) + 1, key);
            runToEnd(db, st.st);
            if (sqlite3_changes(db) == 0)
                throw DbError(RowGoneText);
        }
    }

    // From here on the row is written: nothing may throw the user back into
    // editing, or a second post would write it twice.
    Row fresh = readRowByKey(key);
    if (!fresh) {
        // The statement no longer lists the row (say its join partner is
        // missing): keep what was written so the user sees the saved values.
        QVariantList values =
            inserting ? QVariantList(fieldCount()) : rowValues(m_rows[std::size_t(base)]);
        for (int i = 0; i < fieldCount(); ++i) {
            if (m_modified[std::size_t(i)])
                values[i] = m_buffer.at(i);
        }
        values[m_keyField] = key;
        fresh = rowFromValues(values);
    }
    m_folded = {};
    m_buffer.clear();
    m_modified.clear();

    if (inserting) {
        const int pos = std::min(m_insertPos, recordCount());
        int newBase;
        if (pos < recordCount())
            newBase = m_visible[std::size_t(pos)];
        else
            newBase = m_visible.empty() ? int(m_rows.size()) : m_visible.back() + 1;
        Q_EMIT rowAboutToBeInserted(pos);
        for (int& v : m_visible) {
            if (v >= newBase)
                ++v;
        }
        m_rows.insert(m_rows.begin() + newBase, std::move(fresh));
        m_visible.insert(m_visible.begin() + pos, newBase);
        Q_EMIT rowInserted(pos);
        m_state = State::Browse;
        Q_EMIT stateChanged(m_state);
        setCurrentInternal(pos, true);
    } else {
        m_rows[std::size_t(base)] = std::move(fresh);
        m_state = State::Browse;
        Q_EMIT rowChanged(m_current);
        Q_EMIT stateChanged(m_state);
        Q_EMIT dataChanged();
    }
    endEdit();
    Q_EMIT afterPost();
    return true;
}

void DataSet::cancel()
{
    if (!isEditing())
        return;
    const bool editing = m_state == State::Edit;
    m_buffer.clear();
    m_modified.clear();
    m_state = State::Browse;
    if (editing)
        Q_EMIT rowChanged(m_current);
    Q_EMIT stateChanged(m_state);
    Q_EMIT dataChanged();
    endEdit();
}

// A filter set while editing takes effect once the edit is over.
void DataSet::endEdit()
{
    if (!m_filter.pending)
        return;
    m_filter.pending = false;
    refilter();
}

bool DataSet::deleteCurrent()
{
    if (m_state == State::Insert) {
        cancel();
        return true;
    }
    requireModifiable();
    if (m_state == State::Edit)
        cancel();
    if (m_current < 0)
        return false;
    m_abortRequested = false;
    Q_EMIT beforeDelete();
    if (m_abortRequested || m_state != State::Browse || m_current < 0)
        return false;

    const int pos = m_current;
    const int base = m_visible[std::size_t(pos)];
    const QVariant key = cellValue(m_rows[std::size_t(base)], m_keyField);
    if (m_db.onServer()) {
        deleteOnServer(key);
    } else {
        sqlite3* db = m_db.handle();
        if (!db)
            throw DbError(NotConnectedText);
        Statement st;
        prepare(db,
                QStringLiteral("DELETE FROM ") + quoted(m_table) + QStringLiteral(" WHERE ") +
                    quoted(m_fields[std::size_t(m_keyField)].originColumn) +
                    QStringLiteral(" = ?;"),
                st);
        bindValue(st.st, 1, key);
        runToEnd(db, st.st);
    }

    Q_EMIT rowAboutToBeRemoved(pos);
    m_rows.erase(m_rows.begin() + base);
    m_visible.erase(m_visible.begin() + pos);
    for (int& v : m_visible) {
        if (v > base)
            --v;
    }
    m_folded = {};
    Q_EMIT rowRemoved(pos);
    setCurrentInternal(m_visible.empty() ? -1 : std::min(pos, recordCount() - 1), true);
    Q_EMIT afterDelete();
    return true;
}

// ---- On a server --------------------------------------------------------------

// What the server's catalog says about the columns a list's results came
// from, keyed by table OID and column number. Read for the columns a result
// names that are not known yet, so a list reopened reads none.
struct DataSet::ServerCatalog
{
    struct Column
    {
        QString table;
        QString column;
        bool integerKey = false;
    };
    static quint64 keyOf(Oid table, int column) { return (quint64(table) << 16) | quint16(column); }

    PGconn* conn = nullptr; // the connection the entries were read on
    QHash<quint64, Column> columns;
};

void DataSet::fetchFromServer(std::vector<Field>& fields, std::vector<Row>& rows, QString& table,
                              int& keyField)
{
    PGconn* conn = m_db.serverConnection();
    if (m_statement.trimmed().isEmpty())
        throw DbError(EmptyStatementText);
    const PgResult r = runOnServer(m_db, conn, m_statement.toUtf8());
    const int n = PQnfields(r.get());

    if (!m_catalog)
        m_catalog = std::make_unique<ServerCatalog>();
    if (m_catalog->conn != conn) {
        m_catalog->columns.clear();
        m_catalog->conn = conn;
    }
    QStringList unknownTables;
    for (int i = 0; i < n; ++i) {
        const Oid t = PQftable(r.get(), i);
        const int c = PQftablecol(r.get(), i);
        if (t != InvalidOid && c > 0 && !m_catalog->columns.contains(ServerCatalog::keyOf(t, c)) &&
            !unknownTables.contains(QString::number(t)))
            unknownTables << QString::number(t);
    }
    if (!unknownTables.isEmpty()) {
        ServerParams params;
        params.add(
            QString(QLatin1Char('{') + unknownTables.join(QLatin1Char(',')) + QLatin1Char('}')));
        const PgResult cols = runOnServer(m_db, conn, SqlServerColumns, std::move(params));
        for (int row = 0; row < PQntuples(cols.get()); ++row) {
            const auto text = [&](int col) {
                return QString::fromUtf8(PQgetvalue(cols.get(), row, col),
                                         PQgetlength(cols.get(), row, col));
            };
            const Oid t = Oid(text(0).toULongLong());
            m_catalog->columns.insert(ServerCatalog::keyOf(t, text(1).toInt()),
                                      {text(2), text(3), text(4) == QLatin1String("1")});
        }
    }

    fields.assign(static_cast<std::size_t>(n), Field{});
    std::vector<bool> integerKey(std::size_t(n), false);
    for (int i = 0; i < n; ++i) {
        Field& f = fields[std::size_t(i)];
        f.resultName = QString::fromUtf8(PQfname(r.get(), i));
        f.name = m_db.fieldName(f.resultName);
        const Oid t = PQftable(r.get(), i);
        const auto it =
            m_catalog->columns.constFind(ServerCatalog::keyOf(t, PQftablecol(r.get(), i)));
        if (t != InvalidOid && it != m_catalog->columns.cend()) {
            // The server's own names, as statements on the table must write
            // them quoted.
            f.originTable = it->table;
            f.originColumn = it->column;
            integerKey[std::size_t(i)] = it->integerKey;
            // As on a file, only a table's column declares a date; a
            // computed one is marked with setDateFields().
            f.declaredDate = PQftype(r.get(), i) == DateOid;
        }
    }

    if (!m_explicitTable.isEmpty()) {
        table = m_explicitTable;
        for (int i = 0; i < n && keyField < 0; ++i) {
            if (sameName(fields[std::size_t(i)].name, m_keyName))
                keyField = i;
        }
    } else {
        for (int i = 0; i < n && keyField < 0; ++i) {
            if (integerKey[std::size_t(i)]) {
                table = fields[std::size_t(i)].originTable;
                keyField = i;
            }
        }
    }
    for (Field& f : fields)
        f.writable = !table.isEmpty() && sameName(f.originTable, table);
    if (keyField >= 0 && !fields[std::size_t(keyField)].writable)
        keyField = -1;
    if (keyField >= 0)
        table = fields[std::size_t(keyField)].originTable;

    const std::vector<ServerKind> kinds = kindsOf(r.get());
    std::vector<ServerValue> values(static_cast<std::size_t>(n));
    const int count = PQntuples(r.get());
    rows.reserve(std::size_t(count));
    for (int row = 0; row < count; ++row) {
        for (int i = 0; i < n; ++i)
            readServerValue(r.get(), row, i, kinds[std::size_t(i)], values[std::size_t(i)]);
        rows.push_back(storeRow(m_arena, values));
    }
}

DataSet::Row DataSet::readRowByKeyFromServer(const QVariant& key)
{
    if (m_keyField < 0)
        return {};
    const QByteArray sql =
        (QStringLiteral("SELECT * FROM (") + withoutTerminator(m_statement) +
         QStringLiteral(") AS lesarie_row WHERE ") +
         quoted(m_fields[std::size_t(m_keyField)].resultName) + QStringLiteral(" = $1"))
            .toUtf8();
    try {
        PGconn* conn = m_db.serverConnection();
        // A failing statement spoils the transaction it runs in; the
        // savepoint keeps the caller's one intact.
        const bool inTransaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
        if (inTransaction)
            runOnServer(m_db, conn, SqlSavepoint);
        ServerParams params;
        params.add(key);
        PgResult r(nullptr, PQclear);
        try {
            r = runOnServer(m_db, conn, sql, std::move(params));
        } catch (const DbError&) {
            if (inTransaction)
                runQuietly(conn, SqlRollbackToSavepoint);
            return {};
        }
        if (inTransaction)
            runQuietly(conn, SqlReleaseSavepoint);
        if (PQnfields(r.get()) != fieldCount() || PQntuples(r.get()) < 1)
            return {};
        const std::vector<ServerKind> kinds = kindsOf(r.get());
        std::vector<ServerValue> values(static_cast<std::size_t>(fieldCount()));
        for (int i = 0; i < fieldCount(); ++i)
            readServerValue(r.get(), 0, i, kinds[std::size_t(i)], values[std::size_t(i)]);
        return storeRow(m_arena, values);
    } catch (const DbError&) {
        return {};
    }
}

QVariant DataSet::writeOnServer(bool inserting, const QStringList& columns,
                                const QVariantList& binds, const QVariant& key)
{
    PGconn* conn = m_db.serverConnection();
    const QString keyColumn = quoted(m_fields[std::size_t(m_keyField)].originColumn);
    ServerParams params;
    for (const QVariant& v : binds)
        params.add(v);
    if (inserting) {
        QString sql = QStringLiteral("INSERT INTO ") + quoted(m_table);
        if (columns.isEmpty()) {
            sql += QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList names, marks;
            for (int i = 0; i < columns.size(); ++i) {
                names << quoted(columns.at(i));
                marks << QStringLiteral("$%1").arg(i + 1);
            }
            sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                   QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                   QLatin1Char(')');
        }
        // The key the server gave the row (or the one the user gave it).
        sql += QStringLiteral(" RETURNING ") + keyColumn;
        const PgResult r = runOnServer(m_db, conn, sql.toUtf8(), std::move(params));
        if (PQntuples(r.get()) < 1 || PQgetisnull(r.get(), 0, 0))
            return key;
        ServerValue v;
        readServerValue(r.get(), 0, 0, kindOf(PQftype(r.get(), 0)), v);
        if (v.type == CellInteger)
            return qlonglong(v.integer);
        return QString::fromUtf8(static_cast<const char*>(v.data), qsizetype(v.size));
    }
    if (columns.isEmpty())
        return key;
    QStringList sets;
    for (int i = 0; i < columns.size(); ++i)
        sets << quoted(columns.at(i)) + QStringLiteral(" = $%1").arg(i + 1);
    params.add(key);
    const QString sql = QStringLiteral("UPDATE ") + quoted(m_table) + QStringLiteral(" SET ") +
                        sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + keyColumn +
                        QStringLiteral(" = $%1").arg(params.count());
    const PgResult r = runOnServer(m_db, conn, sql.toUtf8(), std::move(params));
    if (qstrcmp(PQcmdTuples(r.get()), "0") == 0)
        throw DbError(RowGoneText);
    return key;
}

void DataSet::deleteOnServer(const QVariant& key)
{
    PGconn* conn = m_db.serverConnection();
    ServerParams params;
    params.add(key);
    const QString sql =
        QStringLiteral("DELETE FROM ") + quoted(m_table) + QStringLiteral(" WHERE ") +
        quoted(m_fields[std::size_t(m_keyField)].originColumn) + QStringLiteral(" = $1");
    runOnServer(m_db, conn, sql.toUtf8(), std::move(params));
}
