#include "host/api/HostDialogs.h"

#include <utility>

namespace {

HostMessageBoxHandler& handler()
{
    static HostMessageBoxHandler s_handler;
    return s_handler;
}

} // namespace

std::int32_t HostMessageBox::defaultAnswer() const
{
    if (defaultButton != 0) {
        return defaultButton;
    }
    if (buttons != 0) {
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
    if (answer) {
        *answer = button;
    }
    return true;
}

bool hostRunsWithoutUser()
{
    return static_cast<bool>(handler());
}

HostMessageBoxScope::HostMessageBoxScope(HostMessageBoxHandler newHandler)
    : m_previous(std::exchange(handler(), std::move(newHandler)))
{
}

HostMessageBoxScope::~HostMessageBoxScope()
{
    handler() = std::move(m_previous);
}
