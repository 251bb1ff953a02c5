// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

using namespace coffer;

namespace {

// Caption of the message boxes: the program's name.
const char* const kProgramName = "CofferTutorial";

QString ToQ(const String& text) { return QString::fromStdU16String(text); }
String FromQ(const QString& text) { return text.toStdU16String(); }

// The user's locale as numbers are shown and read: no thousands separators.
QLocale NumberLocale() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return locale;
}

QString FloatText(double value) { return NumberLocale().toString(value, 'g', 15); }

QString DateTimeText(const QDateTime& dateTime) {
  return QLocale().toString(dateTime, QLocale::ShortFormat);
}

QString DateTimeText(TDateTime value) {
  int year, month, day, hour, minute, second, millisecond;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
  return DateTimeText(QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond)));
}

// 100-nanosecond intervals since 1601-01-01 UTC, shown in local time.
QString FileTimeText(uint64_t fileTime) {
  const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
  return DateTimeText(epoch.addMSecs(static_cast<qint64>(fileTime / 10000)).toLocalTime());
}

// The language code: its non-zero bytes, each the character of that code.
QString LanguageText(const TLanguageID& language) {
  QString text;
  for (uint8_t byte : language)
    if (byte != 0) text += QChar(byte);
  return text;
}

QString SizeText(TCofferFrame& frame) {
  const int64_t size = frame.Stream ? frame.Stream->GetSize() : 0;
  return QString::number(size) + QStringLiteral(" bytes");
}

// The "Content" column of the frame at Index of List.
QString ContentText(TCofferFramesBase& List, int64_t Index) {
  TCofferFrame& frame = *List.Frame(Index);
  String description, owner;
  TLanguageID language{};
  switch (frame.FrameType) {
    case cfftUnknown:
      return {};
    case cfftText:
      return ToQ(List.GetText(Index));
    case cfftTextWithDescription: {
      const String text = List.GetTextInformation(Index, description);
      return ToQ(description) + ": " + ToQ(text);
    }
    case cfftTextWithDescriptionAndLangugageID: {
      const String text = List.GetTextInformationLan(Index, language, description);
      return LanguageText(language) + ": " + ToQ(description) + ": " + ToQ(text);
    }
    case cfftTextUFID: {
      const String identifier = List.GetUFID(Index, owner);
      return ToQ(owner) + ": " + ToQ(identifier);
    }
    case cfftURL:
      return ToQ(List.GetURL(Index));
    case cfftUserDefinedURL: {
      const String url = List.GetUserDefinedURLLink(Index, description);
      return ToQ(description) + ": " + ToQ(url);
    }
    case cfftInteger:
      return QString::number(List.GetInteger(Index));
    case cfftFloat:
      return FloatText(List.GetFloat(Index));
    case cfftDateTime:
      return DateTimeText(List.GetDateTime(Index));
    case cfftInteger8:
      return QString::number(List.GetInteger8(Index));
    case cfftIntegerU8:
      return QString::number(List.GetIntegerU8(Index));
    case cfftInteger16:
      return QString::number(List.GetInteger16(Index));
    case cfftIntegerU16:
      return QString::number(List.GetIntegerU16(Index));
    case cfftInteger32:
      return QString::number(List.GetInteger32(Index));
    case cfftIntegerU32:
      return QString::number(List.GetIntegerU32(Index));
    case cfftInteger64:
      return QString::number(List.GetInteger64(Index));
    case cfftIntegerU64:
      return QString::number(List.GetIntegerU64(Index));
    case cfftGUID:
      return ToQ(GUIDToString(List.GetGUID(Index)));
    case cfftFileTime: {
      uint32_t low = 0, high = 0;
      if (!List.GetFileTime(Index, low, high)) return {};
      return FileTimeText(static_cast<uint64_t>(high) << 32 | low);
    }
    default:  // the binary kinds and every custom type
      return SizeText(frame);
  }
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

QSpinBox* NewSpin(QWidget* parent, const char* name, int minimum, int maximum, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  return spin;
}

QGroupBox* NewGroup(QWidget* parent, const char* name, const QString& caption) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(QString::fromLatin1(name));
  return group;
}

