/*
 * Walks a document token by token with QXmlStreamReader and keeps a stack of the open elements,
 * each with a role and its own text. A start tag gets its role from the role of its parent, so a
 * MARC element in the wrong place counts as Other and adds nothing. When a leader, an 008 control
 * field or a subfield closes, its text goes into a MarcFields; when the record closes,
 * Mab::mabRecordOf turns the collected fields into a MabRecord. A foreign root ends the walk at
 * once, and an XML error discards what was read until then.
 */
#include "MarcXmlReference.h"

#include <QXmlStreamReader>

#include <cstring>

namespace {

// Compared with the resolved namespace, not with a prefix, so "<m:record>" and a default namespace
// count alike.
constexpr char Slim[] = "http://www.loc.gov/MARC21/slim";

// Appends one value to the shared buffer; the entry keeps offset and length in UTF-8 bytes. "Bär"
// added after 10 bytes gets offset 10 and length 4. Exactly three bytes of `tag` are copied, so it
// must have at least three.
void add(Mab::MarcFields& f, const char* tag, char ind2, char code, int field, const QString& text)
{
    Mab::MarcFields::Entry e;
    std::memcpy(e.tag, tag, 3);
    e.ind2 = ind2;
    e.code = code;
    e.field = field;
    const QByteArray u = text.toUtf8();
    e.offset = std::uint32_t(f.values.size());
    e.length = std::uint32_t(u.size());
    f.values.append(u.constData(), std::size_t(u.size()));
    f.entries.push_back(e);
}

} // namespace

namespace MarcXmlReference {

Mab::MarcXmlResult read(QByteArrayView utf8)
{
    Mab::MarcXmlResult result;
    QXmlStreamReader xml(utf8.toByteArray());
    xml.setNamespaceProcessing(true);

    // What is open: 0 root, then record, field, subfield levels.
    enum class Role { Other, Collection, Record, Leader, ControlField, DataField, Subfield };
    struct Open
    {
        Role role;
        QString text; // the element's own text, not that of its children
    };
    std::vector<Open> stack;
    Mab::MarcFields fields;
    int field = 0;
    QByteArray tag;
    char ind2 = ' ';
    char code = 0;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const bool marc = xml.namespaceUri() == QLatin1String(Slim);
            const QStringView name = xml.name();
            Role role = Role::Other;
            if (stack.empty()) {
                if (!marc || (name != u"collection" && name != u"record")) {
                    result.outcome = Mab::MarcXmlResult::Outcome::NotMarc;
                    result.rootName = name.toString();
                    result.rootNamespace = xml.namespaceUri().toString();
                    return result;
                }
                role = name == u"collection" ? Role::Collection : Role::Record;
            } else if (marc) {
                const Role parent = stack.back().role;
                const QXmlStreamAttributes a = xml.attributes();
                if (parent == Role::Collection && name == u"record") {
                    role = Role::Record;
                } else if (parent == Role::Record && name == u"leader") {
                    role = Role::Leader;
                } else if (parent == Role::Record && name == u"controlfield") {
                    if (a.hasAttribute(QStringLiteral("tag")) &&
                        a.value(QStringLiteral("tag")) == u"008")
                        role = Role::ControlField;
                } else if (parent == Role::Record && name == u"datafield") {
                    role = Role::DataField;
                    // Subfields of one data field share this number; the first data field of a
                    // record gets 1.
                    ++field;
                    tag = a.value(QStringLiteral("tag")).toUtf8();
                    const QByteArray i2 = a.value(QStringLiteral("ind2")).toUtf8();
                    // A missing indicator, or one that is not a single byte, counts as blank.
                    ind2 = i2.size() == 1 ? i2[0] : ' ';
                } else if (parent == Role::DataField && name == u"subfield") {
                    const QByteArray c = a.value(QStringLiteral("code")).toUtf8();
                    // add() copies three tag bytes, so a subfield under a shorter or longer tag
                    // stays Other and is dropped.
                    if (tag.size() == 3 && c.size() == 1 && c[0] != 0) {
                        role = Role::Subfield;
                        code = c[0];
                    }
                }
            }
            if (role == Role::Record) {
                fields = {};
                field = 0;
            }
            // Elements of role Other are pushed as well: each end tag then pops its own start, and
            // text inside them does not leak into the parent.
            stack.push_back({role, QString()});
        } else if (t == QXmlStreamReader::Characters) {
            if (!stack.empty())
                stack.back().text += xml.text();
        } else if (t == QXmlStreamReader::EndElement) {
            const Role role = stack.back().role;
            const QString text = stack.back().text;
            stack.pop_back();
            if (role == Role::Leader)
                add(fields, "LDR", ' ', 0, field, text);
            else if (role == Role::ControlField)
                add(fields, "008", ' ', 0, field, text);
            else if (role == Role::Subfield)
                add(fields, tag.constData(), ind2, code, field, text);
            else if (role == Role::Record)
                result.records.append(Mab::mabRecordOf(fields));
        }
    }
    // atEnd() also turns true on an error, so this test comes after the loop. A document that
    // breaks after two complete records yields none of them.
    if (xml.hasError()) {
        result = {};
        result.outcome = Mab::MarcXmlResult::Outcome::Malformed;
        result.error = xml.errorString();
        result.line = xml.lineNumber();
        result.column = xml.columnNumber();
    }
    return result;
}

} // namespace MarcXmlReference
