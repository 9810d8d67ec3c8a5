#include "IdentifierChecks.h"

#include "Database.h"
#include "FoldSpellings.h"
#include "Messages.h"
#include "TextCompare.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSqlQuery>

#include <algorithm>

namespace {

int isbnValue(QChar c)
{
    if (c == QLatin1Char('X') || c == QLatin1Char('x'))
        return 10;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    return -1;
}

// The ranges of the book-number index in which every number lies that
// equals `number` once the blanks around it are gone: those that begin with
// a blank, and for each spelling of the number, it and what follows it
// with a blank (the blank orders before "!", on a file byte by byte, on a
// server in its collation). The compare itself still decides; the ranges
// only spare it the rest of the catalogue. Empty text where the number has
// too many spellings for a file's index.
QString bookNumberRanges(const Database& db, const QString& number, QVariantList& binds)
{
    const QString column = QStringLiteral("Objekte.Buchnummer");
    const QString collate =
        db.onServer() ? QStringLiteral(" COLLATE ") + QLatin1String(TextCompare::CollationName)
                      : QString();
    const QStringList spellings = db.onServer() ? QStringList{number} : FoldSpellings::of(number);
    if (spellings.isEmpty())
        return {};
    QStringList ranges;
    auto range = [&](const QString& from, const QString& before) {
        ranges << QStringLiteral("(") + column + QStringLiteral(" >= ?") + collate +
                      QStringLiteral(" AND ") + column + QStringLiteral(" < ?") + collate +
                      QStringLiteral(")");
        binds << from << before;
    };
    range(QStringLiteral(" "), QStringLiteral("!"));
    for (const QString& spelling : spellings)
        range(spelling, spelling + QLatin1Char('!'));
    return ranges.join(QStringLiteral(" OR "));
}

} // namespace

bool CheckISBN(const QString& isbn)
{
    const int n = int(isbn.size());
    if (n != 13 && n != 10)
        return false;
    int values[13];
    for (int i = 0; i < n; ++i) {
        values[i] = isbnValue(isbn.at(i));
        if (values[i] < 0)
            return false;
    }
    if (n == 13) {
        int s = 0;
        for (int i = 0; i < 12; ++i)
            s += (i % 2 == 0) ? values[i] : 3 * values[i];
        return (10 - s % 10) % 10 == values[12];
    }
    int s = 0;
    for (int i = 0; i < 9; ++i)
        s += values[i] * (i + 1);
    return s % 11 == values[9];
}

bool IDExists(Database& db, Messages& messages, const QString& value, const char* prefix)
{
    const QString p = QString::fromLatin1(prefix);
    const QString v = value.trimmed();
    try {
        if (p.contains(QLatin1String("WHERE PersonenNr"))) {
            bool ok = false;
            const double number = v.toDouble(&ok);
            // A text that is no number matches no person number.
            if (!ok)
                return false;
            QSqlQuery q = db.query(p + QStringLiteral("?;"), {number});
            return q.next();
        }
        // Book numbers are text: equal without regard to case and to blanks
        // around them, as the librarians type them.
        QString sql = p;
        sql.replace(QLatin1String("Objekte.Buchnummer = "),
                    QLatin1String("trim(Objekte.Buchnummer) = "));
        sql += QStringLiteral("? COLLATE NOCASE_DE");
        QVariantList binds{v};
        // The book prefix's compare through the index of the column.
        if (p == QLatin1String(IdExistsBook) && !v.isEmpty()) {
            const QString ranges = bookNumberRanges(db, v, binds);
            if (!ranges.isEmpty())
                sql += QStringLiteral(" AND (") + ranges + QStringLiteral(")");
            else
                binds = {v};
        }
        QSqlQuery q = db.query(sql + QStringLiteral(";"), binds);
        return q.next();
    } catch (const DbError& e) {
        messages.show(QStringLiteral("Exception: Suche ob ID schon existiert: ") + e.message());
        return false;
    }
}

QString ReplaceApostrophes(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QChar(0x00B4));
    return out;
}

bool isBookNumberCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return true;
    switch (u) {
    case u'Ä': case u'Ö': case u'Ü': case u'ä': case u'ö': case u'ü': case u'ß':
    case u'-': case u'/':
        return true;
    default:
        return false;
    }
}

bool bookNumberKeyAllowed(QChar c, bool enterPasses)
{
    const char16_t u = c.unicode();
    if (u == 1 || u == 7 || u == 18)
        return false;
    if (u == 8)
        return true;
    if (u == 13)
        return enterPasses;
    return isBookNumberCharacter(c);
}

TypedInputLimit::TypedInputLimit(QLineEdit* edit, int maxTyped, bool (*allowed)(QChar))
    : QObject(edit), m_edit(edit), m_maxTyped(maxTyped), m_allowed(allowed), m_before(edit->text()),
      m_current(edit->text())
{
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The edit announces a change it made before the one made here in
        // answer to it: that text is gone already.
        if (text != m_edit->text())
            return;
        m_before = m_current;
        m_current = text;
    });
    connect(edit, &QLineEdit::textEdited, this, &TypedInputLimit::edited);
}

void TypedInputLimit::edited(const QString& text)
{
    if (m_fixing || text != m_edit->text())
        return;
    // QLineEdit tells of a user's edit before it tells of the change of its
    // text; either way round, the text before it is known here.
    const QString old = m_current == text ? m_before : m_current;
    // What the edit put in: the part between what stayed in front and behind.
    qsizetype front = 0;
    while (front < old.size() && front < text.size() && old.at(front) == text.at(front))
        ++front;
    qsizetype back = 0;
    while (back < old.size() - front && back < text.size() - front &&
           old.at(old.size() - 1 - back) == text.at(text.size() - 1 - back))
        ++back;
    const QString inserted = text.mid(front, text.size() - front - back);
    if (inserted.isEmpty())
        return;

    QString kept;
    kept.reserve(inserted.size());
    for (QChar c : inserted)
        if (!m_allowed || m_allowed(c))
            kept += c;
    if (m_maxTyped > 0) {
        // A text already longer than the limit may keep its length.
        const qsizetype limit = std::max<qsizetype>(m_maxTyped, old.size());
        const qsizetype total = text.size() - inserted.size() + kept.size();
        if (total > limit)
            kept.chop(std::min(kept.size(), total - limit));
    }
    if (kept == inserted)
        return;

    const QString fixed = text.left(front) + kept + text.right(back);
    m_fixing = true;
    m_edit->setText(fixed);
    m_edit->setCursorPosition(int(front + kept.size()));
    Q_EMIT m_edit->textEdited(fixed);
    m_fixing = false;
}

BookNumberKeyFilter::BookNumberKeyFilter(QLineEdit* edit, bool enterPasses, int maxTyped)
    : QObject(edit), m_enterPasses(enterPasses)
{
    edit->installEventFilter(this);
    new TypedInputLimit(edit, maxTyped, isBookNumberCharacter);
}

bool BookNumberKeyFilter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Editing and moving keys carry no character (or a control character
    // the edit handles itself): only typed characters are judged.
    switch (key->key()) {
    case Qt::Key_Backspace:
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !m_enterPasses;
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Home: case Qt::Key_End:
    case Qt::Key_Delete: case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Escape:
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
        return false;
    default:
        break;
    }
    // Ctrl with a letter types a control character (Ctrl+C, Ctrl+V, ...):
    // never part of a book number.
    if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_A &&
        key->key() <= Qt::Key_Z)
        return true;
    const QString text = key->text();
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!bookNumberKeyAllowed(c, m_enterPasses))
            return true;
    return false;
}
