// SPDX-License-Identifier: MIT
// The tutorial window driven through its object names as a person would: typing into fields,
// clicking buttons, selecting rows, answering message boxes and file dialogs.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <climits>
#include <ctime>
#include <functional>
#include <memory>

#include "Unit1.h"

using namespace coffer;

namespace {

// How long a test waits for a box or dialog before it gives up on it.
constexpr int kModalTimeoutMs = 10000;
// How long one test may run before its boxes are closed for it and it fails.
constexpr int kTestTimeoutMs = 60000;

// Test data and expectations are QStrings, while the library hands out UTF-16 standard strings.
// Converting first lets QCOMPARE compare the two and print both when they differ.
QString Q(const String& text) { return QString::fromStdU16String(text); }

// Answers the next modal box or dialog from the event loop that the box itself runs.
struct ModalAnswer {
  // Stays false when no matching modal widget appeared before the timeout, so a test checks it
  // after the action that should have opened one.
  bool answered = false;
  QString text;  // a message box's text
};

// Waits for a modal widget of type T (a box or a dialog shown while another one is being
// answered is left to its own expectation), then answers it.
template <typename T>
std::shared_ptr<ModalAnswer> Expect(std::function<void(T*)> answer) {
  // The state is shared between the caller and the timer's handler. If a failed check makes the
  // test return early, the handler can still write here without touching a dead local.
  auto state = std::make_shared<ModalAnswer>();
  auto* poll = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  // Call Expect before the action that opens the box. That action blocks inside the modal widget's
  // own event loop, and this handler runs from there; set up afterwards, it would come too late
  // and the click would hang.
  QObject::connect(poll, &QTimer::timeout, [=] {
    // The cast gives nullptr both when nothing is modal and when the modal widget is of another
    // type, so either way the poll keeps waiting until the timeout.
    T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (modal == nullptr && clock->elapsed() < kModalTimeoutMs) return;
    // Stopped before the answer is given, because answering can run another event loop in which
    // this timer would fire again. The timer is the sender of the running signal, so it is deleted
    // later rather than here.
    poll->stop();
    poll->deleteLater();
    if (modal == nullptr) return;
    // The text is copied while the box is still up: the box of QMessageBox::critical is gone by
    // the time the test looks at the state.
    state->answered = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) state->text = box->text();
    answer(modal);
  });
  poll->start(10);
  return state;
}

// A message box: remember its text and press its button.
std::shared_ptr<ModalAnswer> ExpectBox() {
  // Accepting ends the box's event loop, so ShowError returns, then the handler, then the
  // simulated click that started it.
  return Expect<QMessageBox>([](QMessageBox* box) { box->accept(); });
}

// A file dialog: choose Path (or cancel when it is empty).
std::shared_ptr<ModalAnswer> ExpectFileDialog(const QString& path, QString* objectName = nullptr) {
  // The path is captured by value, but objectName is a plain pointer written when the dialog
  // appears. The string it points to must live until the click that opens the dialog has returned.
  return Expect<QFileDialog>([=](QFileDialog* dialog) {
    if (objectName) *objectName = dialog->objectName();
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    // Typed into the dialog's file-name field and confirmed with Return, as a person would.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // "fileNameEdit" is the field's name inside Qt's own dialog, which exists because NewDialog
    // turns the native one off. Without the field the dialog is closed, so exec() returns and the
    // test fails on its checks instead of waiting for the watchdog.
    if (field == nullptr) {
      dialog->close();
      return;
    }
    field->setText(path);
    QTest::keyClick(field, Qt::Key_Return);
  });
}

// A file that cannot be opened reads as empty, so a caller that must tell a missing file from an
// empty one has to check for the file as well.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Relative names land in the temporary folder, which initTestCase makes the current one. A failed
// check in here marks the test as failed but returns from this helper alone; the calling test runs
// on.
void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

// Qt Test runs the private slots: initTestCase once, then init, one test and cleanup for each
// test. The helpers stand in a plain private section so that they are not taken for tests. Each
// test starts with a new window, while the temporary folder is shared and emptied in between.
class TutorialTest : public QObject {
  Q_OBJECT

 private:
  // The current folder for the whole run, so the window, the tests and the coffer tool can name
  // files in it without a path.
  QTemporaryDir FDir;
  // The helpers look controls up through this pointer at each call. A test may therefore put a new
  // window here midway and go on using them.
  std::unique_ptr<TForm1> FForm;
  // Set by the watchdog and checked in cleanup, since closing the boxes alone could let a stuck
  // test finish as if nothing had happened.
  bool FTimedOut = false;
  QTimer FWatchdog;

  // Searches the whole tree of child widgets by object name and type. The helpers below use the
  // result without a check, so for a misspelt name the warning is what tells which control was
  // meant.
  template <typename T>
  T* Find(const char* name) {
    T* w = FForm->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qWarning("no control %s", name);
    return w;
  }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  QSpinBox* Spin(const char* name) { return Find<QSpinBox>(name); }
  QLabel* Label(const char* name) { return Find<QLabel>(name); }
  QTreeWidget* List() { return Find<QTreeWidget>("ListViewFrames"); }

  // The old text is selected first so that the new keys replace it. An empty string would send no
  // key at all and leave the old text in place, hence the Delete key.
  void Type(const char* name, const QString& text) {
    QLineEdit* edit = Edit(name);
    edit->selectAll();
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Delete);
    else
      QTest::keyClicks(edit, text);
  }
  // Typing over the selected number and pressing Return goes through the spin box's own parsing
  // and range, and raises valueChanged as it would for a user; the grouping context depends on
  // that signal.
  void TypeNumber(const char* name, int value) {
    QSpinBox* spin = Spin(name);
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
    QTest::keyClick(spin, Qt::Key_Return);
  }
  // The button's handler runs to its end before this returns, including any message box or dialog
  // it opens. A disabled button ignores the click.
  void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
  // The row's rectangle is in viewport coordinates, so the click goes to the viewport, and the row
  // is scrolled into view first or the click could miss it. Clicking the row that is already
  // selected changes no selection, so the window's handler does not run again.
  void SelectRow(int row) {
    QTreeWidget* list = List();
    QTreeWidgetItem* item = list->topLevelItem(row);
    QVERIFY(item != nullptr);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  }
  // Every row of the list, each as its five column texts.
  QList<QStringList> Rows() {
    QList<QStringList> rows;
    QTreeWidget* list = List();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QStringList row;
      for (int c = 0; c < 5; ++c) row << list->topLevelItem(i)->text(c);
      rows << row;
    }
    return rows;
  }

  // Button4 sets the text by name: a second call with the same name in the same grouping context
  // replaces the text, and a path such as "A->B" is accepted.
  void AddText(const QString& id, const QString& text) {
    Type("EditMyTextID", id);
    Type("EditMyText", text);
    Click("Button4");
  }
  // Unlike AddText, each successful call adds a new frame even when the name exists, because
  // Button9 goes through AddFrame.
  void AddStream(const QString& id, int size) {
    Type("EditMyStreamID", id);
    TypeNumber("SpinEditMyStreamSize", size);
    Click("Button9");
  }
  // Runs an action that must show an error box; answers it and returns its text.
  QString ErrorOf(const std::function<void()>& action) {
    // The answer must be waiting before the action runs. The action returns after the box has been
    // closed, so the state can be read at once. The placeholder returned when no box came makes a
    // failed comparison say what was missing.
    auto box = ExpectBox();
    action();
    if (!box->answered) return QStringLiteral("<no message box>");
    return box->text;
  }

