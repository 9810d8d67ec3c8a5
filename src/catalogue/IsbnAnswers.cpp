/*
 * Turns the raw answers of book services into the fields of an IsbnRecord, along two routes. For
 * the tag searches, renderXmlAsText feeds the reader's tokens to a Renderer that keeps the open
 * elements on a stack, and ParseResponse looks for literal tags in the resulting text.
 * parseDnbAnswer and parseOpenLibraryAnswer read the bytes directly and touch the record only once
 * a title is found. The two Google modes need the same record in turn: the first leaves the volume
 * identifier in it, the second compares its answer with that. The tag searches do not pass their
 * values through valueForBook; the direct readers do.
 */
#include "IsbnAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QStringList>
#include <QXmlStreamReader>

namespace IsbnAnswers {
namespace {

// ---- Rendering ---------------------------------------------------------------

// One open element while the document is rendered.
struct Frame
{
    QString name;
    QString startTag;          // "<name attributes>" without the ">"
    QString text;              // text not yet written
    bool startWritten = false; // the element has child elements
};

// The qualified name keeps its prefix, so that a later search for a literal tag such as dc:title
// can match. Namespace declarations are written separately because the reader does not list them
// among the attributes.
QString startTagOf(const QXmlStreamReader& r)
{
    QString tag = QLatin1Char('<') + r.qualifiedName().toString();
    for (const QXmlStreamNamespaceDeclaration& ns : r.namespaceDeclarations()) {
        tag += ns.prefix().isEmpty()
                   ? QStringLiteral(" xmlns=\"")
                   : QStringLiteral(" xmlns:") + ns.prefix().toString() + QStringLiteral("=\"");
        tag += ns.namespaceUri().toString() + QLatin1Char('"');
    }
    for (const QXmlStreamAttribute& a : r.attributes())
        tag += QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\"") +
               a.value().toString() + QLatin1Char('"');
    return tag;
}

// Holds back a start tag until it is known whether the element has children, which decides between
// one line and several. For an element a that holds b with the text x, the start of b writes the
// start tag of a, the end of b writes b complete on one line, and the end of a writes its end tag.
// Below the top of the stack each frame has startWritten set.
class Renderer
{
public:
    void line(int depth, const QString& text)
    {
        // The break goes before a line, not after it, so the text has no trailing one; lineCount
        // relies on that when it adds 1.
        if (!m_out.isEmpty())
            m_out += QLatin1Char('\n');
        m_out += QString(depth * 2, QLatin1Char(' '));
        m_out += text;
    }

    // The element on top gets a child: its start tag goes on a line of its
    // own, followed by the text it held so far.
    void openParent()
    {
        if (m_stack.isEmpty())
            return;
        Frame& f = m_stack.last();
        const int depth = int(m_stack.size()) - 1;
        if (!f.startWritten) {
            line(depth, f.startTag + QLatin1Char('>'));
            f.startWritten = true;
        }
        flushText(f, depth + 1);
    }
    void flushText(Frame& f, int depth)
    {
        if (!f.text.trimmed().isEmpty())
            line(depth, f.text);
        f.text.clear();
    }

    // False when the element would lie deeper than MaxAnswerDepth.
    bool start(const QXmlStreamReader& r)
    {
        if (m_stack.size() >= MaxAnswerDepth)
            return false;
        // Has to come before the append: openParent works on the top of the stack, which must
        // still be the parent.
        openParent();
        m_stack.append({r.qualifiedName().toString(), startTagOf(r), {}, false});
        return true;
    }
    void end()
    {
        // The reader reports an end only for an element it has started, so there is a frame to
        // take. Once it is removed, the stack size is the element's own depth; openParent
        // subtracts 1 because its frame is still on the stack.
        Frame f = m_stack.takeLast();
        const int depth = int(m_stack.size());
        if (!f.startWritten) {
            if (f.text.trimmed().isEmpty())
                line(depth, f.startTag + QStringLiteral(" />"));
            else
                line(depth, f.startTag + QLatin1Char('>') + f.text + QStringLiteral("</") + f.name +
                                QLatin1Char('>'));
        } else {
            flushText(f, depth + 1);
            line(depth, QStringLiteral("</") + f.name + QLatin1Char('>'));
        }
    }
    void characters(const QString& text)
    {
        if (!m_stack.isEmpty())
            m_stack.last().text += text;
    }
    void standalone(const QString& text)
    {
        openParent();
        line(int(m_stack.size()), text);
    }

