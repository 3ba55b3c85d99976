#include "screens/export_screen.h"

ExportScreen::ExportScreen(QWidget* parent) : QWidget(parent) {}
