#pragma once

// Real input for the benchmarks of the map window under an X server (Xvfb):
// keys and clicks sent through the XTEST extension on a connection of the
// benchmark's own, as a user's reach the program, and what the server shows
// change on that connection: a window mapped (a menu opening) or a window's
// title (_NET_WM_NAME, in UTF-8). The XTEST library is loaded when asked for (libXtst.so.6, which
// scripts/packages.txt installs); without it, or without an X server,
// available() is false and the benchmark times its steps without it.
//
// Times are those of std::chrono::steady_clock in nanoseconds, as the
// benchmark's own clock reads them.

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

inline std::int64_t benchSteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class BenchXInput
{
public:
    BenchXInput()
    {
        m_library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            return;
        }
        m_fakeKey = reinterpret_cast<FakeKey>(dlsym(m_library, "XTestFakeKeyEvent"));
        m_fakeButton = reinterpret_cast<FakeButton>(dlsym(m_library, "XTestFakeButtonEvent"));
        m_fakeMotion = reinterpret_cast<FakeMotion>(dlsym(m_library, "XTestFakeMotionEvent"));
        // One connection sends, another listens on its thread: Xlib's calls on
        // one display from two threads would need XInitThreads before any.
        m_sender = XOpenDisplay(nullptr);
        m_listener = XOpenDisplay(nullptr);
        if (!m_fakeKey || !m_fakeButton || !m_fakeMotion || !m_sender || !m_listener) {
            return;
        }
        XSelectInput(m_listener, DefaultRootWindow(m_listener), SubstructureNotifyMask);
        XFlush(m_listener);
        m_thread = std::thread([this] { listen(); });
    }
    ~BenchXInput()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_sender) {
            XCloseDisplay(m_sender);
        }
        if (m_listener) {
            XCloseDisplay(m_listener);
        }
        if (m_library) {
            dlclose(m_library);
        }
    }
    BenchXInput(const BenchXInput&) = delete;
    BenchXInput& operator=(const BenchXInput&) = delete;

    bool available() const { return m_thread.joinable(); }

    // The title of window (its WM_NAME) is watched from now on.
    void watchTitle(unsigned long window)
    {
        // The listening thread alone calls on its connection.
        m_wantedTitleWindow = window;
    }
    // Forgets the changes heard so far: the next are timed.
    void arm()
    {
        m_mapped = 0;
        m_titled = 0;
    }
    // Forgets the windows mapped so far.
    void resetMapped() { m_mapped = 0; }
    // When a window was last mapped (a menu opened) and the title first
    // changed since arm(); 0 for none.
    std::int64_t mappedAt() const { return m_mapped; }
    std::int64_t titledAt() const { return m_titled; }
    std::string title() const
    {
        const std::lock_guard lock(m_titleMutex);
        return m_title;
    }

    // A key with Control held, or alone; the time it was sent.
    std::int64_t key(KeySym symbol, bool control)
    {
        const KeyCode code = XKeysymToKeycode(m_sender, symbol);
        const KeyCode ctrl = XKeysymToKeycode(m_sender, XK_Control_L);
        if (control) {
            m_fakeKey(m_sender, ctrl, True, 0);
        }
        m_fakeKey(m_sender, code, True, 0);
        m_fakeKey(m_sender, code, False, 0);
        if (control) {
            m_fakeKey(m_sender, ctrl, False, 0);
        }
        XFlush(m_sender);
        return benchSteadyNanoseconds();
    }
    // The pointer to a point of the screen: without a window manager the
    // keys go to the window under it.
    void move(int x, int y)
    {
        m_fakeMotion(m_sender, -1, x, y, 0);
        XFlush(m_sender);
    }
    // A left click at a point of the screen; the time it was sent.
    std::int64_t click(int x, int y)
    {
        m_fakeMotion(m_sender, -1, x, y, 0);
        m_fakeButton(m_sender, 1, True, 0);
        m_fakeButton(m_sender, 1, False, 0);
        XFlush(m_sender);
        return benchSteadyNanoseconds();
    }

private:
    using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);

    void listen()
    {
        pollfd watch {ConnectionNumber(m_listener), POLLIN, 0};
        while (!m_stop) {
            if (m_titleAtom == None) {
                m_titleAtom = XInternAtom(m_listener, "_NET_WM_NAME", False);
            }
            if (const unsigned long wanted = m_wantedTitleWindow; wanted != m_titleWindow) {
                m_titleWindow = wanted;
                XSelectInput(m_listener, wanted, PropertyChangeMask);
                XFlush(m_listener);
                readTitle();
            }
            while (XPending(m_listener) > 0) {
                XEvent event;
                XNextEvent(m_listener, &event);
                const std::int64_t at = benchSteadyNanoseconds();
                if (event.type == MapNotify) {
                    m_mapped = at;
                } else if (event.type == PropertyNotify && event.xproperty.window == m_titleWindow
                    && event.xproperty.atom == m_titleAtom) {
                    readTitle();
                    // The first change since arm(): the title the step gave.
                    std::int64_t none = 0;
                    m_titled.compare_exchange_strong(none, at);
                }
            }
            poll(&watch, 1, 5);
        }
    }
    void readTitle()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_listener, m_titleWindow, m_titleAtom, 0, 1024, False, AnyPropertyType, &type, &format,
                &count, &left, &data)
                == Success
            && data) {
            const std::lock_guard lock(m_titleMutex);
            m_title.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) {
            XFree(data);
        }
    }

    void* m_library = nullptr;
    FakeKey m_fakeKey = nullptr;
    FakeButton m_fakeButton = nullptr;
    FakeMotion m_fakeMotion = nullptr;
    Display* m_sender = nullptr;
    Display* m_listener = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<unsigned long> m_wantedTitleWindow {0};
    unsigned long m_titleWindow = 0;
    Atom m_titleAtom = None;
    std::atomic<std::int64_t> m_mapped {0};
    std::atomic<std::int64_t> m_titled {0};
    mutable std::mutex m_titleMutex;
    std::string m_title;
};
