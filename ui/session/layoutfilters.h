// The save and open dialogs' file types, built from the table of layouts:
// a new layout appears in New pak, Convert to... and Open by its row alone.
#pragma once

#include "pakfiles.h"

#include <QString>

// Open: every layout's files, then all files.
QString OpenPakFilters();

// Convert to...: one type per layout, in the table's order; the game's own
// says so.
QString ConvertFilters();
pakfiles::PakFormat LayoutOfConvertFilter(int Index);

// New pak: the first two types as they always were (both make a pak of the
// game's own layout), then the other layouts as Convert to... names them.
QString NewPakFilters();
pakfiles::PakFormat LayoutOfNewPakFilter(int Index);
