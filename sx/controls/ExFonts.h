#pragma once

// The extended fonts' registrations at load: the clipboard formats of their
// symbols, lines, polygons and blocks of figures, the bitmap that marks a
// selected brush, and the unit's scratch bitmap, lists and array. Nothing in
// the library reads them yet; a program that links the controls makes them
// when the unit loads and frees them when it unloads.

#include <QImage>
#include <QList>
#include <QStringList>

#include <array>

class QObject;

struct TExFontsUnit
{
    // "VelkaExFont Symbol", "VelkaExFont Line", "VelkaExFont Polygon",
    // "VelkaExFont Figures Block": the formats' names, which Qt takes as
    // they are for the clipboard's data.
    QStringList ClipboardFormats;
    // The resource "SELECTEDBRUSHBITMAP".
    QImage SelectedBrushBitmap;
    QImage Bitmap;
    // Three lists with room for 8 each, and an array of at least 10 entries.
    std::array<QList<QObject*>, 3> Lists;
    QList<QObject*> Entries;
};

// The unit, made on the first call; a bitmap that cannot be read stays null.
const TExFontsUnit& InitializeExFontsUnit();
// Frees what the first call made; a later call makes it again.
void FinalizeExFontsUnit();
// True while the unit is made.
bool ExFontsUnitInitialized();
