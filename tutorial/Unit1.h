// SPDX-License-Identifier: MIT
// The tutorial's main window: one container, the controls that load, open and save it, the
// list of its top-level frames and the groups that add frames of the common kinds.
#pragma once

#include <QWidget>
#include <memory>
#include <random>

#include "coffer/Coffer.h"

class QFileDialog;
class QLineEdit;

namespace Ui {
class Form1;
}

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The container the window shows; it lives as long as the window.
  coffer::TCoffer& Coffer() { return *FCoffer; }

  // Fills the status labels from the container's header.
  void DisplayParameters();
  // Shows one row per top-level frame of the container.
  void ListFrames();

  // The controls come from the form (Unit1.ui), each named there as its object name; the
  // file dialogs are made here.
  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;

 public slots:
  void ButtonStorageFileSelectClick();
  void ButtonGEOBFileSelectClick();
  void ButtonLoadClick();
  void ButtonOpenClick();
  void ButtonSaveClick();
  void SpinEditGroupingContextChange();
  void Button4Click();
  void Button6Click();
  void Button5Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  void ListViewFramesSelectItem();
  void ButtonBinaryFrameSaveAsClick();
  void ButtonExitClick();

 private:
  void FormCreate();
  void FormDestroy();
  void BuildControls();
  void ConnectHandlers();
  // Runs a handler's body; an error it raises is shown in a message box and goes no further.
  template <typename Body>
  void Guarded(Body&& body);
  void ShowError(const QString& message);
  // Lets the open dialog pick an existing file, starting from the text of Edit.
  void SelectFileInto(QLineEdit* Edit, const QString& nameFilter);
  // Loads (Open false) or opens the file named in EditFileName and shows what it holds.
  void ReadContainer(bool Open);
  // The row selected in the list, -1 when none.
  int SelectedRow() const;

  std::unique_ptr<Ui::Form1> FUi;
  std::unique_ptr<coffer::TCoffer> FCoffer;
  std::mt19937 FRandom;  // the bytes of new stream frames
};