    QString result() const { return m_out; }
    bool overflowed() const { return m_out.size() > MaxRenderedLength; }

private:
    QList<Frame> m_stack;
    QString m_out;
};

// ---- Tag searches of the legacy answers ----------------------------------------

// The characters from `from` up to the next "<"; false when none follows.
bool valueAt(const QString& text, qsizetype from, QString* value)
{
    const qsizetype lt = text.indexOf(QLatin1Char('<'), from);
    if (lt < 0)
        return false;
    *value = text.mid(from, lt - from);
    return true;
}

// The value after the first occurrence of `tag`. A missing tag leaves the
// value empty and counts as success.
bool valueAfter(const QString& text, QLatin1String tag, QString* value)
{
    // The tag includes its ">", so a search for Title does not stop at TitleLong, nor at a Title
    // tag with attributes. If the tag, 7 characters long, stands at 0 and "Momo" follows, the
    // value runs from 7 up to the "<" at 11.
    const qsizetype at = text.indexOf(tag);
    if (at < 0)
        return true;
    return valueAt(text, at + tag.size(), value);
}

bool isTrailingMark(QChar c)
{
    static const QString marks = QStringLiteral("!\"*,;?~");
    return marks.contains(c);
}

// ISBNdb's author list ends in separators ("Ende, Michael, "): punctuation
// and blanks are removed from its end until neither is left.
QString trimAuthor(QString author)
{
    // "A, B, " loses the blank, then the comma, and ends as "A, B". The comparison with the blank
    // also catches tabs, line breaks and the other control characters below it.
    while (!author.isEmpty() &&
           (isTrailingMark(author.back()) || author.back() <= QLatin1Char(' ')))
        author.chop(1);
    return author;
}

bool parseIsbnDb(const QString& a, IsbnRecord& r)
{
    if (!valueAfter(a, QLatin1String("<Title>"), &r.isbnTitel))
        return false;
    if (!valueAfter(a, QLatin1String("<TitleLong>"), &r.isbnUntertitel))
        return false;
    QString author;
    if (!valueAfter(a, QLatin1String("<AuthorsText>"), &author))
        return false;
    r.isbnAutor = trimAuthor(author);
    // This tag carries an attribute, so only its beginning is searched for and the value starts
    // after the next ">". An absent tag is accepted, but one without a ">" or without a "<" after
    // its value makes the parse fail.
    const QLatin1String publisherTag("<PublisherText publisher_id=");
    const qsizetype at = a.indexOf(publisherTag);
    if (at >= 0) {
        const qsizetype gt = a.indexOf(QLatin1Char('>'), at + publisherTag.size());
        if (gt < 0 || !valueAt(a, gt + 1, &r.isbnVerlag))
            return false;
    }
    return true;
}

// Takes the first dc:identifier whose value does not begin with "ISBN": with "ISBN:1" and then
// "abc", the second pass yields "abc". Unlike in valueAfter, a missing tag is a failure here, and
// so are ISBN values alone. The text is passed by value because the loop cuts it behind each tag
// it has read, to reach the next.
bool parseGoogle1(QString a, IsbnRecord& r)
{
    const QLatin1String tag("<dc:identifier>");
    qsizetype at = a.indexOf(tag);
    if (at < 0)
        return false;
    for (;;) {
        QString value;
        if (!valueAt(a, at + tag.size(), &value))
            return false;
        if (!value.startsWith(QLatin1String("ISBN"))) {
            r.isbnGoogleBookID = value;
            return true;
        }
        a = a.mid(at + tag.size());
        at = a.indexOf(tag);
        if (at < 0)
            return false;
    }
}

bool parseGoogle2(const QString& a, IsbnRecord& r)
{
    // An answer that does not contain the identifier from the first query leaves the fields empty,
    // yet counts as parsed.
    if (!a.contains(QStringLiteral("<dc:identifier>") + r.isbnGoogleBookID))
        return true;
    if (!valueAfter(a, QLatin1String("<dc:creator>"), &r.isbnAutor))
        return false;
    if (!valueAfter(a, QLatin1String("<dc:publisher>"), &r.isbnVerlag))
        return false;
    const QLatin1String titleTag("<dc:title>");
    const qsizetype at = a.indexOf(titleTag);
    if (at < 0)
        return true;
    if (!valueAt(a, at + titleTag.size(), &r.isbnTitel))
        return false;
    // Starts right behind the first title's value, at its end tag, which the search passes over
    // because of the slash. A further dc:title is therefore a second one and becomes the subtitle;
    // without it the subtitle stays empty.
    const QString rest = a.mid(at + titleTag.size() + r.isbnTitel.size());
    return valueAfter(rest, titleTag, &r.isbnUntertitel);
}

// ---- MARC21 ---------------------------------------------------------------------

// Ends of MARC subfields carry the punctuation of the catalogue card
// ("Die Gärten :", "Stuttgart ;").
QString withoutCardPunctuation(QString s)
{
    // "Die Gärten :" loses the colon and then the blank. The full stop is not in the list, so an
    // initial at the end keeps its dot.
    static const QString marks = QStringLiteral(" /:;=,");
    while (!s.isEmpty() && marks.contains(s.back()))
        s.chop(1);
    return s.trimmed();
}

} // namespace

