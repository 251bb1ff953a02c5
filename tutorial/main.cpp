// SPDX-License-Identifier: MIT
// CofferTutorial: one window that shows the Coffer library at work on one container.
#include <QApplication>
#include <QScreen>
#include <QStyle>

#include "Unit1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("CofferTutorial"));
  TForm1 form;
  // Centred on the screen it opens on: the window has no owner.
  form.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(),
                                       form.screen()->availableGeometry()));
  form.show();
  return app.exec();
}
