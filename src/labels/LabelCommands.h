#pragma once

#include "TdlgEtiketten.h"

class QAction;
class QObject;
class TLesarieForm;

// The entry points of the labels area on the tabs: each is an action that
// opens its dialog for the rows the tab names through `source`.
namespace LabelCommands {

// "Etiketten drucken …" for the books tab.
QAction* bookLabels(TLesarieForm& form, TdlgEtiketten::Source source, QObject* parent);
// "Leserausweise drucken …" for the persons tab.
QAction* readerCards(TLesarieForm& form, TdlgEtiketten::Source source, QObject* parent);

} // namespace LabelCommands