QString renderXmlAsText(const QByteArray& xml, bool* ok)
{
    QXmlStreamReader r(xml);
    Renderer out;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartDocument:
            if (!r.documentVersion().isEmpty())
                out.line(0, QStringLiteral("<?xml version=\"") + r.documentVersion().toString() +
                                QLatin1Char('"') +
                                (r.documentEncoding().isEmpty()
                                     ? QString()
                                     : QStringLiteral(" encoding=\"") +
                                           r.documentEncoding().toString() + QLatin1Char('"')) +
                                QStringLiteral(" ?>"));
            break;
        case QXmlStreamReader::DTD:
            // No service answers with a document type; its entities and
            // default attributes could make the text grow without bound.
            if (ok)
                *ok = false;
            return QString();
        case QXmlStreamReader::StartElement:
            if (!out.start(r)) {
                if (ok)
                    *ok = false;
                return QString();
            }
            break;
        case QXmlStreamReader::EndElement:
            out.end();
            break;
        case QXmlStreamReader::Characters:
            out.characters(r.text().toString());
            break;
        case QXmlStreamReader::Comment:
            out.standalone(QStringLiteral("<!--") + r.text().toString() + QStringLiteral("-->"));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            out.standalone(QStringLiteral("<?") + r.processingInstructionTarget().toString() +
                           QLatin1Char(' ') + r.processingInstructionData().toString() +
                           QStringLiteral("?>"));
            break;
        default:
            break;
        }
        if (out.overflowed()) {
            if (ok)
                *ok = false;
            return QString();
        }
    }
    // The loop ends on an error as well as at the end of the document, and a truncated document
    // counts as an error. This test keeps a partial rendering from reaching the caller.
    const bool good = !r.hasError();
    if (ok)
        *ok = good;
    return good ? out.result() : QString();
}

int lineCount(const QString& text)
{
    return text.isEmpty() ? 0 : int(text.count(QLatin1Char('\n'))) + 1;
}

