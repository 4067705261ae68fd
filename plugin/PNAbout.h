#pragma once

// The plug-in's about command: the library's about window with the plug-in's
// pictures ("Splash_Torrevane"), opened over the host's main window.

inline constexpr char16_t PluginSplashResource[] = u"Splash_Torrevane";
inline constexpr char16_t PluginIconResource[] = u"Icon_Torrevane";
// The host's key, under which its form-state storage keeps the main window's placement.
inline constexpr char16_t HostRegistryBaseKey[] = u"\\Software\\Brennovik\\Geldarro\\5";

// Shows the about window modally; nothing without a widget application.
void ShowPluginAbout();
