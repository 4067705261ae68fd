#pragma once

// Input masks of text fields and the samples the mask editor offers.
//
// A mask is "characters[;save[;blank]]": the characters (below), the
// save-literals flag ("0" keeps only what was typed, anything else keeps the
// literals too; absent means save) and the blank character shown in empty
// places ("_" when absent). Mask characters:
//
//     !  optional places are shown as leading blanks    >  upper case follows
//     <  lower case follows     <>  no case conversion    \  the next character is a literal
//     L  letter, required       l  letter, optional
//     A  letter or digit, req.  a  letter or digit, optional
//     C  any character, req.    c  any character, optional
//     0  digit, required        9  digit, optional         #  digit or sign, optional
//     :  time separator         /  date separator          _  a blank
//
// Anything else is a literal. QLineEdit reads "0" and "9" the other way
// round and names the classes otherwise; QtInputMask translates.
//
// Sample files (".dem"): text lines "description | sample input | mask",
// read through ReadMaskSamples, which bounds the bytes and the lines.

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>
#include <QStringList>

class QIODevice;

// The error of an operation the data does not allow, as "Неверная маска".
TV_DECLARE_EXCEPTION(EInvalidOperation, Exception);

// The parts of a mask.
struct TEditMaskParts
{
    QString characters; // up to the first ";" that no "\" escapes
    bool hasSaveField = false;
    bool save = true;
    QChar blank = QLatin1Char('_');
};

TEditMaskParts SplitEditMask(const QString& mask);
// Characters + ";" + "1" or "0" + ";" + blank.
QString BuildEditMask(const QString& characters, bool save, QChar blank);
// The mask with its save flag "0": the drawing of a sample shows the sample
// input as typed, without literals. A mask of any length, "" included, gives
// a sound result.
QString WithoutSavedLiterals(const QString& mask);
// The same mask for QLineEdit::setInputMask; "" for an empty mask.
QString QtInputMask(const QString& mask);
// Value laid into the mask: literals in their places, each mask place taking
// the next character of Value (case-converted; a character the place does
// not accept, or none left, shows as the blank). With the save flag Value
// holds the literals too, and each literal place passes over one of them.
QString FormatMaskText(const QString& mask, const QString& value);

// --- Samples
// The mask of a sample line: after the second "|", one blank after it
// skipped; false for a line without two "|".
bool SampleMask(const QString& line, QString& mask);
// The description: the text before the first "|" without trailing blanks.
QString SampleDescription(const QString& line);
// The sample input: between the first and the second "|", trimmed.
QString SampleInput(const QString& line);
// The samples every editor starts with.
QStringList BuiltInMaskSamples();

// The most bytes and lines a sample file may hold.
constexpr qint64 MaxMaskSampleFileSize = 1 << 20;
constexpr int MaxMaskSampleLines = 4096;
// The lines of a sample file, checked: every line but the last is dropped
// when empty and must have a mask otherwise (EInvalidOperation "Неверная
// маска"); the last is kept as it is. UTF-8 (with or without its byte-order
// mark) or, when the bytes are not UTF-8, Windows-1251. EInvalidOperation
// "Файл образцов масок слишком велик" past the bounds above.
QStringList ReadMaskSamples(QIODevice& device);
QStringList ReadMaskSamplesFile(const QString& fileName);
