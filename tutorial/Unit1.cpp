// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "ui_Unit1.h"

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
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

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

QDateTime ToQ(const TCalendarDateTime& value, Qt::TimeSpec zone) {
  return QDateTime(QDate(value.Year, value.Month, value.Day),
                   QTime(value.Hour, value.Minute, value.Second, value.Millisecond), zone);
}

// The most UTF-16 code units of each string the list shows: a longer one ends in "...".
constexpr int64_t kPreviewLength = 256;

QString ExcerptText(const TTextExcerpt& excerpt) {
  return ToQ(excerpt.Head) + (excerpt.Whole() ? QString() : QStringLiteral("..."));
}

// The "Content" column of a frame.
QString ContentText(TCofferFrame& frame) {
  return std::visit(
      TValueCases{
          [](std::monostate) { return QString(); },
          [](const TFrameText& text) {
            // The parts in the order stored, as "description: text".
            QStringList parts;
            for (const TTextPart& part : text.Parts) parts << ExcerptText(part.Value);
            return parts.join(QStringLiteral(": "));
          },
          [](float value) { return FloatText(value); },
          [](double value) { return FloatText(value); },
          [](const TCalendarDateTime& value) { return DateTimeText(ToQ(value, Qt::LocalTime)); },
          // File times are UTC; they are shown in local time.
          [](const TFileTimeValue& value) {
            return DateTimeText(ToQ(CalendarFromFileTime(value), Qt::UTC).toLocalTime());
          },
          [](const TGUID& value) { return ToQ(GUIDToString(value)); },
          [&frame](const auto& value) {
            if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) {
              return QString::number(value);
            } else {  // bytes, embedded files, sealed payloads and custom kinds
              return QString::number(frame.StoredSize()) + QStringLiteral(" bytes");
            }
          }},
      ReadFrameValue(frame, kPreviewLength));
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

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::Form1>()), FRandom(std::random_device{}()) {
  BuildControls();
  ConnectHandlers();
  FormCreate();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate() { FCoffer = std::make_unique<TCoffer>(u"EXMP"); }

void TForm1::FormDestroy() {
  // The controls are deleted after this, by the QWidget destructor: silence the list so that
  // no selection handler runs against a container that is gone.
  FUi->ListViewFrames->blockSignals(true);
  FCoffer.reset();
}

void TForm1::BuildControls() {
  FUi->setupUi(this);
  QFont windowFont(QStringLiteral("Tahoma"));
  windowFont.setPixelSize(11);
  windowFont.setBold(true);
  setFont(windowFont);
  // Labels, edit fields, spin edits and the list are regular; buttons and captions bold.
  QFont regular = windowFont;
  regular.setBold(false);
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QSpinBox*>(w) ||
        w == FUi->ListViewFrames)
      w->setFont(regular);
  }
  // What the form cannot say: the list's fixed columns and their widths.
  FUi->ListViewFrames->header()->setSectionsMovable(false);
  FUi->ListViewFrames->setColumnWidth(2, 250);
  FUi->ListViewFrames->setColumnWidth(3, 220);

  OpenDialog1 = NewDialog(this, "OpenDialog1", QFileDialog::AcceptOpen);
  SaveDialog1 = NewDialog(this, "SaveDialog1", QFileDialog::AcceptSave);
}