QFileDialog* NewDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog->setWindowModality(Qt::ApplicationModal);
  return dialog;
}

// A group's grid: each row is a label with its field, the button row ends at the right.
void AddRow(QGridLayout* grid, int row, QLabel* label, QWidget* field, QWidget* extra = nullptr) {
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
  if (extra) grid->addWidget(extra, row, 2);
}

void AddButtons(QGridLayout* grid, int row, std::initializer_list<QPushButton*> buttons) {
  auto* line = new QHBoxLayout;
  line->addStretch(1);
  for (QPushButton* button : buttons) line->addWidget(button);
  grid->addLayout(line, row, 0, 1, 3);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), FRandom(std::random_device{}()) {
  BuildControls();
  ConnectHandlers();
  FormCreate();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate() { FCoffer = std::make_unique<TCoffer>(u"EXMP"); }

void TForm1::FormDestroy() {
  // The controls are deleted after this, by the QWidget destructor: silence the list so that
  // no selection handler runs against a container that is gone.
  ListViewFrames->blockSignals(true);
  FCoffer.reset();
}

void TForm1::BuildControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Coffer Library Tutorial"));
  QFont windowFont(QStringLiteral("Tahoma"));
  windowFont.setPixelSize(11);
  windowFont.setBold(true);
  setFont(windowFont);

  GroupBoxOptions = NewGroup(this, "GroupBoxOptions", QStringLiteral(" Options: "));
  Label1 = NewLabel(GroupBoxOptions, "Label1", QStringLiteral("File name:"));
  EditFileName =
      NewEdit(GroupBoxOptions, "EditFileName", QStringLiteral("Coffer Sub-frames Test.cofr"));
  ButtonStorageFileSelect =
      NewButton(GroupBoxOptions, "ButtonStorageFileSelect", QStringLiteral("..."));
  Label10 = NewLabel(GroupBoxOptions, "Label10", QStringLiteral("Stream ID:"));
  LabelStreamID = NewLabel(GroupBoxOptions, "LabelStreamID", QStringLiteral("unknown"));
  Label14 = NewLabel(GroupBoxOptions, "Label14", QStringLiteral("Major version:"));
  LabelMajorVersion = NewLabel(GroupBoxOptions, "LabelMajorVersion", QStringLiteral("unknown"));
  Label16 = NewLabel(GroupBoxOptions, "Label16", QStringLiteral("Minor version:"));
  LabelMinorVersion = NewLabel(GroupBoxOptions, "LabelMinorVersion", QStringLiteral("unknown"));
  Label22 = NewLabel(GroupBoxOptions, "Label22", QStringLiteral("CRC:"));
  LabelCRCStatus = NewLabel(GroupBoxOptions, "LabelCRCStatus", QStringLiteral("unknown"));
  Label20 = NewLabel(GroupBoxOptions, "Label20", QStringLiteral("Grouping context:"));
  SpinEditGroupingContext = NewSpin(GroupBoxOptions, "SpinEditGroupingContext", 0, 10000000, 0);
  ButtonOpen = NewButton(GroupBoxOptions, "ButtonOpen", QStringLiteral("Open"));
  ButtonLoad = NewButton(GroupBoxOptions, "ButtonLoad", QStringLiteral("Load"));
  ButtonSave = NewButton(GroupBoxOptions, "ButtonSave", QStringLiteral("Save"));

  GroupBoxText = NewGroup(GroupBoxOptions, "GroupBoxText", QStringLiteral(" Text: "));
  Label2 = NewLabel(GroupBoxText, "Label2", QStringLiteral("ID:"));
  EditMyTextID = NewEdit(GroupBoxText, "EditMyTextID");
  Label8 = NewLabel(GroupBoxText, "Label8", QStringLiteral("Text:"));
  EditMyText = NewEdit(GroupBoxText, "EditMyText");
  Button4 = NewButton(GroupBoxText, "Button4", QStringLiteral("Add"));

  GroupBoxInteger = NewGroup(GroupBoxOptions, "GroupBoxInteger", QStringLiteral(" Integer: "));
  Label9 = NewLabel(GroupBoxInteger, "Label9", QStringLiteral("ID:"));
  EditMyIntegerID = NewEdit(GroupBoxInteger, "EditMyIntegerID");
  Label3 = NewLabel(GroupBoxInteger, "Label3", QStringLiteral("Integer:"));
  SpinEditMyInteger = NewSpin(GroupBoxInteger, "SpinEditMyInteger", INT_MIN, INT_MAX, 0);
  Button6 = NewButton(GroupBoxInteger, "Button6", QStringLiteral("Add"));

  GroupBoxFloat = NewGroup(GroupBoxOptions, "GroupBoxFloat", QStringLiteral(" Float: "));
  Label11 = NewLabel(GroupBoxFloat, "Label11", QStringLiteral("ID:"));
  EditMyFloatID = NewEdit(GroupBoxFloat, "EditMyFloatID");
  Label4 = NewLabel(GroupBoxFloat, "Label4", QStringLiteral("Float:"));
  EditMyFloat = NewEdit(GroupBoxFloat, "EditMyFloat");
  Button5 = NewButton(GroupBoxFloat, "Button5", QStringLiteral("Add"));

  GroupBoxGEOB = NewGroup(GroupBoxOptions, "GroupBoxGEOB", QStringLiteral(" GEOB: "));
  Label21 = NewLabel(GroupBoxGEOB, "Label21", QStringLiteral("ID:"));
  EditMyGEOBID = NewEdit(GroupBoxGEOB, "EditMyGEOBID");
  Label5 = NewLabel(GroupBoxGEOB, "Label5", QStringLiteral("File name:"));
  EditMyGEOB = NewEdit(GroupBoxGEOB, "EditMyGEOB");
  ButtonGEOBFileSelect = NewButton(GroupBoxGEOB, "ButtonGEOBFileSelect", QStringLiteral("..."));
  Label6 = NewLabel(GroupBoxGEOB, "Label6", QStringLiteral("MIME type:"));
  EditGEOBMIMEType = NewEdit(GroupBoxGEOB, "EditGEOBMIMEType");
  Label7 = NewLabel(GroupBoxGEOB, "Label7", QStringLiteral("Description:"));
  EditMyGEOBDescription = NewEdit(GroupBoxGEOB, "EditMyGEOBDescription");
  Button7 = NewButton(GroupBoxGEOB, "Button7", QStringLiteral("Add"));

  GroupBoxStream = NewGroup(GroupBoxOptions, "GroupBoxStream", QStringLiteral(" TStream: "));
  Label17 = NewLabel(GroupBoxStream, "Label17", QStringLiteral("ID:"));
  EditMyStreamID = NewEdit(GroupBoxStream, "EditMyStreamID");
  Label18 = NewLabel(GroupBoxStream, "Label18", QStringLiteral("Size:"));
  SpinEditMyStreamSize = NewSpin(GroupBoxStream, "SpinEditMyStreamSize", 0, INT_MAX, 1024);
  Label19 = NewLabel(GroupBoxStream, "Label19", QStringLiteral("bytes"));
  Button9 = NewButton(GroupBoxStream, "Button9", QStringLiteral("Add"));
  ButtonBinaryFrameSaveAs =
      NewButton(GroupBoxStream, "ButtonBinaryFrameSaveAs", QStringLiteral("Save as..."));
  ButtonBinaryFrameSaveAs->setEnabled(false);

  GroupBoxURL = NewGroup(GroupBoxOptions, "GroupBoxURL", QStringLiteral(" URL: "));
  Label13 = NewLabel(GroupBoxURL, "Label13", QStringLiteral("ID:"));
  EditMyURLID = NewEdit(GroupBoxURL, "EditMyURLID");
  Label12 = NewLabel(GroupBoxURL, "Label12", QStringLiteral("URL:"));
  EditMyURL = NewEdit(GroupBoxURL, "EditMyURL");
  Label15 = NewLabel(GroupBoxURL, "Label15", QStringLiteral("Description:"));
  EditMyURLDescription = NewEdit(GroupBoxURL, "EditMyURLDescription");
  Button8 = NewButton(GroupBoxURL, "Button8", QStringLiteral("Add"));

  GroupBoxFrames = NewGroup(GroupBoxOptions, "GroupBoxFrames", QStringLiteral(" List of frames: "));
  ListViewFrames = new QTreeWidget(GroupBoxFrames);
  ListViewFrames->setObjectName(QStringLiteral("ListViewFrames"));
  ListViewFrames->setColumnCount(5);
  ListViewFrames->setHeaderLabels({QStringLiteral("Index"), QStringLiteral("Group"),
                                   QStringLiteral("Frame name"), QStringLiteral("Type"),
                                   QStringLiteral("Content")});
  ListViewFrames->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  ListViewFrames->setRootIsDecorated(false);
  ListViewFrames->setItemsExpandable(false);
  ListViewFrames->setUniformRowHeights(true);
  ListViewFrames->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFrames->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewFrames->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewFrames->setAllColumnsShowFocus(true);
  ListViewFrames->header()->setStretchLastSection(true);
  ListViewFrames->header()->setSectionsMovable(false);
  ListViewFrames->setColumnWidth(2, 250);
  ListViewFrames->setColumnWidth(3, 220);

  ButtonExit = NewButton(this, "ButtonExit", QStringLiteral("Exit"));

  OpenDialog1 = NewDialog(this, "OpenDialog1", QFileDialog::AcceptOpen);
  SaveDialog1 = NewDialog(this, "SaveDialog1", QFileDialog::AcceptSave);

  // Labels, edit fields, spin edits and the list are regular; buttons and captions bold.
  QFont regular = windowFont;
  regular.setBold(false);
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QSpinBox*>(w) ||
        w == ListViewFrames)
      w->setFont(regular);
  }

  // ---- Layout -------------------------------------------------------------------------
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(Label1);
  fileRow->addWidget(EditFileName, 1);
  fileRow->addWidget(ButtonStorageFileSelect);

  auto* statusRow = new QHBoxLayout;
  const std::pair<QLabel*, QLabel*> status[] = {{Label10, LabelStreamID},
                                                {Label14, LabelMajorVersion},
                                                {Label16, LabelMinorVersion},
                                                {Label22, LabelCRCStatus}};
  for (const auto& [caption, value] : status) {
    statusRow->addWidget(caption);
    statusRow->addWidget(value);
    statusRow->addSpacing(16);
  }
  statusRow->addStretch(1);
  statusRow->addWidget(Label20);
  statusRow->addWidget(SpinEditGroupingContext);
  statusRow->addWidget(ButtonOpen);
  statusRow->addWidget(ButtonLoad);
  statusRow->addWidget(ButtonSave);

  auto* textGrid = new QGridLayout(GroupBoxText);
  AddRow(textGrid, 0, Label2, EditMyTextID);
  AddRow(textGrid, 1, Label8, EditMyText);
  AddButtons(textGrid, 2, {Button4});

  auto* integerGrid = new QGridLayout(GroupBoxInteger);
  AddRow(integerGrid, 0, Label9, EditMyIntegerID);
  AddRow(integerGrid, 1, Label3, SpinEditMyInteger);
  AddButtons(integerGrid, 2, {Button6});

  auto* floatGrid = new QGridLayout(GroupBoxFloat);
  AddRow(floatGrid, 0, Label11, EditMyFloatID);
  AddRow(floatGrid, 1, Label4, EditMyFloat);
  AddButtons(floatGrid, 2, {Button5});

  auto* geobGrid = new QGridLayout(GroupBoxGEOB);
  AddRow(geobGrid, 0, Label21, EditMyGEOBID);
  AddRow(geobGrid, 1, Label5, EditMyGEOB, ButtonGEOBFileSelect);
  AddRow(geobGrid, 2, Label6, EditGEOBMIMEType);
  AddRow(geobGrid, 3, Label7, EditMyGEOBDescription);
  AddButtons(geobGrid, 4, {Button7});

  auto* streamGrid = new QGridLayout(GroupBoxStream);
  AddRow(streamGrid, 0, Label17, EditMyStreamID);
  AddRow(streamGrid, 1, Label18, SpinEditMyStreamSize, Label19);
  AddButtons(streamGrid, 2, {Button9, ButtonBinaryFrameSaveAs});
  streamGrid->setRowStretch(3, 1);

  auto* urlGrid = new QGridLayout(GroupBoxURL);
  AddRow(urlGrid, 0, Label13, EditMyURLID);
  AddRow(urlGrid, 1, Label12, EditMyURL);
  AddRow(urlGrid, 2, Label15, EditMyURLDescription);
  AddButtons(urlGrid, 3, {Button8});
  urlGrid->setRowStretch(4, 1);

  auto* addRow1 = new QHBoxLayout;
  addRow1->addWidget(GroupBoxText, 1);
  addRow1->addWidget(GroupBoxInteger, 1);
  addRow1->addWidget(GroupBoxFloat, 1);
  auto* addRow2 = new QHBoxLayout;
  addRow2->addWidget(GroupBoxGEOB, 1);
  addRow2->addWidget(GroupBoxStream, 1);
  addRow2->addWidget(GroupBoxURL, 1);

  auto* framesLayout = new QVBoxLayout(GroupBoxFrames);
  framesLayout->addWidget(ListViewFrames);

  auto* options = new QVBoxLayout(GroupBoxOptions);
  options->addLayout(fileRow);
  options->addLayout(statusRow);
  options->addLayout(addRow1);
  options->addLayout(addRow2);
  options->addWidget(GroupBoxFrames, 1);

  auto* exitRow = new QHBoxLayout;
  exitRow->addStretch(1);
  exitRow->addWidget(ButtonExit);

  auto* window = new QVBoxLayout(this);
  window->addWidget(GroupBoxOptions, 1);
  window->addLayout(exitRow);

  resize(1142, 662);
}

