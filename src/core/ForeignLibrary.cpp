/*
 * Keeps one program-wide pair of functions that recognise and convert library files of another
 * format, and passes calls on to them once setConverter() has run.
 */
#include "ForeignLibrary.h"

namespace ForeignLibrary {
namespace {

struct Converter
{
    Recognise recognise;
    Convert convert;
};

Converter& converter()
{
    static Converter c;
    return c;
}

} // namespace

void setConverter(Recognise recognise, Convert convert)
{
    converter() = {std::move(recognise), std::move(convert)};
}

bool needsConversion(const QString& file)
{
    const Converter& c = converter();
    return c.recognise && c.convert && c.recognise(file);
}

QString convert(const QString& source, const QString& workFolder, QString* error)
{
    const Converter& c = converter();
    // `error` stays untouched here, so an empty path may come without a message.
    if (!c.convert)
        return {};
    return c.convert(source, workFolder, error);
}

} // namespace ForeignLibrary
