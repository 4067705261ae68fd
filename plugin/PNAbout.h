#pragma once

// The plug-in's about window: its name, description and legal notice.

#include <memory>

class QDialog;
class QWidget;

std::unique_ptr<QDialog> CreatePluginAboutDialog(QWidget* parent = nullptr);

// Shows the window modally. Where nobody can answer it (no widget application,
// or the offscreen platform) it is shown and closed at once.
void ShowPluginAbout();