void TForm1::ConnectHandlers() {
  connect(ButtonStorageFileSelect, &QPushButton::clicked, this,
          &TForm1::ButtonStorageFileSelectClick);
  connect(ButtonGEOBFileSelect, &QPushButton::clicked, this, &TForm1::ButtonGEOBFileSelectClick);
  connect(ButtonOpen, &QPushButton::clicked, this, &TForm1::ButtonOpenClick);
  connect(ButtonLoad, &QPushButton::clicked, this, &TForm1::ButtonLoadClick);
  connect(ButtonSave, &QPushButton::clicked, this, &TForm1::ButtonSaveClick);
  connect(SpinEditGroupingContext, &QSpinBox::valueChanged, this,
          &TForm1::SpinEditGroupingContextChange);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(ButtonBinaryFrameSaveAs, &QPushButton::clicked, this,
          &TForm1::ButtonBinaryFrameSaveAsClick);
  connect(ListViewFrames, &QTreeWidget::itemSelectionChanged, this,
          &TForm1::ListViewFramesSelectItem);
  connect(ButtonExit, &QPushButton::clicked, this, &TForm1::ButtonExitClick);
}

// Qt lets no exception pass through its event loop: every handler catches what the library
// raises and shows it, and the window stays usable.
template <typename Body>
void TForm1::Guarded(Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    ShowError(QStringLiteral("Out of memory."));
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowError(QStringLiteral("Unknown error."));
  }
}

