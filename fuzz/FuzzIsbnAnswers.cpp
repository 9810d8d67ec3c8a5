// The answers of the online book services under libFuzzer: any bytes as the
// body of an answer, to every reader of answers.
//
// Nothing may crash, hang or leak, and:
//   - a value that reaches a book is one line of at most MaxValueLength
//     characters without control characters, whatever the service sent;
//   - the rendered text of a document that is not well-formed is empty, and
//     that of any document grows linearly with its size (the indentation
//     is bounded by the depth limit);
//   - a reader that finds nothing leaves the book's fields empty.
// A broken invariant aborts, so libFuzzer keeps the input.

#include "FuzzInvariant.h"
#include "IsbnAnswers.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void checkValue(const QString& value, const QByteArray& input)
{
    if (value.size() > IsbnAnswers::MaxValueLength)
        broken("a value longer than a book's column", input, value);
    for (QChar c : value)
        if (c.category() == QChar::Other_Control)
            broken("a control character in a value", input, value);
}

void checkRecord(const IsbnRecord& r, const QByteArray& input, bool direct)
{
    for (const QString* v : {&r.isbnTitel, &r.isbnUntertitel, &r.isbnAutor, &r.isbnVerlag}) {
        // The legacy answers' values pass valueForBook on their way into
        // the book; the other readers give them ready.
        checkValue(direct ? *v : IsbnAnswers::valueForBook(*v), input);
    }
}

bool emptyFields(const IsbnRecord& r)
{
    return r.isbnTitel.isEmpty() && r.isbnUntertitel.isEmpty() && r.isbnAutor.isEmpty() &&
           r.isbnVerlag.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    bool ok = false;
    const QString rendered = IsbnAnswers::renderXmlAsText(bytes, &ok);
    if (!ok && !rendered.isEmpty())
        broken("a document that is not well-formed has a rendered text", bytes, rendered);
    // Each line has at most 2 * MaxAnswerDepth blanks and comes from at
    // least two bytes; "x<b/>" at the deepest level, two lines from five
    // bytes, is the worst case (about 53 characters a byte).
    if (rendered.size() > 64 * bytes.size() + 64)
        broken("the rendered text grows faster than the answer", bytes, rendered.left(200));
    (void)IsbnAnswers::lineCount(rendered);

    const QString raw = QString::fromUtf8(bytes);
    for (const char* mode : {IsbnAnswers::ModeIsbnDb, IsbnAnswers::ModeGoogle1,
                             IsbnAnswers::ModeGoogle2, IsbnAnswers::ModeDnb}) {
        for (const QString* answer : {&rendered, &raw}) {
            IsbnRecord r;
            r.isbnGoogleBookID = QStringLiteral("vorher");
            IsbnAnswers::ParseResponse(QLatin1String(mode), *answer, r);
            checkRecord(r, bytes, false);
            checkValue(IsbnAnswers::valueForBook(r.isbnGoogleBookID), bytes);
        }
    }

    IsbnRecord dnb;
    const IsbnAnswers::Outcome d = IsbnAnswers::parseDnbAnswer(bytes, dnb);
    checkRecord(dnb, bytes, true);
    if (d != IsbnAnswers::Outcome::Found && !emptyFields(dnb))
        broken("the SRU reader filled a book it did not find", bytes, dnb.isbnTitel);

    IsbnRecord ol;
    const IsbnAnswers::Outcome o =
        IsbnAnswers::parseOpenLibraryAnswer(bytes, QStringLiteral("ISBN:9783161484100"), ol);
    checkRecord(ol, bytes, true);
    if (o != IsbnAnswers::Outcome::Found && !emptyFields(ol))
        broken("the books API reader filled a book it did not find", bytes, ol.isbnTitel);

    checkValue(IsbnAnswers::valueForBook(raw), bytes);
    return 0;
}