#ifdef COFFER_CLI_PATH
  // Runs the coffer tool; false when it failed. Out gets its standard output.
  bool Tool(const QStringList& args, QByteArray* out = nullptr) {
    // The tool inherits the current folder, so the file names in args refer to the temporary
    // folder. Waiting here runs no event loop, so the watchdog cannot fire meanwhile; the limit of
    // 30 seconds is what ends a tool that hangs.
    QProcess tool;
    tool.start(QStringLiteral(COFFER_CLI_PATH), args);
    // Three separate failures: the tool did not start or finish in time, it crashed, or it
    // returned an error code. In each case its error output goes to the log and out is left as it
    // was.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
      qWarning("coffer %s failed: %s", qPrintable(args.join(' ')),
               tool.readAllStandardError().constData());
      return false;
    }
    if (out) *out = tool.readAllStandardOutput();
    return true;
  }
  QByteArray ToolOutput(const QStringList& args) {
    QByteArray out;
    // The marker keeps a failed run from passing as a run that printed nothing.
    return Tool(args, &out) ? out : QByteArray("<coffer failed>");
  }
#endif

 private slots:
  void initTestCase() {
    // The window formats numbers and dates with the default locale, so fixing it makes texts such
    // as "4.5" the same on every machine.
    QLocale::setDefault(QLocale::c());
    // File times are converted from UTC to local time for the list. With the zone set to UTC both
    // are equal, so expected texts can be written without an offset. The C runtime has to be told
    // to read the variable again.
    qputenv("TZ", "UTC");
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
    QVERIFY(FDir.isValid());
    QVERIFY(QDir::setCurrent(FDir.path()));
    FWatchdog.setSingleShot(true);
    connect(&FWatchdog, &QTimer::timeout, this, [this] {
      // The flag is set first so that cleanup reports the timeout. The loop is needed because
      // closing one modal widget can uncover another. The timer needs a running event loop to
      // fire, and a box nobody answers provides one.
      FTimedOut = true;
      while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
  }

  void init() {
    FTimedOut = false;
    // A new window brings an empty container and the form's initial field texts, so no test
    // depends on what an earlier one typed. Simulated clicks need a window that is really on
    // screen, hence the wait for exposure. The watchdog starts last and so times the test, not the
    // setup.
    FForm = std::make_unique<TForm1>();
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    FWatchdog.start(kTestTimeoutMs);
  }

  void cleanup() {
    // The watchdog is stopped before anything is torn down. The window goes before the files,
    // since an opened container reads its payloads from one of them.
    FWatchdog.stop();
    FForm.reset();
    QVERIFY2(!FTimedOut, "the test ran out of time: its boxes were closed for it");
    QDir dir(FDir.path());
    for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
  }

  // ---- The window as it starts ----------------------------------------------------------

  void startStateShowsNothingKnown() {
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Coffer Library Tutorial"));
    QCOMPARE(FForm->size(), QSize(1142, 662));
    // A QFont reports the family that was asked for, so this holds even where Tahoma is not
    // installed and another font is drawn.
    QCOMPARE(FForm->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(FForm->font().pixelSize(), 11);
    QVERIFY(FForm->font().bold());

    // These texts come from the form itself: DisplayParameters runs after a successful load or
    // open and not at start.
    for (const char* name :
         {"LabelStreamID", "LabelMajorVersion", "LabelMinorVersion", "LabelCRCStatus"})
      QCOMPARE(Label(name)->text(), QStringLiteral("unknown"));
    QCOMPARE(List()->topLevelItemCount(), 0);
    QCOMPARE(Edit("EditFileName")->text(), QStringLiteral("Coffer Sub-frames Test.cofr"));
    QVERIFY(!Button("ButtonBinaryFrameSaveAs")->isEnabled());
  }

  void everyControlHasItsNameCaptionGroupAndHandler() {
    struct Control {
      const char* name;
      const char* caption;  // text, caption or initial value
      const char* group;    // object name of the group box it sits in
      const char* handler;  // slot, or nullptr
    };
    // Object names, captions and grouping are what the other tests and the window's code rely on.
    // A changed name in the form shows up here by name rather than as a crash elsewhere.
    const Control controls[] = {
        {"Label1", "File name:", "GroupBoxOptions", nullptr},
        {"EditFileName", "Coffer Sub-frames Test.cofr", "GroupBoxOptions", nullptr},
        {"ButtonStorageFileSelect", "...", "GroupBoxOptions", "ButtonStorageFileSelectClick()"},
        {"Label10", "Stream ID:", "GroupBoxOptions", nullptr},
        {"Label14", "Major version:", "GroupBoxOptions", nullptr},
        {"Label16", "Minor version:", "GroupBoxOptions", nullptr},
        {"Label22", "CRC:", "GroupBoxOptions", nullptr},
        {"Label20", "Grouping context:", "GroupBoxOptions", nullptr},
        {"SpinEditGroupingContext", "0", "GroupBoxOptions", "SpinEditGroupingContextChange()"},
        {"ButtonOpen", "Open", "GroupBoxOptions", "ButtonOpenClick()"},
        {"ButtonLoad", "Load", "GroupBoxOptions", "ButtonLoadClick()"},
        {"ButtonSave", "Save", "GroupBoxOptions", "ButtonSaveClick()"},
        {"Label2", "ID:", "GroupBoxText", nullptr},
        {"EditMyTextID", "", "GroupBoxText", nullptr},
        {"Label8", "Text:", "GroupBoxText", nullptr},
        {"EditMyText", "", "GroupBoxText", nullptr},
        {"Button4", "Add", "GroupBoxText", "Button4Click()"},
        {"Label9", "ID:", "GroupBoxInteger", nullptr},
        {"EditMyIntegerID", "", "GroupBoxInteger", nullptr},
        {"Label3", "Integer:", "GroupBoxInteger", nullptr},
        {"SpinEditMyInteger", "0", "GroupBoxInteger", nullptr},
        {"Button6", "Add", "GroupBoxInteger", "Button6Click()"},
        {"Label11", "ID:", "GroupBoxFloat", nullptr},
        {"EditMyFloatID", "", "GroupBoxFloat", nullptr},
        {"Label4", "Float:", "GroupBoxFloat", nullptr},
        {"EditMyFloat", "", "GroupBoxFloat", nullptr},
        {"Button5", "Add", "GroupBoxFloat", "Button5Click()"},
        {"Label21", "ID:", "GroupBoxGEOB", nullptr},
        {"EditMyGEOBID", "", "GroupBoxGEOB", nullptr},
        {"Label5", "File name:", "GroupBoxGEOB", nullptr},
        {"EditMyGEOB", "", "GroupBoxGEOB", nullptr},
        {"ButtonGEOBFileSelect", "...", "GroupBoxGEOB", "ButtonGEOBFileSelectClick()"},
        {"Label6", "MIME type:", "GroupBoxGEOB", nullptr},
        {"EditGEOBMIMEType", "", "GroupBoxGEOB", nullptr},
        {"Label7", "Description:", "GroupBoxGEOB", nullptr},
        {"EditMyGEOBDescription", "", "GroupBoxGEOB", nullptr},
        {"Button7", "Add", "GroupBoxGEOB", "Button7Click()"},
        {"Label17", "ID:", "GroupBoxStream", nullptr},
        {"EditMyStreamID", "", "GroupBoxStream", nullptr},
        {"Label18", "Size:", "GroupBoxStream", nullptr},
        {"SpinEditMyStreamSize", "1024", "GroupBoxStream", nullptr},
        {"Label19", "bytes", "GroupBoxStream", nullptr},
        {"Button9", "Add", "GroupBoxStream", "Button9Click()"},
        {"ButtonBinaryFrameSaveAs", "Save as...", "GroupBoxStream",
         "ButtonBinaryFrameSaveAsClick()"},
        {"Label13", "ID:", "GroupBoxURL", nullptr},
        {"EditMyURLID", "", "GroupBoxURL", nullptr},
        {"Label12", "URL:", "GroupBoxURL", nullptr},
        {"EditMyURL", "", "GroupBoxURL", nullptr},
        {"Label15", "Description:", "GroupBoxURL", nullptr},
        {"EditMyURLDescription", "", "GroupBoxURL", nullptr},
        {"Button8", "Add", "GroupBoxURL", "Button8Click()"},
        {"ListViewFrames", "", "GroupBoxFrames", "ListViewFramesSelectItem()"},
        {"ButtonExit", "Exit", nullptr, "ButtonExitClick()"},
    };
    for (const Control& c : controls) {
      QWidget* w = FForm->findChild<QWidget*>(QString::fromLatin1(c.name));
      QVERIFY2(w != nullptr, c.name);
      QString text;
      // At most one of the four casts succeeds. The list matches none of them, so its text stays
      // empty, as its row in the table says.
      if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
      if (auto* edit = qobject_cast<QLineEdit*>(w)) text = edit->text();
      if (auto* button = qobject_cast<QPushButton*>(w)) text = button->text();
      if (auto* spin = qobject_cast<QSpinBox*>(w)) text = QString::number(spin->value());
      QVERIFY2(text == QString::fromUtf8(c.caption), c.name);
      // The group box must be the direct parent. A control listed without a group, such as
      // ButtonExit, must not sit in a group box at all.
      auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
      QVERIFY2(c.group ? group && group->objectName() == QLatin1String(c.group) : !group, c.name);
      // This shows that the slot exists under that signature, not that it is connected; the tests
      // that click the buttons show the connection.
      if (c.handler) QVERIFY2(FForm->metaObject()->indexOfSlot(c.handler) >= 0, c.handler);
      // Buttons keep the window's bold font; everything else is regular.
      const QFont font = w->font();
      QVERIFY2(font.family() == QStringLiteral("Tahoma") && font.pixelSize() == 11, c.name);
      QVERIFY2(font.bold() == (qobject_cast<QPushButton*>(w) != nullptr), c.name);
    }

    const struct {
      const char* name;
      const char* caption;
    } groups[] = {{"GroupBoxOptions", " Options: "}, {"GroupBoxText", " Text: "},
                  {"GroupBoxInteger", " Integer: "}, {"GroupBoxFloat", " Float: "},
                  {"GroupBoxGEOB", " GEOB: "},       {"GroupBoxStream", " TStream: "},
                  {"GroupBoxURL", " URL: "},         {"GroupBoxFrames", " List of frames: "}};
    for (const auto& g : groups)
      QCOMPARE(Find<QGroupBox>(g.name)->title(), QString::fromLatin1(g.caption));

    // The integer field takes the whole int range, so a value that does not fit it does not fit an
    // int either; the window checks exactly that before it shows an integer frame.
    const struct {
      const char* name;
      int minimum, maximum, value;
    } spins[] = {{"SpinEditGroupingContext", 0, 10000000, 0},
                 {"SpinEditMyInteger", INT_MIN, INT_MAX, 0},
                 {"SpinEditMyStreamSize", 0, INT_MAX, 1024}};
    for (const auto& s : spins) {
      QCOMPARE(Spin(s.name)->minimum(), s.minimum);
      QCOMPARE(Spin(s.name)->maximum(), s.maximum);
      QCOMPARE(Spin(s.name)->value(), s.value);
    }

    QTreeWidget* list = List();
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c) headers << list->headerItem()->text(c);
    QCOMPARE(headers, (QStringList{"Index", "Group", "Frame name", "Type", "Content"}));
    // BuildControls sets these two widths in code after the form is set up, so the form alone does
    // not give them.
    QCOMPARE(list->columnWidth(2), 250);
    QCOMPARE(list->columnWidth(3), 220);
    QVERIFY(list->header()->stretchLastSection());
    QVERIFY(list->headerItem()->textAlignment(1) & Qt::AlignRight);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);

    for (const char* name : {"OpenDialog1", "SaveDialog1"}) {
      // The dialogs are found by the names NewDialog gives them. The option matters to these
      // tests: ExpectFileDialog types into a child widget, which a native dialog does not have.
      auto* dialog = FForm->findChild<QFileDialog*>(QString::fromLatin1(name));
      QVERIFY2(dialog && dialog->testOption(QFileDialog::DontUseNativeDialog), name);
    }
  }

  void resizingKeepsRightAnchorsAndGrowsTheList() {
    const char* anchored[] = {"ButtonStorageFileSelect",
                              "SpinEditGroupingContext",
                              "ButtonOpen",
                              "ButtonLoad",
                              "ButtonSave",
                              "ButtonExit"};
    // The distance from a control's right edge to the window's. mapTo carries the edge through the
    // group box into window coordinates, so controls at different depths compare alike: an edge at
    // x = 1130 in a window 1142 wide gives 12.
    auto rightGap = [&](const char* name) {
      QWidget* w = FForm->findChild<QWidget*>(QString::fromLatin1(name));
      return FForm->width() - (w->mapTo(FForm.get(), QPoint(w->width(), 0)).x());
    };
    QList<int> before;
    for (const char* name : anchored) before << rightGap(name);
    const QSize listBefore = List()->size();

    FForm->resize(1400, 900);
    // A window system may apply a resize later, so the size is polled. Events still pending are
    // then handled so that the layouts have moved the controls before they are measured.
    QTRY_COMPARE(FForm->size(), QSize(1400, 900));
    QCoreApplication::processEvents();

    for (int i = 0; i < int(std::size(anchored)); ++i) QCOMPARE(rightGap(anchored[i]), before[i]);
    // The window grows by 1400 - 1142 = 258 pixels in width and 900 - 662 = 238 in height. The
    // list must take nearly all of it; each bound leaves 8 pixels of slack.
    QVERIFY(List()->width() >= listBefore.width() + 250);
    QVERIFY(List()->height() >= listBefore.height() + 230);
  }

  // ---- Adding frames ---------------------------------------------------------------------

  void everyAddButtonListsItsFrame() {
    WriteAll(QStringLiteral("picture.png"), QByteArray(300, 'p'));

    AddText(QStringLiteral("Title"), QStringLiteral("Blue Train"));
    Type("EditMyIntegerID", QStringLiteral("Year"));
    TypeNumber("SpinEditMyInteger", -1957);
    Click("Button6");
    // The listed text is that of the stored 32-bit value widened to double, with 15 significant
    // digits. 4.5 is exact in binary and keeps its short form; 0.1 and 1e-7 are not.
    const struct {
      const char* id;
      const char* typed;
      QString listed;
    } floats[] = {
        {"Tenth", "0.1", QString::number(double(0.1f), 'g', 15)},  // the float32 it rounds to
        {"Rating", "4.5", QStringLiteral("4.5")},
        {"Tiny", "1e-7", QString::number(double(1e-7f), 'g', 15)},
    };
    for (const auto& f : floats) {
      Type("EditMyFloatID", QString::fromLatin1(f.id));
      Type("EditMyFloat", QString::fromLatin1(f.typed));
      Click("Button5");
    }
    Type("EditMyGEOBID", QStringLiteral("Cover"));
    Type("EditMyGEOB", QDir(FDir.path()).filePath(QStringLiteral("picture.png")));
    Type("EditGEOBMIMEType", QStringLiteral("image/png"));
    Type("EditMyGEOBDescription", QStringLiteral("front"));
    Click("Button7");
    Type("EditMyURLID", QStringLiteral("Home"));
    Type("EditMyURL", QStringLiteral("https://example.org/"));
    Type("EditMyURLDescription", QStringLiteral("site"));
    Click("Button8");
    AddStream(QStringLiteral("Noise"), 1000);
    AddStream(QStringLiteral("Nothing"), 0);
    // The picture of the window the documentation shows.
    List()->setFocus();
    QVERIFY(FForm->grab().save(QStringLiteral(TUTORIAL_SCREENSHOT)));
    // A GEOB file that does not exist adds nothing and says nothing.
    Type("EditMyGEOBID", QStringLiteral("Missing"));
    // Button7Click returns before it looks at the frame name when the file does not exist, so no
    // box appears and no row is added. A box here would block the click until the watchdog closed
    // it.
    Type("EditMyGEOB", QStringLiteral("no such file.bin"));
    Click("Button7");

    // The 347 bytes add up as 300 for the file, 1 for the encoding, 9 + 1 for "image/png", (11 +
    // 1) * 2 for "picture.png" and (5 + 1) * 2 for "front": 300 + 1 + 10 + 24 + 12.
    const QList<QStringList> expected = {
        {"0", "0", "Title", "cfftText", "Blue Train"},
        {"1", "0", "Year", "cfftInteger32", "-1957"},
        {"2", "0", "Tenth", "cfftFloat", floats[0].listed},
        {"3", "0", "Rating", "cfftFloat", floats[1].listed},
        {"4", "0", "Tiny", "cfftFloat", floats[2].listed},
        // The whole payload: the 300 bytes of the file behind the object's header (encoding
        // byte, MIME type, file name and description, each with its terminator).
        {"5", "0", "Cover", "cfftBinaryGEOB", "347 bytes"},
        {"6", "0", "Home", "cfftUserDefinedURL", "site: https://example.org/"},
        {"7", "0", "Noise", "cfftBinary", "1000 bytes"},
        {"8", "0", "Nothing", "cfftBinary", "0 bytes"},
    };
    QCOMPARE(Rows(), expected);
    // The expected text above is computed with the same kind of formatting as the window uses.
    // This literal pins the digits themselves.
    QCOMPARE(floats[0].listed, QStringLiteral("0.100000001490116"));

    // What the window stored, read back through the library.
    TCoffer& box = FForm->Coffer();
    QVERIFY(box.Frame(0)->CRCWrite);
    QCOMPARE(box.GetInteger32(u"Year"), -1957);
    String mime, name, description;
    // GetGEOB returns the object without its header, so exactly the 300 bytes of the file come
    // back, and the header's fields arrive in the three strings.
    const TBytes object = box.GetGEOB(u"Cover", mime, name, description);
    QCOMPARE(Q(mime), QStringLiteral("image/png"));
    QCOMPARE(Q(name), QStringLiteral("picture.png"));  // without its folder
    QCOMPARE(Q(description), QStringLiteral("front"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(object.data()), int(object.size())),
             QByteArray(300, 'p'));
    // The window draws bytes from 0 to 254, both included. If 255 were possible, 1000 bytes would
    // lack it by chance in about 2 runs of 100, so this check would nearly always notice.
    for (uint8_t b : box.GetBytes(u"Noise")) QVERIFY(b <= 254);
  }

  void floatsAreReadAndShownInTheUsersLocale() {
    // A failed QCOMPARE returns from the test at once. The destructor still puts the C locale back
    // then, so the tests that follow see the texts they expect.
    struct RestoreC {
      ~RestoreC() { QLocale::setDefault(QLocale::c()); }
    } restore;
    // Works although the window already exists, because the window asks for the default locale
    // each time it reads or shows a number.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
      const char* typed;
      const char* listed;
    } cases[] = {{"2,5", "2,5"}, {"-0,125", "-0,125"}};
    // Both values go to the same name, so the second replaces the first and row 0 stays the one to
    // look at. 2.5 and 0.125 are exact as 32-bit floats, so the list shows just what was typed.
    for (const auto& c : cases) {
      Type("EditMyFloatID", QStringLiteral("F"));
      Type("EditMyFloat", QString::fromLatin1(c.typed));
      Click("Button5");
      QCOMPARE(List()->topLevelItem(0)->text(4), QString::fromLatin1(c.listed));
    }
    // The C locale's point and a group separator are no numbers here: refused, the frame
    // keeps its value.
    for (const char* typed : {"2.5", "1.000"}) {
      Type("EditMyFloat", QString::fromLatin1(typed));
      // In German the point groups thousands, so "1.000" would be read as 1000 if separators were
      // accepted. The handler throws before it reaches SetFloat32, which is why the stored -0.125
      // survives.
      QCOMPARE(ErrorOf([&] { Click("Button5"); }),
               QStringLiteral("\"%1\" is not a number.").arg(QString::fromLatin1(typed)));
      QCOMPARE(List()->topLevelItem(0)->text(4), QStringLiteral("-0,125"));
    }
    // Selecting the row shows the value as the list does, and adding it again keeps it.
    Type("EditMyFloat", QStringLiteral("0,75"));
    Click("Button5");
    // The field is emptied so that the text checked below can have come from the selection alone.
    Type("EditMyFloat", QString());
    SelectRow(0);
    QCOMPARE(Edit("EditMyFloat")->text(), QStringLiteral("0,75"));
  }

  void sameNameReusesTheFrameOnlyInItsGroupingContext() {
    AddStream(QStringLiteral("Blob"), 10);
    AddStream(QStringLiteral("Blob"), 20);
    AddText(QStringLiteral("Name"), QStringLiteral("first"));
    AddText(QStringLiteral("Name"), QStringLiteral("second"));
    TypeNumber("SpinEditGroupingContext", 5);
    QCOMPARE(FForm->Coffer().GetGroupingContext(), 5);
    AddText(QStringLiteral("Name"), QStringLiteral("third"));

    // Two "Blob" rows, because a stream frame is always added. One "Name" row in group 0, because
    // the second text replaced the first. Another in group 5, because a name is looked up within
    // the current grouping context.
    const QList<QStringList> expected = {
        {"0", "0", "Blob", "cfftBinary", "10 bytes"},
        {"1", "0", "Blob", "cfftBinary", "20 bytes"},
        {"2", "0", "Name", "cfftText", "second"},
        {"3", "5", "Name", "cfftText", "third"},
    };
    QCOMPARE(Rows(), expected);
  }

  void pathNameMakesASubFrameOrIsRefused() {
    AddText(QStringLiteral("A->B"), QStringLiteral("inner"));
    // The list shows top-level frames, so the text stored in B does not appear. A was made just to
    // hold it and has neither a type nor content of its own.
    QCOMPARE(Rows(), (QList<QStringList>{{"0", "0", "A", "cfftUnknown", ""}}));
    QCOMPARE(Q(FForm->Coffer().GetText(u"A->B")), QStringLiteral("inner"));

    // A stream frame is added by plain name: a path is an error the user is shown.
    const QString message = ErrorOf([&] { AddStream(QStringLiteral("A->C"), 4); });
    QCOMPARE(message,
             QStringLiteral("Coffer frame name must not contain the \"->\" character pair."));
    QCOMPARE(List()->topLevelItemCount(), 1);
    // The window is still usable.
    AddStream(QStringLiteral("C"), 4);
    QCOMPARE(List()->topLevelItemCount(), 2);
  }

  // ---- Selecting rows ---------------------------------------------------------------------

  void selectingARowFillsItsGroupAndSaveAsFollowsBinaryRows() {
    WriteAll(QStringLiteral("doc.txt"), QByteArray("hello"));
    AddText(QStringLiteral("T"), QStringLiteral("text value"));
    Type("EditMyIntegerID", QStringLiteral("I"));
    TypeNumber("SpinEditMyInteger", 42);
    Click("Button6");
    Type("EditMyFloatID", QStringLiteral("F"));
    Type("EditMyFloat", QStringLiteral("2.25"));
    Click("Button5");
    Type("EditMyURLID", QStringLiteral("U"));
    Type("EditMyURL", QStringLiteral("http://u/"));
    Type("EditMyURLDescription", QStringLiteral("ud"));
    Click("Button8");
    Type("EditMyGEOBID", QStringLiteral("G"));
    Type("EditMyGEOB", QStringLiteral("doc.txt"));
    Type("EditGEOBMIMEType", QStringLiteral("text/plain"));
    Type("EditMyGEOBDescription", QStringLiteral("gd"));
    Click("Button7");
    AddStream(QStringLiteral("S"), 777);
    QCOMPARE(List()->topLevelItemCount(), 6);

    // Empty every field, then see what each row fills in.
    for (const char* name :
         {"EditMyTextID", "EditMyText", "EditMyIntegerID", "EditMyFloatID", "EditMyFloat",
          "EditMyURLID", "EditMyURL", "EditMyURLDescription", "EditMyGEOBID", "EditMyGEOB",
          "EditGEOBMIMEType", "EditMyGEOBDescription", "EditMyStreamID"})
      Type(name, QString());
    // The spin edits get values that differ from the expected 42 and 777, so a handler that fills
    // in nothing is noticed.
    TypeNumber("SpinEditMyInteger", 0);
    TypeNumber("SpinEditMyStreamSize", 1);

    // Row numbers follow the order of the adds above. The last case returns to row 0 straight
    // after the binary row, to see the button switched off by the new selection.
    const struct {
      int row;
      std::vector<std::pair<const char*, QString>> filled;
      bool saveAs;
    } cases[] = {
        {0, {{"EditMyTextID", "T"}, {"EditMyText", "text value"}}, false},
        {1, {{"EditMyIntegerID", "I"}, {"SpinEditMyInteger", "42"}}, false},  // 32-bit
        {2, {{"EditMyFloatID", "F"}, {"EditMyFloat", "2.25"}}, false},
        {3,
         {{"EditMyURLID", "U"}, {"EditMyURL", "http://u/"}, {"EditMyURLDescription", "ud"}},
         false},
        {4,
         {{"EditMyGEOBID", "G"},
          {"EditMyGEOB", "doc.txt"},
          {"EditGEOBMIMEType", "text/plain"},
          {"EditMyGEOBDescription", "gd"}},
         false},
        {5, {{"EditMyStreamID", "S"}, {"SpinEditMyStreamSize", "777"}}, true},
        {0, {}, false},  // leaving a binary row disables "Save as..." again
    };
    for (const auto& c : cases) {
      SelectRow(c.row);
      for (const auto& [name, value] : c.filled) {
        QWidget* w = FForm->findChild<QWidget*>(QString::fromLatin1(name));
        // The table names spin edits and line edits and nothing else, so a control that is not the
        // one can be cast to the other.
        const QString shown = qobject_cast<QSpinBox*>(w)
                                  ? QString::number(static_cast<QSpinBox*>(w)->value())
                                  : static_cast<QLineEdit*>(w)->text();
        QVERIFY2(shown == value, name);
      }
      QCOMPARE(Button("ButtonBinaryFrameSaveAs")->isEnabled(), c.saveAs);
    }

    // "Save as..." writes the payload exactly: the size the list shows, the bytes stored.
    SelectRow(5);
    const QString target = QDir(FDir.path()).filePath(QStringLiteral("payload.bin"));
    QString dialogName;
    auto dialog = ExpectFileDialog(target, &dialogName);
    Click("ButtonBinaryFrameSaveAs");
    QVERIFY(dialog->answered);
    QCOMPARE(dialogName, QStringLiteral("SaveDialog1"));
    const QByteArray saved = ReadAll(target);
    QCOMPARE(saved.size(), 777);
    // The explicit int64_t picks the GetBytes that takes a frame's index rather than its name.
    const TBytes stored = FForm->Coffer().GetBytes(int64_t{5});
    QCOMPARE(saved, QByteArray(reinterpret_cast<const char*>(stored.data()), int(stored.size())));

    // A cancelled dialog writes nothing.
    const QString other = QDir(FDir.path()).filePath(QStringLiteral("other.bin"));
    dialog = ExpectFileDialog(QString());
    Click("ButtonBinaryFrameSaveAs");
    QVERIFY(dialog->answered);
    QVERIFY(!QFile::exists(other));

    // The list is filled anew after an add: no row is selected, so "Save as..." goes off.
    AddText(QStringLiteral("T2"), QStringLiteral("x"));
    // ListFrames does not touch the button itself. Clearing the list drops the selection, and the
    // selection handler then finds no row and leaves the button disabled.
    QVERIFY(List()->selectedItems().isEmpty());
    QVERIFY(!Button("ButtonBinaryFrameSaveAs")->isEnabled());
  }

  // ---- Files ---------------------------------------------------------------------------

  void saveThenLoadOrOpenShowsTheFramesAndAValidCRC() {
    AddText(QStringLiteral("Greeting"), QStringLiteral("hello"));
    AddStream(QStringLiteral("Data"), 64);
    Click("ButtonSave");
    QVERIFY(QFile::exists(QStringLiteral("Coffer Sub-frames Test.cofr")));
    const QList<QStringList> rows = Rows();

    for (const char* button : {"ButtonLoad", "ButtonOpen"}) {
      // A new window starts with an empty container, so the rows can come from nowhere but the
      // file. Its file name field holds the form's default, the same name the save above used.
      FForm = std::make_unique<TForm1>();
      FForm->show();
      Click(button);
      QCOMPARE(Rows(), rows);
      QCOMPARE(Label("LabelStreamID")->text(), QStringLiteral("EXMP"));
      QCOMPARE(Label("LabelMajorVersion")->text(), QStringLiteral("3"));
      QCOMPARE(Label("LabelMinorVersion")->text(), QStringLiteral("0"));
      // Valid needs both halves: ButtonSaveClick asks for a stream CRC to be written, and
      // ReadContainer asks for it to be checked before it reads.
      QCOMPARE(Label("LabelCRCStatus")->text(), QStringLiteral("valid"));
      // Frame 0 is the text frame, and Button4Click requested a CRC for it.
      QVERIFY(FForm->Coffer().Frame(0)->CRCPresent);
    }
    // "ButtonOpen" comes last in the loop, so the window left here is the one with an opened
    // container, which the overwrite below needs.
    QVERIFY(FForm->Coffer().OpenMode());
    // Saving over the file the container was opened from replaces it whole.
    AddText(QStringLiteral("More"), QStringLiteral("text"));
    Click("ButtonSave");
    TCoffer back(u"EXMP");
    QCOMPARE(back.LoadFromFile(u"Coffer Sub-frames Test.cofr"), 0);
    QCOMPARE(back.FrameCount(), 3);
    // The window's container had its payload in the very file that was replaced. Comparing both
    // shows that the bytes reached the new file and that the container can still read them.
    QCOMPARE(back.GetBytes(u"Data"), FForm->Coffer().GetBytes(u"Data"));
  }

  void fileSelectButtonsPutTheChosenPathInTheirField() {
    // The open dialog accepts existing files only, so the file must be there before its name is
    // typed.
    WriteAll(QStringLiteral("chosen.cofr"), QByteArray("x"));
    const QString chosen = QDir(FDir.path()).filePath(QStringLiteral("chosen.cofr"));
    for (const char* button : {"ButtonStorageFileSelect", "ButtonGEOBFileSelect"}) {
      QString dialogName;
      auto dialog = ExpectFileDialog(chosen, &dialogName);
      Click(button);
      QVERIFY(dialog->answered);
      // Both buttons share one dialog, and SelectFileInto sets its filter and starting point at
      // each use.
      QCOMPARE(dialogName, QStringLiteral("OpenDialog1"));
    }
    // The window writes the path with the platform's own separators, backslashes on Windows, so it
    // is turned back before the comparison.
    QCOMPARE(QDir::fromNativeSeparators(Edit("EditFileName")->text()), chosen);
    QCOMPARE(QDir::fromNativeSeparators(Edit("EditMyGEOB")->text()), chosen);
  }

  void listShowsEveryKindOfFrame() {
    // The window has no buttons for most of these kinds, so the container is built with the
    // library, saved, and then loaded through the window. The order of the calls is the order of
    // the rows, which both lists below follow.
    TCoffer box(u"EXMP");
    TGUID guid;
    QVERIFY(StringToGUID(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}", guid));
    box.SetTextInformation(u"Info", u"desc", u"text");
    // The language ID has a NUL in the middle, and the list is expected to leave it out: "eg".
    box.SetTextInformationLan(u"Lang", u"d", TLanguageID{'e', 0, 'g'}, u"t");
    box.SetUFID(u"Id", u"owner", u"ident");
    box.SetURL(u"Url", u"http://x/");
    box.SetDateTime(u"When", EncodeDateTime(2024, 2, 29, 13, 45, 30, 0));
    box.SetInteger8(u"I8", -8);
    box.SetIntegerU8(u"U8", 200);
    box.SetInteger16(u"I16", -16000);
    box.SetIntegerU16(u"U16", 65535);
    box.SetInteger32(u"I32", INT32_MIN);
    box.SetIntegerU32(u"U32", UINT32_MAX);
    box.SetInteger64(u"I64", INT64_MIN);
    box.SetIntegerU64(u"U64", UINT64_MAX);
    box.SetGUID(u"Guid", guid);
    // 2001-01-01 00:00:00 UTC: 12622780800 s after 1601-01-01.
    const uint64_t fileTime = 12622780800ull * 10000000ull;
    // File times count steps of 100 ns, 10,000,000 to the second, and are passed as low and high
    // 32-bit halves. The 400 years from 1601 to 2001 have 146,097 days; times 86,400 that gives
    // the 12,622,780,800 seconds.
    box.SetFileTime(u"FT", uint32_t(fileTime), uint32_t(fileTime >> 32));
    box.SetFloat64(u"Pi", 3.14159265358979323846);
    // The type is changed after the bytes are stored. With no known kind to read the payload by,
    // the list shows its size.
    box.SetBytes(u"Custom", TBytes{1, 2, 3, 4, 5})->FrameType = 200;
    QCOMPARE(box.SaveToFile(u"kinds.cofr"), 0);

    Type("EditFileName", QStringLiteral("kinds.cofr"));
    Click("ButtonLoad");
    // This container was saved without a request for a stream CRC, unlike one saved with the
    // window's own button.
    QCOMPARE(Label("LabelCRCStatus")->text(), QStringLiteral("no stream CRC present in file"));

    const QLocale c = QLocale::c();
    const QStringList types = {"cfftTextWithDescription",
                               "cfftTextWithDescriptionAndLangugageID",
                               "cfftTextUFID",
                               "cfftURL",
                               "cfftDateTime",
                               "cfftInteger8",
                               "cfftIntegerU8",
                               "cfftInteger16",
                               "cfftIntegerU16",
                               "cfftInteger32",
                               "cfftIntegerU32",
                               "cfftInteger64",
                               "cfftIntegerU64",
                               "cfftGUID",
                               "cfftFileTime",
                               "cfftFloat",
                               "custom type"};
    const QStringList contents = {
        "desc: text",
        "eg: d: t",
        "owner: ident",
        "http://x/",
        c.toString(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)), QLocale::ShortFormat),
        "-8",
        "200",
        "-16000",
        "65535",
        "-2147483648",
        "4294967295",
        "-9223372036854775808",
        "18446744073709551615",
        "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}",
        c.toString(QDateTime(QDate(2001, 1, 1), QTime(0, 0)), QLocale::ShortFormat),
        "3.14159265358979",
        "5 bytes",
    };
    const QList<QStringList> rows = Rows();
    // Checked before the loop, which uses the row number as an index into both lists of expected
    // texts.
    QCOMPARE(rows.size(), types.size());
    for (int i = 0; i < rows.size(); ++i) {
      QCOMPARE(rows[i][3], types[i]);
      QCOMPARE(rows[i][4], contents[i]);
    }

    // Every integer kind fills the Integer group, unless its value would not fit the spin
    // edit (it would show another number).
    const struct {
      const char* type;
      const char* shownID;
      int shownValue;
    } integers[] = {{"cfftInteger8", "I8", -8},
                    {"cfftIntegerU16", "U16", 65535},
                    {"cfftInteger32", "I32", INT32_MIN},
                    {"cfftIntegerU32", "", 0},
                    {"cfftInteger64", "", 0},
                    {"cfftIntegerU64", "", 0}};
    // An empty ID with the value 0 stands for a group left alone: 4294967295 lies above INT_MAX,
    // and the handler returns before it fills in even the name. Both fields are reset each time so
    // that a value from the row before cannot pass for a new one.
    for (const auto& c : integers) {
      Type("EditMyIntegerID", QString());
      TypeNumber("SpinEditMyInteger", 0);
      // The position of a type in this list is also its row number, as the loop above has just
      // confirmed.
      SelectRow(types.indexOf(QString::fromLatin1(c.type)));
      QCOMPARE(Edit("EditMyIntegerID")->text(), QString::fromLatin1(c.shownID));
      QCOMPARE(Spin("SpinEditMyInteger")->value(), c.shownValue);
    }
  }

  // ---- Errors ----------------------------------------------------------------------------

  void errorsAreShownAndTheWindowStaysUsable() {
    WriteAll(QStringLiteral("not a container.cofr"), QByteArray("just some text, no header"));
    AddText(QStringLiteral("Keep"), QStringLiteral("me"));

    const struct {
      const char* fileName;
      const char* button;
      int result;
    } cases[] = {
        {"missing.cofr", "ButtonLoad", cfrErrorOpeningFile},
        {"missing.cofr", "ButtonOpen", cfrErrorOpeningFile},
        {"not a container.cofr", "ButtonLoad", cfrNotCoffer},
        {"not a container.cofr", "ButtonOpen", cfrNotCoffer},
    };
    for (const auto& c : cases) {
      Type("EditFileName", QString::fromLatin1(c.fileName));
      // The library reports these failures as result codes. ReadContainer turns the code into an
      // exception with its text, and Guarded shows that text.
      QCOMPARE(ErrorOf([&] { Click(c.button); }), Q(ResultCodeToText(c.result)));
      // ReadContainer clears the list before it tries the file, so the "Keep" row does not stay
      // beside a container that could not be read.
      QCOMPARE(List()->topLevelItemCount(), 0);  // a failed load leaves the list empty
    }

    // Nothing to save is an error too.
    Type("EditFileName", QStringLiteral("empty.cofr"));
    // The failed loads above have also left the container without frames, which is what makes this
    // save an empty one.
    QCOMPARE(ErrorOf([&] { Click("ButtonSave"); }), Q(ResultCodeToText(cfrEmpty)));
    QVERIFY(!QFile::exists(QStringLiteral("empty.cofr")));

    // A number a 32-bit float cannot hold is refused, not stored as infinity, and text that
    // is no number is refused, not stored as 0.
    const struct {
      const char* typed;
      const char* message;
    } badFloats[] = {
        {"1e39", "The number is too large for a 32-bit float."},
        {"abc", "\"abc\" is not a number."},
        {"", "\"\" is not a number."},
        {"  ", "\"\" is not a number."},
        {"4.5kg", "\"4.5kg\" is not a number."},
    };
    // The largest 32-bit float is about 3.4e38, so 1e39 is a valid number that does not fit. The
    // typed text is trimmed before it is read and before it is quoted, which is why two spaces are
    // reported as "".
    for (const auto& bad : badFloats) {
      Type("EditMyFloatID", QStringLiteral("Bad"));
      Type("EditMyFloat", QString::fromLatin1(bad.typed));
      QCOMPARE(ErrorOf([&] { Click("Button5"); }), QString::fromLatin1(bad.message));
    }
    QCOMPARE(FForm->Coffer().FrameCount(), 0);

    // A name that is no frame name is refused by every Add button.
    const std::function<void()> emptyNameAdds[] = {
        [&] { AddText(QString(), QStringLiteral("x")); },
        [&] {
          Type("EditMyIntegerID", QString());
          Click("Button6");
        },
        [&] {
          Type("EditMyFloatID", QString());
          // The number is checked before the name, so a valid one is needed here for the name's
          // message to be the one shown.
          Type("EditMyFloat", QStringLiteral("1"));
          Click("Button5");
        },
        [&] {
          Type("EditMyURLID", QString());
          Click("Button8");
        },
        [&] { AddStream(QString(), 1); },
        [&] { AddText(QStringLiteral("A->"), QStringLiteral("x")); },
    };
    // "A->" is refused as well because its last step is empty. In each case the name is checked
    // before the library is asked to make a frame, so the count below stays at 0.
    for (const auto& add : emptyNameAdds)
      QCOMPARE(ErrorOf(add), QStringLiteral("A frame name must not be empty nor contain a NUL "
                                            "character or a CR LF pair."));
    QCOMPARE(FForm->Coffer().FrameCount(), 0);

    // The window still works: add, save, load.
    AddText(QStringLiteral("After"), QStringLiteral("errors"));
    // The file name field still says "empty.cofr", the name for which the save was refused before.
    Click("ButtonSave");
    Click("ButtonLoad");
    QCOMPARE(Rows(), (QList<QStringList>{{"0", "0", "After", "cfftText", "errors"}}));
  }

  void savingAPayloadOverItsOpenedContainerIsRefused() {
    AddStream(QStringLiteral("S"), 100);
    Type("EditFileName", QStringLiteral("opened.cofr"));
    Click("ButtonSave");
    // Open rather than Load: the refusal applies while the container reads its payloads from the
    // file, and a loaded one would let the save go ahead.
    Click("ButtonOpen");
    const QByteArray before = ReadAll(QStringLiteral("opened.cofr"));
    SelectRow(0);
    auto dialog = ExpectFileDialog(QDir(FDir.path()).filePath(QStringLiteral("opened.cofr")));
    // The dialog would ask before it replaces a file; the window's own refusal is the box
    // this test is about.
    FForm->SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    // Two answers now wait side by side, one for the dialog and one for the box that follows it,
    // and each takes the widget of its own type. Qt's question about replacing a file is a message
    // box too, and would have used up this answer.
    auto box = ExpectBox();
    Click("ButtonBinaryFrameSaveAs");
    QVERIFY(dialog->answered);
    QVERIFY(box->answered);
    QCOMPARE(box->text,
             QStringLiteral("The frame cannot be saved over the container file it is read from."));
    // The window throws before it creates the target file, so the container's bytes are untouched
    // and its payload can still be read.
    QCOMPARE(ReadAll(QStringLiteral("opened.cofr")), before);
    QCOMPARE(Rows()[0][4], QStringLiteral("100 bytes"));
  }

  void exitClosesTheWindow() {
    QVERIFY(FForm->isVisible());
    Click("ButtonExit");
    // Closing hides the window while FForm still owns it, so it can be asked here and is destroyed
    // in cleanup.
    QVERIFY(!FForm->isVisible());
  }

  // ---- With the coffer tool --------------------------------------------------------------

  void theToolReadsWhatTheWindowSaved() {
#ifndef COFFER_CLI_PATH
    QSKIP("the coffer tool is not built");
#else
    AddText(QStringLiteral("Title"), QStringLiteral("Blue Train"));
    Type("EditMyIntegerID", QStringLiteral("Year"));
    TypeNumber("SpinEditMyInteger", 1957);
    Click("Button6");
    Type("EditMyURLID", QStringLiteral("Home"));
    Type("EditMyURL", QStringLiteral("https://example.org/"));
    Type("EditMyURLDescription", QStringLiteral("site"));
    Click("Button8");
    AddStream(QStringLiteral("Noise"), 333);
    Type("EditFileName", QStringLiteral("to tool.cofr"));
    Click("ButtonSave");

    const QString file = QStringLiteral("to tool.cofr");
    QVERIFY(Tool({"verify", file}));
    // trimmed() drops the line end after the printed value.
    QCOMPARE(ToolOutput({"get", file, "Title"}).trimmed(), QByteArray("Blue Train"));
    QCOMPARE(ToolOutput({"get", file, "Year"}).trimmed(), QByteArray("1957"));
    QCOMPARE(ToolOutput({"get", file, "Home"}).trimmed(), QByteArray("site: https://example.org/"));
    const TBytes noise = FForm->Coffer().GetBytes(u"Noise");
    // The raw payload is compared untrimmed, since random bytes may themselves begin or end with
    // whitespace.
    QCOMPARE(ToolOutput({"cat", file, "Noise"}),
             QByteArray(reinterpret_cast<const char*>(noise.data()), int(noise.size())));
#endif
  }

  void theWindowReadsWhatTheToolSaved() {
#ifndef COFFER_CLI_PATH
    QSKIP("the coffer tool is not built");
#else
    const QString file = QStringLiteral("from tool.cofr");
    WriteAll(QStringLiteral("bytes.bin"), QByteArray("\x01\x02\x03", 3));
    // The steps run in this order, each on the file the one before left, and their order gives the
    // row numbers below. "Sub->Leaf" makes Sub to hold Leaf, so the list shows Sub with no type or
    // content.
    const QList<QStringList> steps = {
        {"new", file, "--crc"},
        {"set", file, "Title", "--text", "Kind of Blue"},
        {"set", file, "Count", "--int32", "-5"},
        {"set", file, "Score", "--float32", "0.1"},
        {"set", file, "Link", "--wxxx", "label", "http://l/"},
        {"set", file, "Raw", "--bytes-from", "bytes.bin"},
        {"set", file, "Sub->Leaf", "--text", "deep"},
    };
    for (const QStringList& step : steps) QVERIFY2(Tool(step), qPrintable(step.join(' ')));

    Type("EditFileName", file);
    Click("ButtonLoad");
    const QList<QStringList> expected = {
        {"0", "0", "Title", "cfftText", "Kind of Blue"},
        {"1", "0", "Count", "cfftInteger32", "-5"},
        {"2", "0", "Score", "cfftFloat", "0.100000001490116"},
        {"3", "0", "Link", "cfftUserDefinedURL", "label: http://l/"},
        {"4", "0", "Raw", "cfftBinary", "3 bytes"},
        {"5", "0", "Sub", "cfftUnknown", ""},
    };
    QCOMPARE(Rows(), expected);
    // The CRC was requested when the file was made, before any frame was set, so each later change
    // must have kept it up to date.
    QCOMPARE(Label("LabelCRCStatus")->text(), QStringLiteral("valid"));
#endif
  }
};

// Makes a main() that creates the QApplication the widgets need and runs the class. The class is
// defined in a source file, so the moc output is included here for its slots to be known.
QTEST_MAIN(TutorialTest)
#include "tutorial_test.moc"
