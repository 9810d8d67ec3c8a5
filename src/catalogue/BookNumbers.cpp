#include "BookNumbers.h"

#include "AppState.h"
#include "Database.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "SqlBackend.h"

#include <QEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstring>

namespace {

// The largest value among the book numbers that take part, found through an
// index of the library's own on each number's value, written with the
// database's built-in functions only (so every other tool can still write
// the file): the number without the blanks around it and without leading
// zeros (V), and the length of V, which is the count of its significant
// digits. Ordered by both, the highest value of at most N digits is the
// first row from the top of the range that consists of digits only and
// whose whole text has at most N characters; the rows passed over on the
// way are the few numbers with letters of the same length that sort above
// it, and numbers of that value with leading zeros beyond N characters.
// The answer is one row: Null when no number takes part, the empty text for
// a number of zeros only (value 0). The statements hold no text of the
// user: the lengths are bound.
constexpr Database::Dialect SqlHighestIndexed{
    "SELECT (SELECT ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0') FROM Objekte "
    "WHERE length(ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0')) <= ? "
    "AND length(Buchnummer) <= ? AND trim(Buchnummer, char(32, 9, 10, 11, 12, 13)) <> '' "
    "AND trim(Buchnummer, char(32, 9, 10, 11, 12, 13)) NOT GLOB '*[^0-9]*' "
    "ORDER BY length(ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0')) DESC, "
    "ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0') DESC LIMIT 1) "
    "AS \"MaxBuchnummer\";",
    "SELECT (SELECT ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0') FROM Objekte "
    "WHERE length(ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0')) <= ? "
    "AND length(Buchnummer) <= ? AND btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r') <> '' "
    "AND btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r') !~ '[^0-9]' "
    "ORDER BY length(ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0')) DESC, "
    "ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0') DESC LIMIT 1) "
    "AS \"MaxBuchnummer\";"};
// The index, made the first time a free number is looked for on a library
// that can be changed (at a million books about two seconds, once). It holds
// only what the database computes itself from "Buchnummer".
constexpr char ValueIndexName[] = "Lesarie_Objekte_Nummernwert";
constexpr Database::Dialect SqlValueIndexThere{
    "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
    "'Lesarie_Objekte_Nummernwert';",
    "SELECT CASE WHEN to_regclass('lesarie_objekte_nummernwert') IS NULL THEN 0 ELSE 1 END;"};
constexpr Database::Dialect SqlValueIndex{
    "CREATE INDEX IF NOT EXISTS Lesarie_Objekte_Nummernwert ON Objekte "
    "(length(ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0')), "
    "ltrim(trim(Buchnummer, char(32, 9, 10, 11, 12, 13)), '0'));",
    "CREATE INDEX IF NOT EXISTS Lesarie_Objekte_Nummernwert ON Objekte "
    "(length(ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0')), "
    "ltrim(btrim(Buchnummer, E' \\t\\n\\x0b\\f\\r'), '0'));"};
// A server plans along the index only once it has statistics of the
// index's values: without them it takes the filter for rare and reads the
// whole table (120 ms at 100,000 books instead of a tenth of a millisecond).
// It would gather them on its own only some time later.
constexpr char SqlServerStatistics[] = "ANALYZE Objekte;";

// Without that index (a library that cannot be changed now, or the question
// asked inside another change, as the MAB import asks it) the same statement
// reads every number.
constexpr char ResultColumn[] = "MaxBuchnummer";
constexpr char FunctionName[] = "BuchnummerWert";

// Wider than any book number the column holds (49 characters).
constexpr int ValueWidth = 64;

constexpr char LengthHint[] = "Minimum: 4 / Maximum 30 / \n"
                              "Maximal x-stellige Zahlen zum erstellen \n"
                              "einer autom. Buchnummer berücksichtigen.";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// BuchnummerWert(text): the value of a book number that takes part, as
// ValueWidth digits with leading zeros; Null for every other number.
int bookNumberValue(const char* text, int size, char* out)
{
    int begin = 0, end = size;
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    if (begin == end)
        return -1;
    for (int i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
    }
    while (begin < end - 1 && text[begin] == '0')
        ++begin;
    const int digits = end - begin;
    if (digits > ValueWidth)
        return -1;
    std::memset(out, '0', ValueWidth);
    std::memcpy(out + ValueWidth - digits, text + begin, std::size_t(digits));
    return ValueWidth;
}
static_assert(ValueWidth <= SqlBackend::TextFunctionCapacity);

// Makes the value index when it is missing and the library may be changed
// now (not inside another change: a server's transaction would not survive
// a failure of it). Without it the statement reads every number.
void makeValueIndex(Database& db)
{
    if (db.scalar(SqlValueIndexThere).toInt() > 0 || db.inTransaction() || db.isReadOnly())
        return;
    try {
        Database::Transaction t(db);
        db.exec(SqlValueIndex);
        if (db.onServer())
            db.exec(QString::fromLatin1(SqlServerStatistics));
        t.commit();
    } catch (const DbError& e) {
        qWarning("%s not made: %s", ValueIndexName, qPrintable(e.message()));
    }
}

void registerFunction(Database& db)
{
    // Registered on every use: the connection may have been reopened (the
    // compaction does so).
    db.sqlBackend().registerTextFunction(FunctionName, bookNumberValue);
}

QString withoutLeadingZeros(const QString& digits)
{
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits.at(i) == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// Stores the length setting when the librarian clicks the spin edit or one
// of its buttons, as the settings tab stores its other values.
class ClickWrite : public QObject
{
public:
    explicit ClickWrite(QSpinBox* spin) : QObject(spin), m_spin(spin) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && !AppState::iniFilePath().isEmpty())
            writeKey(IniFile(AppState::iniFilePath()), IniKeys::AutoBuchnummerLaenge,
                     m_spin->value());
        return false;
    }

private:
    QSpinBox* m_spin;
};

} // namespace