void TForm1::ShowError(const QString& message) {
  QMessageBox::critical(this, QString::fromLatin1(kProgramName), message);
}

void TForm1::DisplayParameters() {
  QString id;
  for (uint8_t byte : FCoffer->ID) id += QChar(byte);
  LabelStreamID->setText(id);
  LabelMajorVersion->setText(QString::number(FCoffer->MajorVersion));
  LabelMinorVersion->setText(QString::number(FCoffer->MinorVersion));
  if (!FCoffer->CRC.CRCPresent()) {
    LabelCRCStatus->setText(QStringLiteral("no stream CRC present in file"));
    return;
  }
  switch (FCoffer->CRC.CRCStatus()) {
    case cfcrcsValid:
      LabelCRCStatus->setText(QStringLiteral("valid"));
      break;
    case cfcrcsInvalid:
      LabelCRCStatus->setText(QStringLiteral("invalid"));
      break;
    default:
      LabelCRCStatus->setText(QStringLiteral("unknown"));
      break;
  }
}

void TForm1::ListFrames() {
  ListViewFrames->setUpdatesEnabled(false);
  ListViewFrames->clear();
  QList<QTreeWidgetItem*> rows;
  // Rows are built before they are shown, so a frame whose payload cannot be read (an
  // opened container whose file went away) leaves the list empty rather than half-filled.
  try {
    const int64_t count = FCoffer->FrameCount();
    for (int64_t i = 0; i < count; ++i) {
      TCofferFrame& frame = *FCoffer->Frame(i);
      auto* row = new QTreeWidgetItem;
      rows.append(row);
      row->setText(0, QString::number(i));
      row->setText(1, QString::number(frame.GroupIdentifier()));
      row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      row->setText(2, ToQ(frame.ID));
      row->setText(3, QString::fromLatin1(FrameTypeName(frame.FrameType)));
      row->setText(4, ContentText(*FCoffer, i));
    }
  } catch (...) {
    qDeleteAll(rows);
    ListViewFrames->setUpdatesEnabled(true);
    throw;
  }
  ListViewFrames->addTopLevelItems(rows);
  ListViewFrames->setUpdatesEnabled(true);
}

