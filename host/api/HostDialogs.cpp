/*
 * Holds three callbacks and one results request, each in a function-local static built on first
 * use, so a setter works even while other static objects are still being constructed. Setters
 * replace the stored value, and the asking functions call a copy of the callback, or report that
 * there is none. The message box callback doubles as the mark of a run without a user, so
 * installing or clearing it also decides whether other modal windows are skipped.
 */
#include "host/api/HostDialogs.h"

#include <QByteArray>

#include <cstdio>
#include <utility>

namespace {

HostMessageBoxHandler& handler()
{
    static HostMessageBoxHandler s_handler;
    return s_handler;
}

HostHeadlessResults& headlessResults()
{
    static HostHeadlessResults s_request;
    return s_request;
}

HostStatusHandler& statusHandler()
{
    static HostStatusHandler s_handler;
    return s_handler;
}

HostSelectionAreaHandler& selectionAreaHandler()
{
    static HostSelectionAreaHandler s_handler;
    return s_handler;
}

} // namespace

void setHostSelectionAreaHandler(HostSelectionAreaHandler handler)
{
    selectionAreaHandler() = std::move(handler);
}

QRect hostSelectionArea()
{
    const HostSelectionAreaHandler current = selectionAreaHandler();
    return current ? current() : QRect();
}

void setHostStatusHandler(HostStatusHandler newHandler)
{
    statusHandler() = std::move(newHandler);
}

bool hostShowStatus(const QString& text)
{
    const HostStatusHandler current = statusHandler();
    if (!current) {
        return false;
    }
    current(text);
    return true;
}

std::int32_t HostMessageBox::defaultAnswer() const
{
    if (defaultButton != 0) {
        return defaultButton;
    }
    if (buttons != 0) {
        // Keeps only the lowest set bit: Yes | No is 0x4000 | 0x10000 = 0x14000, which leaves
        // 0x4000, Yes.
        return buttons & -buttons;
    }
    return 0x00000400;
}

void setHostMessageBoxHandler(HostMessageBoxHandler newHandler)
{
    handler() = std::move(newHandler);
}

bool hostAnswersMessageBox(const HostMessageBox& box, std::int32_t* answer)
{
    // Copied: the handler may install another while it runs.
    const HostMessageBoxHandler current = handler();
    if (!current) {
        return false;
    }
    const std::int32_t button = current(box);
    // A null answer is allowed: the handler has run by then, and only its button is dropped.
    if (answer) {
        *answer = button;
    }
    return true;
}

bool hostRunsWithoutUser()
{
    return static_cast<bool>(handler());
}

bool hostSkipsWindow(const QString& window)
{
    if (!hostRunsWithoutUser()) {
        return false;
    }
    const QByteArray note = (window + QStringLiteral(": skipped\n")).toUtf8();
    std::fwrite(note.constData(), 1, static_cast<std::size_t>(note.size()), stderr);
    std::fflush(stderr);
    return true;
}

void setHostHeadlessResults(const HostHeadlessResults& request)
{
    headlessResults() = request;
}

HostHeadlessResults hostHeadlessResults()
{
    return headlessResults();
}

HostMessageBoxScope::HostMessageBoxScope(HostMessageBoxHandler newHandler)
    : m_previous(std::exchange(handler(), std::move(newHandler)))
{
}

HostMessageBoxScope::~HostMessageBoxScope()
{
    // Puts back what the constructor displaced, whatever is installed by now, so nested scopes
    // must end in reverse order.
    handler() = std::move(m_previous);
}