// The fields are emptied before the mode is looked at, so nothing from an earlier answer stays
// behind, even when the mode is unknown. DNB and OPENLIBRARY give false here, since their answers
// have readers of their own.
bool ParseResponse(const QString& mode, const QString& answer, IsbnRecord& record)
{
    record.isbnTitel.clear();
    record.isbnUntertitel.clear();
    record.isbnAutor.clear();
    record.isbnVerlag.clear();
    if (mode != QLatin1String(ModeGoogle2))
        record.isbnGoogleBookID.clear();
    if (mode == QLatin1String(ModeIsbnDb))
        return parseIsbnDb(answer, record);
    if (mode == QLatin1String(ModeGoogle1))
        return parseGoogle1(answer, record);
    if (mode == QLatin1String(ModeGoogle2))
        return parseGoogle2(answer, record);
    return false;
}

Outcome parseDnbAnswer(const QByteArray& xml, IsbnRecord& record)
{
    QXmlStreamReader r(xml);
    bool response = false;
    bool diagnostic = false;
    int depth = 0;
    int recordDataDepth = -1; // depth of <recordData> while inside the first one
    int marcDepth = -1;       // depth of the MARC record inside it
    bool recordRead = false;
    QString tag;
    QString ind2;
    QString title, subtitle, author, addedAuthor, publisher264, anyPublisher264, publisher260;
    bool field245Seen = false;
    bool in245 = false;

    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = r.name();
            if (depth == 1) {
                // name() comes without a namespace prefix, so the prefix the service uses does not
                // matter. Another root ends the reading and gives Unusable.
                response = name == QLatin1String("searchRetrieveResponse");
                if (!response)
                    break;
            }
            if (name == QLatin1String("diagnostic"))
                diagnostic = true;
            if (recordRead)
                continue;
            if (recordDataDepth < 0 && name == QLatin1String("recordData")) {
                recordDataDepth = depth;
            } else if (recordDataDepth >= 0 && marcDepth < 0 && depth == recordDataDepth + 1) {
                marcDepth = depth;
            } else if (marcDepth >= 0 && name == QLatin1String("datafield")) {
                tag = r.attributes().value(QLatin1String("tag")).toString();
                ind2 = r.attributes().value(QLatin1String("ind2")).toString();
                // Evaluated before field245Seen is set, so it holds for the first 245 only.
                // Otherwise a second 245 could add its subtitle to the first one's title.
                in245 = tag == QLatin1String("245") && !field245Seen;
                if (tag == QLatin1String("245"))
                    field245Seen = true;
            } else if (marcDepth >= 0 && name == QLatin1String("subfield")) {
                // Read before readElementText, which moves the reader on to the subfield's end
                // tag.
                const QString code = r.attributes().value(QLatin1String("code")).toString();
                const QString value = withoutCardPunctuation(
                    valueForBook(r.readElementText(QXmlStreamReader::IncludeChildElements)));
                --depth; // readElementText consumed the end of the subfield
                if (code != QLatin1String("a") && code != QLatin1String("b"))
                    continue;
                // Keeps the first non-empty value; a subfield that is empty after cleaning leaves
                // its place to the next one.
                auto takeFirst = [&](QString& into) {
                    if (into.isEmpty())
                        into = value;
                };
                if (in245 && code == QLatin1String("a"))
                    takeFirst(title);
                else if (in245 && code == QLatin1String("b"))
                    takeFirst(subtitle);
                else if (tag == QLatin1String("100") && code == QLatin1String("a"))
                    takeFirst(author);
                else if (tag == QLatin1String("700") && code == QLatin1String("a"))
                    takeFirst(addedAuthor);
                else if (tag == QLatin1String("264") && code == QLatin1String("b")) {
                    if (ind2 == QLatin1String("1"))
                        takeFirst(publisher264);
                    takeFirst(anyPublisher264);
                } else if (tag == QLatin1String("260") && code == QLatin1String("b"))
                    takeFirst(publisher260);
            }
        } else if (t == QXmlStreamReader::EndElement) {
            // Compared before the decrement, while depth still counts the element that is ending.
            // With recordData at depth 4 and the record at 5, the end at 5 marks the record as
            // read and the end at 4 then leaves recordData.
            if (depth == marcDepth) {
                recordRead = true;
                marcDepth = -1;
            }
            // Negative values match no element, since depth is at least 1 here. After an empty
            // recordData the value returns to -1, so the next one can still supply the record.
            if (depth == recordDataDepth)
                recordDataDepth = recordRead ? -2 : -1;
            --depth;
        }
    }
    // The whole answer has to be well-formed: an error behind a completely read first record still
    // makes it Unusable.
    if (r.hasError() || !response)
        return Outcome::Unusable;
    if (!recordRead)
        return diagnostic ? Outcome::Unusable : Outcome::NotFound;
    if (title.isEmpty())
        return Outcome::NotFound;
    record.isbnTitel = title;
    record.isbnUntertitel = subtitle;
    record.isbnAutor = author.isEmpty() ? addedAuthor : author;
    // If a 264 with another ind2 gives X and a 260 gives Y, X is taken; a 264 with ind2 "1" goes
    // before both.
    record.isbnVerlag = !publisher264.isEmpty()      ? publisher264
                        : !anyPublisher264.isEmpty() ? anyPublisher264
                                                     : publisher260;
    return Outcome::Found;
}