int TForm1::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ListViewFrames->selectedItems();
  if (selected.isEmpty()) return -1;
  return ListViewFrames->indexOfTopLevelItem(selected.first());
}

void TForm1::SelectFileInto(QLineEdit* Edit, const QString& nameFilter) {
  OpenDialog1->setNameFilter(nameFilter);
  const QFileInfo preset(Edit->text());
  if (!Edit->text().isEmpty()) {
    OpenDialog1->setDirectory(preset.absoluteDir());
    OpenDialog1->selectFile(preset.fileName());
  }
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (!chosen.isEmpty()) Edit->setText(QDir::toNativeSeparators(chosen.first()));
}

void TForm1::ButtonStorageFileSelectClick() {
  Guarded([&] {
    SelectFileInto(EditFileName, QStringLiteral("Coffer files (*.cofr);;All files (*)"));
  });
}

void TForm1::ButtonGEOBFileSelectClick() {
  Guarded([&] { SelectFileInto(EditMyGEOB, QStringLiteral("All files (*)")); });
}

void TForm1::ReadContainer(bool Open) {
  ListViewFrames->clear();
  FCoffer->CRC.CRCStatusScan = cfcrcssValidate;
  const String fileName = FromQ(EditFileName->text());
  const int result =
      Open ? FCoffer->OpenFile(fileName, true, 0) : FCoffer->LoadFromFile(fileName, true);
  if (result != cfrSuccess) throw Exception(ToUtf8(ResultCodeToText(result)));
  DisplayParameters();
  ListFrames();
}