namespace BookNumbers {

QString numericValue(const QString& number)
{
    const QString t = number.trimmed();
    if (t.isEmpty())
        return {};
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    }
    return withoutLeadingZeros(t);
}

QString increment(const QString& digits)
{
    QString out = withoutLeadingZeros(digits);
    if (out.isEmpty())
        return QStringLiteral("1");
    qsizetype i = out.size() - 1;
    while (i >= 0 && out.at(i) == QLatin1Char('9')) {
        out[i] = QLatin1Char('0');
        --i;
    }
    if (i < 0)
        out.prepend(QLatin1Char('1'));
    else
        out[i] = QChar(out.at(i).unicode() + 1);
    return out;
}

Highest highestBookNumber(Database& db, int maxLength)
{
    // The file's connection offers the value function that a server's
    // schema brings, for statements on the numbers' values.
    registerFunction(db);
    makeValueIndex(db);
    QSqlQuery q = db.query(SqlHighestIndexed, {maxLength, maxLength});
    Highest h;
    QVariant value;
    bool named = false;
    while (q.next()) {
        if (h.rows++ == 0) {
            named = q.record().fieldName(0) == QLatin1String(ResultColumn);
            value = q.value(0);
        }
    }
    if (h.rows == 1 && named && !value.isNull()) {
        h.digits = withoutLeadingZeros(value.toString());
        if (h.digits.isEmpty())
            h.digits = QStringLiteral("0"); // a number of zeros only
    }
    return h;
}

FreeNumber freeBookNumber(Database& db, int maxLength)
{
    FreeNumber f;
    const Highest h = highestBookNumber(db, maxLength);
    f.rows = h.rows;
    f.highest = h.digits;
    if (h.rows != 1 || h.digits.isEmpty())
        return f;
    const QString next = increment(h.digits);
    if (next.size() <= maxLength) {
        f.proposal = next;
        return f;
    }
    f.usedUp = true;
    // Usually the next length has room at once; the loop ends at the
    // setting's own maximum.
    for (int length = maxLength + 1; length <= MaxLength; ++length) {
        const Highest longer = highestBookNumber(db, length);
        const QString candidate = increment(longer.digits);
        if (candidate.size() <= length) {
            f.lengthWithRoom = length;
            f.proposalWithRoom = candidate;
            break;
        }
    }
    return f;
}

void setUpLengthSetting(QSpinBox* spin)
{
    spin->setRange(MinLength, MaxLength);
    spin->setToolTip(QString::fromUtf8(LengthHint));
    auto* filter = new ClickWrite(spin);
    spin->installEventFilter(filter);
    if (auto* edit = spin->findChild<QLineEdit*>())
        edit->installEventFilter(filter);
}

} // namespace BookNumbers
