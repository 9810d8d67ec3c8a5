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

// The largest value among the book numbers that take part. The SQL function
// gives each number's value as digits padded to a fixed width, so the
// database's own Max() over text picks the largest value exactly, whatever
// its length. The statement holds no text of the user: the length is bound.
// The name of the result is quoted: a server keeps its spelling then.
constexpr char SqlHighest[] =
    "SELECT Max(BuchnummerWert(Objekte.Buchnummer)) AS \"MaxBuchnummer\" FROM Objekte "
    "WHERE length(Objekte.Buchnummer) <= ?;";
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
    registerFunction(db);
    QSqlQuery q = db.query(QString::fromLatin1(SqlHighest), {maxLength});
    Highest h;
    QVariant value;
    bool named = false;
    while (q.next()) {
        if (h.rows++ == 0) {
            named = q.record().fieldName(0) == QLatin1String(ResultColumn);
            value = q.value(0);
        }
    }
    if (h.rows == 1 && named && !value.isNull())
        h.digits = withoutLeadingZeros(value.toString());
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
