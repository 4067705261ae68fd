#pragma once

// The typed way into a worksheet's cells, beside its dispatch interface: a
// caller that writes a table cell by cell asks the worksheet object for it
// (QueryInterface) and so goes straight to the sheet's rows, with no member
// looked up by name, no argument variant and no range object per cell. A
// caller that only knows the spreadsheet by its ProgID includes this header
// alone; the worksheet objects of ExcelApp.h answer it.

#include "platform/com/ComBase.h"

#include <QStringView>

#include <cstdint>

struct IExcelCellWriter : IUnknown
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E07}")

    // Does what Cells(Row, Column).Value = Text does: a text that reads as a
    // number in the user's notation (as it was when the worksheet object was
    // taken) becomes a number cell, an empty text clears the cell. A failure
    // (a cell outside the sheet) sets error information with the message
    // Cells gives; OleCheck raises it.
    virtual HRESULT PutText(std::int32_t row, std::int32_t column, QStringView text) = 0;
};

// What the writing of a workbook tells the one who asked for it, on the
// thread that saves (the caller of SaveAs, or of Visible), again and again
// while the file is written, the writing to disk included: done from 0 to 1.
// A failure result stops the writing, nothing is left on disk, and the
// member that saved fails with the error information set.
struct IExcelSaveProgress : IUnknown
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E08}")

    virtual HRESULT Progress(double done) = 0;
};

// The typed way to be told how a workbook's writing goes: the workbook object
// answers it beside its dispatch interface. Null tells no one.
struct IExcelWorkbookSaving : IUnknown
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E09}")

    virtual HRESULT SetSaveProgress(IExcelSaveProgress* progress) = 0;
};
