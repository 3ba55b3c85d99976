#pragma once

#include <QIcon>

// The icon the window system shows for the window, from the pixels drawn at build time.
QIcon windowIcon();
