// The drawing-viewer library stand-in. The library only asks whether the
// viewer can be loaded, to offer the drawing file type; nothing of it is
// called, so it exports no more than its version.

#define DRAWVIEWER_EXPORT extern "C" __attribute__((visibility("default")))

// Major version in the high word, minor in the low.
DRAWVIEWER_EXPORT unsigned int VelkaDrawViewerVersion()
{
    return 0x00070000u;
}