void TForm1::ConnectHandlers() {
  connect(FUi->ButtonStorageFileSelect, &QPushButton::clicked, this,
          &TForm1::ButtonStorageFileSelectClick);
  connect(FUi->ButtonGEOBFileSelect, &QPushButton::clicked, this,
          &TForm1::ButtonGEOBFileSelectClick);
  connect(FUi->ButtonOpen, &QPushButton::clicked, this, &TForm1::ButtonOpenClick);
  connect(FUi->ButtonLoad, &QPushButton::clicked, this, &TForm1::ButtonLoadClick);
  connect(FUi->ButtonSave, &QPushButton::clicked, this, &TForm1::ButtonSaveClick);
  connect(FUi->SpinEditGroupingContext, &QSpinBox::valueChanged, this,
          &TForm1::SpinEditGroupingContextChange);
  connect(FUi->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(FUi->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(FUi->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(FUi->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(FUi->Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(FUi->Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
  connect(FUi->ButtonBinaryFrameSaveAs, &QPushButton::clicked, this,
          &TForm1::ButtonBinaryFrameSaveAsClick);
  connect(FUi->ListViewFrames, &QTreeWidget::itemSelectionChanged, this,
          &TForm1::ListViewFramesSelectItem);
  connect(FUi->ButtonExit, &QPushButton::clicked, this, &TForm1::ButtonExitClick);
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
  FUi->LabelStreamID->setText(id);
  FUi->LabelMajorVersion->setText(QString::number(FCoffer->MajorVersion));
  FUi->LabelMinorVersion->setText(QString::number(FCoffer->MinorVersion));
  if (!FCoffer->CRC.CRCPresent()) {
    FUi->LabelCRCStatus->setText(QStringLiteral("no stream CRC present in file"));
    return;
  }
  switch (FCoffer->CRC.CRCStatus()) {
    case cfcrcsValid:
      FUi->LabelCRCStatus->setText(QStringLiteral("valid"));
      break;
    case cfcrcsInvalid:
      FUi->LabelCRCStatus->setText(QStringLiteral("invalid"));
      break;
    default:
      FUi->LabelCRCStatus->setText(QStringLiteral("unknown"));
      break;
  }
}

void TForm1::ListFrames() {
  FUi->ListViewFrames->setUpdatesEnabled(false);
  FUi->ListViewFrames->clear();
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
      row->setText(4, ContentText(frame));
    }
  } catch (...) {
    qDeleteAll(rows);
    FUi->ListViewFrames->setUpdatesEnabled(true);
    throw;
  }
  FUi->ListViewFrames->addTopLevelItems(rows);
  FUi->ListViewFrames->setUpdatesEnabled(true);
}

int TForm1::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = FUi->ListViewFrames->selectedItems();
  if (selected.isEmpty()) return -1;
  return FUi->ListViewFrames->indexOfTopLevelItem(selected.first());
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
    SelectFileInto(FUi->EditFileName, QStringLiteral("Coffer files (*.cofr);;All files (*)"));
  });
}

void TForm1::ButtonGEOBFileSelectClick() {
  Guarded([&] { SelectFileInto(FUi->EditMyGEOB, QStringLiteral("All files (*)")); });
}

void TForm1::ReadContainer(bool Open) {
  FUi->ListViewFrames->clear();
  FCoffer->CRC.CRCStatusScan = cfcrcssValidate;
  const String fileName = FromQ(FUi->EditFileName->text());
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
    const int result = FCoffer->SaveToFile(FromQ(FUi->EditFileName->text()), true, true);
    if (result != cfrSuccess) throw Exception(ToUtf8(ResultCodeToText(result)));
  });
}

void TForm1::SpinEditGroupingContextChange() {
  Guarded([&] { FCoffer->SetGroupingContext(FUi->SpinEditGroupingContext->value()); });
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
        Checked(FCoffer->SetText(FramePath(FUi->EditMyTextID), FromQ(FUi->EditMyText->text())));
    frame->CRCWrite = true;
    ListFrames();
  });
}

void TForm1::Button6Click() {
  Guarded([&] {
    Checked(FCoffer->SetInteger32(FramePath(FUi->EditMyIntegerID),
                                  static_cast<int32_t>(FUi->SpinEditMyInteger->value())));
    ListFrames();
  });
}

void TForm1::Button5Click() {
  Guarded([&] {
    bool ok = false;
    const QString typed = FUi->EditMyFloat->text().trimmed();
    const double value = NumberLocale().toDouble(typed, &ok);
    // Storing a stand-in such as 0 would keep a value the user never typed.
    if (!ok) throw Exception("\"" + typed.toStdString() + "\" is not a number.");
    // A finite number beyond the range of a 32-bit float cannot be stored as one.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
      throw Exception("The number is too large for a 32-bit float.");
    Checked(FCoffer->SetFloat32(FramePath(FUi->EditMyFloatID), static_cast<float>(value)));
    ListFrames();
  });
}