Outcome parseOpenLibraryAnswer(const QByteArray& json, const QString& bibKey, IsbnRecord& record)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Outcome::Unusable;
    const QJsonObject all = doc.object();
    if (all.isEmpty())
        return Outcome::NotFound;
    // Only the book asked for: an entry under another key is another book.
    const QJsonValue entry = all.value(bibKey);
    // A missing key is undefined, but a key whose value is JSON null is not: that one falls to the
    // next test and gives Unusable.
    if (entry.isUndefined())
        return Outcome::NotFound;
    if (!entry.isObject())
        return Outcome::Unusable;
    const QJsonObject book = entry.toObject();
    auto text = [](const QJsonValue& v) {
        return v.isString() ? valueForBook(v.toString()).trimmed() : QString();
    };
    // Qt's conversions turn a missing or wrongly typed part into an empty array or object, so a
    // break anywhere in the chain ends in an empty text. The first entry alone counts, even if it
    // has no name.
    auto firstName = [&](const char* list) {
        const QJsonArray a = book.value(QLatin1String(list)).toArray();
        return a.isEmpty() ? QString() : text(a.first().toObject().value(QLatin1String("name")));
    };
    const QString title = text(book.value(QLatin1String("title")));
    if (title.isEmpty())
        return Outcome::NotFound;
    record.isbnTitel = title;
    record.isbnUntertitel = text(book.value(QLatin1String("subtitle")));
    record.isbnAutor = firstName("authors");
    record.isbnVerlag = firstName("publishers");
    return Outcome::Found;
}

QString valueForBook(const QString& raw)
{
    // Letters as a keyboard types them: services spell "ö" as "o" and a
    // combining diaeresis as often as not, and a search must find both.
    const QString value = raw.normalized(QString::NormalizationForm_C);
    QString out;
    out.reserve(qMin<qsizetype>(value.size(), MaxValueLength));
    for (QChar c : value) {
        // Counts the UTF-16 units already kept, so removed characters use up nothing of the limit.
        // If 254 are kept and a surrogate pair follows, its first half becomes the 255th, the loop
        // stops, and the chop at the end leaves 254.
        if (out.size() >= MaxValueLength)
            break;
        const char16_t u = c.unicode();
        // Tab and line breaks are control characters too, so this test has to come before the one
        // for the category; otherwise they would vanish and join the words around them. "\r\n"
        // becomes two blanks.
        if (u == '\t' || u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029) {
            out += QLatin1Char(' ');
        } else if (c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) ||
                   (u >= 0x2066 && u <= 0x2069)) {
            continue; // control characters, direction overrides
        } else {
            out += c;
        }
    }
    // A cut must not leave half a character behind.
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

} // namespace IsbnAnswers