void TForm1::ButtonLoadClick() {
  Guarded([&] { ReadContainer(false); });
}

void TForm1::ButtonOpenClick() {
  Guarded([&] { ReadContainer(true); });
}

void TForm1::ButtonSaveClick() {
  Guarded([&] {
    FCoffer->CRC.WriteCRC = true;
    const int result = FCoffer->SaveToFile(FromQ(EditFileName->text()), true, true);
    if (result != cfrSuccess) throw Exception(ToUtf8(ResultCodeToText(result)));
  });
}

void TForm1::SpinEditGroupingContextChange() {
  Guarded([&] { FCoffer->SetGroupingContext(SpinEditGroupingContext->value()); });
}

namespace {

const char* const kBadFrameName =
    "A frame name must not be empty nor contain a NUL character or a CR LF pair.";

// The name typed for a name-keyed setter: a path of frame names. The library would make a
// frame without a name of an empty step, and such a frame cannot be saved.
String FramePath(const QLineEdit* edit) {
  String path = FromQ(edit->text());
  if (!IsValidFramePath(path)) throw Exception(kBadFrameName);
  return path;
}

// A setter answers nullptr when the payload could not be written.
TCofferFrame* Checked(TCofferFrame* frame) {
  if (frame == nullptr) throw Exception("The frame could not be written.");
  return frame;
}

}  // namespace

