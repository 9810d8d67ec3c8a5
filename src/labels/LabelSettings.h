#pragma once

#include "LabelPages.h"
#include "LabelSheet.h"

#include <QString>

class IniFile;

// What the label dialog remembers in the settings file (section [Etiketten]).
struct LabelSettings
{
    static constexpr char FreeSheet[] = "frei";

    QString bookSheet; // a sheet id, or FreeSheet
    QString cardSheet; // the same for reader cards
    LabelSheet::Layout free;
    LabelPages::Kind bookKind = LabelPages::Kind::Barcode;
    bool title = true;
    bool author = true;
    bool libraryName = false;
    QString library;

    static LabelSettings read(const IniFile& ini);
    // False with a German `error` when the file cannot be written.
    bool write(const IniFile& ini, QString* error = nullptr) const;
};
