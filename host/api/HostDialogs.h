#pragma once

// Message boxes of plug-ins when nobody sits at the screen.
//
// A plug-in shows its message boxes with its own widgets, but asks the host
// first, through this library that the host and every plug-in share:
//
//   std::int32_t answer = 0;
//   if (!hostAnswersMessageBox({caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
//           QMessageBox::Question}, &answer)) {
//       answer = box.exec();
//   }
//
// In a run without a user (geldarro calculate) the host installs a handler:
// every message box is then the handler's, which prints the text on standard
// error and answers with the default button, and hostRunsWithoutUser() tells
// the plug-in to skip its other modal windows (the results window) as well.
// In the map window nothing is installed and the plug-in's boxes show.
//
// Buttons and icons are the numbers of QMessageBox::StandardButton and
// QMessageBox::Icon, so that host/api needs no widgets.

#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

struct HostMessageBox
{
    QString caption;
    QString text;
    // QMessageBox::StandardButtons
    std::int32_t buttons = 0x00000400; // Ok
    // QMessageBox::StandardButton; 0 lets the box choose (defaultAnswer).
    std::int32_t defaultButton = 0;
    // QMessageBox::Icon: 0 none, 1 information, 2 warning, 3 critical, 4 question.
    std::int32_t icon = 0;

    // Warning and critical boxes tell of a failure.
    bool isError() const { return icon == 2 || icon == 3; }
    // The default button, else the first of the buttons, else Ok.
    std::int32_t defaultAnswer() const;
};

// Answers a message box for the plug-in: the button pressed.
using HostMessageBoxHandler = std::function<std::int32_t(const HostMessageBox& box)>;

// Installs the handler of the process; an empty one gives the boxes back to
// the plug-ins' windows.
void setHostMessageBoxHandler(HostMessageBoxHandler handler);

// True when the host answers the box: answer then holds the button.
bool hostAnswersMessageBox(const HostMessageBox& box, std::int32_t* answer);

// Whether the host answers message boxes, so that nothing modal may show.
bool hostRunsWithoutUser();

// Asked by a plug-in before it opens a modal window other than a message box
// (window names it for the note): in a run without a user the window is
// skipped with the note "<window>: skipped" on standard error and true comes
// back; otherwise false, and the window shows.
bool hostSkipsWindow(const QString& window);

// What a run without a user asks of the plug-in's results window instead of
// showing it: its tables printed on a stream, its workbook written to a file,
// a picture of it saved. Set by the host for a command (geldarro calculate).
struct HostHeadlessResults
{
    // Whether the host asks for this at all.
    bool enabled = false;
    // Where the tables go: standard output when null.
    std::FILE* tables = nullptr;
    // Empty for none.
    QString workbookPath;
    QString screenshotPath;
    // Called by the plug-in once the calculation has written its captions,
    // before it prints the tables: the host may save the map meanwhile, on
    // another thread, as long as nothing but reading touches the map.
    std::function<void()> captionsWritten;
};

void setHostHeadlessResults(const HostHeadlessResults& request);
// What the host asked for; nothing (enabled false) unless it did.
HostHeadlessResults hostHeadlessResults();

// The host's status line: what a plug-in tells the user in passing. The map
// window installs a handler; a run without a window has none.
using HostStatusHandler = std::function<void(const QString& text)>;
void setHostStatusHandler(HostStatusHandler handler);
// Shows text in the host's status line; false when the host has none.
bool hostShowStatus(const QString& text);

// Where on the screen a plug-in's window must not lie: the features the map
// window has selected (a culprit the plug-in has just shown), in global
// pixels. The map window installs a handler; without one, or with nothing
// selected in view, the area is empty.
using HostSelectionAreaHandler = std::function<QRect()>;
void setHostSelectionAreaHandler(HostSelectionAreaHandler handler);
QRect hostSelectionArea();

// Installs a handler for its scope and restores the one before.
class HostMessageBoxScope
{
public:
    explicit HostMessageBoxScope(HostMessageBoxHandler handler);
    ~HostMessageBoxScope();

    HostMessageBoxScope(const HostMessageBoxScope&) = delete;
    HostMessageBoxScope& operator=(const HostMessageBoxScope&) = delete;

private:
    HostMessageBoxHandler m_previous;
};