void TForm1::Button4Click() {
  Guarded([&] {
    TCofferFrame* frame =
        Checked(FCoffer->SetText(FramePath(EditMyTextID), FromQ(EditMyText->text())));
    frame->CRCWrite = true;
    ListFrames();
  });
}

void TForm1::Button6Click() {
  Guarded([&] {
    Checked(FCoffer->SetInteger32(FramePath(EditMyIntegerID),
                                  static_cast<int32_t>(SpinEditMyInteger->value())));
    ListFrames();
  });
}

void TForm1::Button5Click() {
  Guarded([&] {
    bool ok = false;
    const QString typed = EditMyFloat->text().trimmed();
    const double value = NumberLocale().toDouble(typed, &ok);
    // Storing a stand-in such as 0 would keep a value the user never typed.
    if (!ok) throw Exception("\"" + typed.toStdString() + "\" is not a number.");
    // A finite number beyond the range of a 32-bit float cannot be stored as one.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
      throw Exception("The number is too large for a 32-bit float.");
    Checked(FCoffer->SetFloat32(FramePath(EditMyFloatID), static_cast<float>(value)));
    ListFrames();
  });
}

void TForm1::Button7Click() {
  Guarded([&] {
    const String fileName = FromQ(EditMyGEOB->text());
    if (fileName.empty() || !FileExists(fileName)) return;
    Checked(FCoffer->SetGEOBFromFile(FramePath(EditMyGEOBID), FromQ(EditGEOBMIMEType->text()),
                                     ExtractFileName(fileName),
                                     FromQ(EditMyGEOBDescription->text()), fileName));
    ListFrames();
  });
}

void TForm1::Button8Click() {
  Guarded([&] {
    Checked(FCoffer->SetUserDefinedURLLink(FramePath(EditMyURLID), FromQ(EditMyURL->text()),
                                           FromQ(EditMyURLDescription->text())));
    ListFrames();
  });
}

void TForm1::Button9Click() {
  Guarded([&] {
    // The bytes are made before the frame, so a size that cannot be had adds nothing.
    TBytes bytes(static_cast<size_t>(SpinEditMyStreamSize->value()));
    std::uniform_int_distribution<int> byteValue(0, 254);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byteValue(FRandom));
    const String name = FromQ(EditMyStreamID->text());
    // A path is refused by AddFrame itself, with the library's message.
    if (!IsValidFrameID(name)) throw Exception(kBadFrameName);
    TCofferFrame* frame = FCoffer->AddFrame(name);
    if (frame->SetBytes(bytes) == nullptr) {
      frame->Delete();
      throw Exception("The frame could not be written.");
    }
    frame->FrameType = cfftBinary;
    frame->Stream->SetPosition(0);
    ListFrames();
  });
}

