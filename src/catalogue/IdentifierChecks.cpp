#include "IdentifierChecks.h"

#include "Database.h"
#include "Messages.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSqlQuery>

namespace {

int isbnValue(QChar c)
{
    if (c == QLatin1Char('X') || c == QLatin1Char('x'))
        return 10;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    return -1;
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
        QSqlQuery q = db.query(sql + QStringLiteral("? COLLATE NOCASE_DE;"), {v});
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

BookNumberKeyFilter::BookNumberKeyFilter(QLineEdit* edit, bool enterPasses)
    : QObject(edit), m_enterPasses(enterPasses)
{
    edit->installEventFilter(this);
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
