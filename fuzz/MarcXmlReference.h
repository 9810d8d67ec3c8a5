#pragma once

#include "MarcXml.h"

#include <QByteArrayView>

// A second reader of MARC21-XML for the fuzz target: Qt's XML reader
// (QXmlStreamReader, with namespaces) finds the same fields the fast reader
// of the import finds, and the same mapping makes the records. Where both
// accept a document, their records must be equal; where one refuses it, the
// other must as well. Too slow for the import, but plainly correct.
namespace MarcXmlReference {

Mab::MarcXmlResult read(QByteArrayView utf8);

} // namespace MarcXmlReference