void TForm1::Button7Click() {
  Guarded([&] {
    const String fileName = FromQ(FUi->EditMyGEOB->text());
    if (fileName.empty() || !FileExists(fileName)) return;
    Checked(FCoffer->SetGEOBFromFile(
        FramePath(FUi->EditMyGEOBID), FromQ(FUi->EditGEOBMIMEType->text()),
        ExtractFileName(fileName), FromQ(FUi->EditMyGEOBDescription->text()), fileName));
    ListFrames();
  });
}

void TForm1::Button8Click() {
  Guarded([&] {
    Checked(FCoffer->SetUserDefinedURLLink(FramePath(FUi->EditMyURLID),
                                           FromQ(FUi->EditMyURL->text()),
                                           FromQ(FUi->EditMyURLDescription->text())));
    ListFrames();
  });
}

void TForm1::Button9Click() {
  Guarded([&] {
    // The bytes are made before the frame, so a size that cannot be had adds nothing.
    TBytes bytes(static_cast<size_t>(FUi->SpinEditMyStreamSize->value()));
    std::uniform_int_distribution<int> byteValue(0, 254);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byteValue(FRandom));
    const String name = FromQ(FUi->EditMyStreamID->text());
    // A path is refused by AddFrame itself, with the library's message.
    if (!IsValidFrameID(name)) throw Exception(kBadFrameName);
    TCofferFrame* frame = FCoffer->AddFrame(name);
    if (frame->SetBytes(bytes) == nullptr) {
      frame->Delete();
      throw Exception("The frame could not be written.");
    }
    frame->FrameType = cfftBinary;
    ListFrames();
  });
}

void TForm1::ListViewFramesSelectItem() {
  Guarded([&] {
    FUi->ButtonBinaryFrameSaveAs->setEnabled(false);
    const int row = SelectedRow();
    if (row < 0 || row >= FCoffer->FrameCount()) return;
    TCofferFrame& frame = *FCoffer->Frame(row);
    const QString name = ToQ(frame.ID);
    if (FrameKind(frame.FrameType).family == TFrameFamily::kInteger) {
      // The Integer group shows every integer kind (its own button writes 32-bit frames),
      // but not a value the spin edit cannot hold: that would show a different number.
      std::visit(
          [&](const auto& value) {
            if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) {
              if (!std::in_range<int>(value)) return;
              FUi->EditMyIntegerID->setText(name);
              FUi->SpinEditMyInteger->setValue(static_cast<int>(value));
            }
          },
          ReadFrameValue(frame, 0));
      return;
    }
    String first, second;
    switch (frame.FrameType) {
      case cfftText:
        FUi->EditMyTextID->setText(name);
        FUi->EditMyText->setText(ToQ(FCoffer->GetText(row)));
        break;
      case cfftUserDefinedURL: {
        const String url = FCoffer->GetUserDefinedURLLink(row, first);
        FUi->EditMyURLID->setText(name);
        FUi->EditMyURL->setText(ToQ(url));
        FUi->EditMyURLDescription->setText(ToQ(first));
        break;
      }
      case cfftFloat:
        FUi->EditMyFloatID->setText(name);
        FUi->EditMyFloat->setText(FloatText(FCoffer->GetFloat(row)));
        break;
      case cfftBinaryGEOB: {
        String fileName;
        FCoffer->GetGEOBStream(row, first, fileName, second);
        FUi->EditMyGEOBID->setText(name);
        FUi->EditMyGEOB->setText(ToQ(fileName));
        FUi->EditGEOBMIMEType->setText(ToQ(first));
        FUi->EditMyGEOBDescription->setText(ToQ(second));
        break;
      }
      case cfftBinary: {
        FUi->ButtonBinaryFrameSaveAs->setEnabled(true);
        FUi->EditMyStreamID->setText(name);
        const int64_t size = frame.Stream.Size();
        if (size <= FUi->SpinEditMyStreamSize->maximum())
          FUi->SpinEditMyStreamSize->setValue(static_cast<int>(size));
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
    TFileStream file(target, fmCreate);
    file.CopyFrom(*frame.Stream.OpenReader(), 0);
  });
}

void TForm1::ButtonExitClick() { close(); }