void TForm1::ListViewFramesSelectItem() {
  Guarded([&] {
    ButtonBinaryFrameSaveAs->setEnabled(false);
    const int row = SelectedRow();
    if (row < 0 || row >= FCoffer->FrameCount()) return;
    TCofferFrame& frame = *FCoffer->Frame(row);
    const QString name = ToQ(frame.ID);
    String first, second;
    switch (frame.FrameType) {
      case cfftText:
        EditMyTextID->setText(name);
        EditMyText->setText(ToQ(FCoffer->GetText(row)));
        break;
      case cfftUserDefinedURL: {
        const String url = FCoffer->GetUserDefinedURLLink(row, first);
        EditMyURLID->setText(name);
        EditMyURL->setText(ToQ(url));
        EditMyURLDescription->setText(ToQ(first));
        break;
      }
      case cfftInteger:
      case cfftInteger8:
      case cfftInteger16:
      case cfftInteger32:
      case cfftInteger64:
      case cfftIntegerU8:
      case cfftIntegerU16:
      case cfftIntegerU32:
      case cfftIntegerU64: {
        // The Integer group shows every integer kind (its own button writes 32-bit frames),
        // but not a value the spin edit cannot hold: that would show a different number.
        const bool isUnsigned =
            frame.FrameType == cfftIntegerU8 || frame.FrameType == cfftIntegerU16 ||
            frame.FrameType == cfftIntegerU32 || frame.FrameType == cfftIntegerU64;
        const uint64_t unsignedValue = isUnsigned ? FCoffer->GetIntegerU(row) : 0;
        if (isUnsigned && unsignedValue > static_cast<uint64_t>(INT_MAX)) break;
        const int64_t value =
            isUnsigned ? static_cast<int64_t>(unsignedValue) : FCoffer->GetInteger(row);
        if (value < INT_MIN || value > INT_MAX) break;
        EditMyIntegerID->setText(name);
        SpinEditMyInteger->setValue(static_cast<int>(value));
        break;
      }
      case cfftFloat:
        EditMyFloatID->setText(name);
        EditMyFloat->setText(FloatText(FCoffer->GetFloat(row)));
        break;
      case cfftBinaryGEOB: {
        String fileName;
        FCoffer->GetGEOBStream(row, first, fileName, second);
        EditMyGEOBID->setText(name);
        EditMyGEOB->setText(ToQ(fileName));
        EditGEOBMIMEType->setText(ToQ(first));
        EditMyGEOBDescription->setText(ToQ(second));
        break;
      }
      case cfftBinary: {
        ButtonBinaryFrameSaveAs->setEnabled(true);
        EditMyStreamID->setText(name);
        const int64_t size = frame.Stream ? frame.Stream->GetSize() : 0;
        if (size <= SpinEditMyStreamSize->maximum())
          SpinEditMyStreamSize->setValue(static_cast<int>(size));
        break;
      }
      default:
        break;
    }
  });
}

void TForm1::ButtonBinaryFrameSaveAsClick() {
  Guarded([&] {
    SaveDialog1->setNameFilter(QStringLiteral("All files (*)"));
    if (SaveDialog1->exec() != QDialog::Accepted) return;
    const QStringList chosen = SaveDialog1->selectedFiles();
    const int row = SelectedRow();
    if (chosen.isEmpty() || row < 0 || row >= FCoffer->FrameCount()) return;
    const String target = FromQ(chosen.first());
    // An opened container reads its payloads from its file: writing over that file would
    // destroy the very bytes being copied.
    if (FCoffer->OpenMode() && SameFile(target, FCoffer->SourceFileName()))
      throw Exception("The frame cannot be saved over the container file it is read from.");
    TCofferFrame& frame = *FCoffer->Frame(row);
    if (frame.Stream)
      frame.Stream->SaveToFile(target);
    else
      TFileStream empty(target, fmCreate);
  });
}

void TForm1::ButtonExitClick() { close(); }
