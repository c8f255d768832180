// KobLink's window driven as a user would (headless): files added by the dialog's path and
// by a drop, cut and paste (also onto a used slot), delete, jump, and an archive made
// through the creation dialog, compared byte for byte with the command-line tool's.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include <unistd.h>

#include "apps/linker/gui/linker_dialogs.h"
#include "apps/linker/gui/linker_window.h"
#include "apps/qtcommon/window_tools.h"
#include "qtsupport/instance_check.h"
#include "qtsupport/qt_test_support.h"
#include "support/full_disk.h"

using koblink::Command;
using qeltest::ModalAnswerer;
using qeltest::ReadAll;

// Runs the linker window offscreen against a scratch folder and checks the list, the dialogs, the
// message boxes and the files that a job writes. Qt Test calls the private slots by itself, with
// init and cleanup around each test or data row, and a slot ending in _data supplies the rows for
// its namesake. Commands go through the window's own actions. File dialogs are answered from a
// queue in the stub desktop, and modal dialogs by a ModalAnswerer, which must exist before the
// action is triggered because the dialog runs inside that call. Jobs outlast the call, so tests
// wait for JobRunning to turn false before they look at results.
class LinkerGuiTest : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order, so the window goes before the desktop it was given and
  // the folder goes last.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<qeltest::StubDesktop> desktop_;
  std::unique_ptr<koblink::gui::LinkerWindow> window_;

  QString In(const QString& name) const { return tmp_->filePath("in/" + name); }
  QTreeWidget* List() const { return window_->findChild<QTreeWidget*>("slotList"); }
  // The index texts are padded, hence the trim; a blank row gives an empty string.
  QStringList IndexColumn() const {
    QStringList texts;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) texts << List()->topLevelItem(i)->text(0).trimmed();
    return texts;
  }
  // Takes row numbers, not slots; the two differ as soon as a blank row stands for several empty
  // slots.
  void SelectRows(int first, int count) {
    List()->clearSelection();
    for (int i = first; i < first + count; ++i) List()->topLevelItem(i)->setSelected(true);
  }
  // The answer has to be queued before the trigger, since the command asks the desktop for files
  // during that call. An empty list adds nothing but still makes the command ask.
  void AddByDialog(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) paths << In(name);
    desktop_->openFiles.push_back(paths);
    window_->CommandAction(Command::AddFiles)->trigger();
  }
  // Runs a command whose dialog asks for an index, answering it with `value`.
  void WithIndex(Command command, int value) {
    ModalAnswerer answerer([value](QWidget* modal) {
      auto* box = modal->findChild<QSpinBox*>("index");
      // A modal without an index box, such as a message box, is not ours to answer.
      if (box == nullptr) return false;
      box->setValue(value);
      // accept() is virtual, so the dialog's own check of the value runs as it would for the OK
      // button.
      static_cast<QDialog*>(modal)->accept();
      return true;
    });
    window_->CommandAction(command)->trigger();
  }

 private Q_SLOTS:
  void initTestCase() {
    qeltest::QuietOffscreenNotes();
  }

  // Everything is built anew for each test and data row, so slots, files and environment changes
  // do not carry over.
  void init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QDir root(tmp_->path());
    QVERIFY(root.mkpath("in") && root.mkpath("run") && root.mkpath("out"));
    // Only the owner may enter, as is required of a runtime folder. Programs started by a test
    // inherit the variable and so take their locks here too.
    QFile::setPermissions(tmp_->filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", tmp_->filePath("run").toLocal8Bit());
    // Sizes are 3000, 4777, 6554 and 8331 bytes, and the contents start from the size, so mixed-up
    // files cannot compare equal.
    int size = 3000;
    for (const char* name : {"a.vok", "b.vok", "c.meq", "d.vok"}) {
      QByteArray bytes(size, '\0');
      for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
      qeltest::WriteAll(In(name), bytes);
      size += 1777;
    }
    desktop_ = std::make_unique<qeltest::StubDesktop>();
    window_ = std::make_unique<koblink::gui::LinkerWindow>(*desktop_);
    window_->show();
  }

  // The window holds a reference to the desktop, so it must go first; removing the folder comes
  // last, when nothing uses its files.
  void cleanup() {
    window_.reset();
    desktop_.reset();
    tmp_.reset();
  }

  void slotsAreAddedMovedDeletedAndJumpedTo() {
    QCOMPARE(window_->windowTitle(), QString("KOB Link for Windows"));
    QVERIFY(!window_->CommandAction(Command::Make)->isEnabled());
    AddByDialog({"a.vok", "b.vok", "c.meq"});
    // value(0) gives an empty string if no dialog was asked for, so the compare fails cleanly
    // instead of reading past the list.
    QCOMPARE(desktop_->titles.value(0), QString("File Open"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(In("d.vok"))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Item views receive drag and drop events on their viewport, not on the widget itself. The
    // dropped file goes behind the last used slot, wherever the drop point is.
    QApplication::sendEvent(List()->viewport(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &drop);
    QCOMPARE(IndexColumn(), QStringList({"0", "1", "2", "3"}));
    QCOMPARE(List()->topLevelItem(3)->text(1), QString("d.vok"));
    QVERIFY(window_->CommandAction(Command::Make)->isEnabled());

    // Cut slot 1; a paste onto used slot 2 changes nothing, one onto slot 6 moves it.
    SelectRows(1, 1);
    window_->CommandAction(Command::Cut)->trigger();
    QVERIFY(window_->CommandAction(Command::Paste)->isEnabled());
    WithIndex(Command::Paste, 2);
    QCOMPARE(IndexColumn(), QStringList({"0", "1", "2", "3"}));
    // The refused paste has dropped the cut, so slot 1 must be selected and cut again.
    SelectRows(1, 1);
    window_->CommandAction(Command::Cut)->trigger();
    WithIndex(Command::Paste, 6);
    QCOMPARE(IndexColumn(), QStringList({"0", "", "2", "3", "", "6"}));  // runs of empty slots: one blank row

    // Two rows from slot 2 clear slots 2 and 3.
    SelectRows(2, 2);
    window_->CommandAction(Command::Delete)->trigger();
    // Slots 1 to 5 are now one run of empty slots, so two former blank rows have merged into one.
    QCOMPARE(IndexColumn(), QStringList({"0", "", "6"}));

    // The jump dialog refuses the slot count itself and stays open.
    int tries = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = modal->findChild<QSpinBox*>("index");
      if (box == nullptr) return false;
      // The highest used slot is 6, so 7 is the slot count and the first value out of range.
      box->setValue(7);
      static_cast<QDialog*>(modal)->accept();
      ++tries;
      // Had 7 been accepted, the dialog would be hidden here and the jump target checked below
      // would not be 6.
      if (!modal->isVisible()) return true;
      box->setValue(6);
      static_cast<QDialog*>(modal)->accept();
      return true;
    });
    window_->CommandAction(Command::Jump)->trigger();
    QCOMPARE(tries, 1);
    // as_const picks the read-only data(), since the test only looks. Row 2 holds slot 6, behind
    // slot 0 and one blank row.
    QCOMPARE(std::as_const(window_->Doc()).data().jumpTarget, 6);
    QVERIFY(List()->topLevelItem(2)->isSelected());
  }

  void makeWritesWhatTheToolWrites() {
    AddByDialog({"a.vok", "b.vok", "c.meq"});
    QStringList titles;
    connect(window_.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) { titles << title; });
    const QString archive = tmp_->filePath("out/sounds");
    // The QCOMPARE macros return without a value and so cannot stand in a handler that returns
    // bool; what the dialog showed is stored here and checked after it has closed.
    QString alignmentShown;
    QString headerShown;
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "creationDialog") return false;
      modal->findChild<QLineEdit*>("archive")->setText(archive);
      // setText sends textChanged but not textEdited, so the signal that real typing would cause
      // is sent by hand.
      Q_EMIT modal->findChild<QLineEdit*>("archive")->textEdited(archive);
      modal->findChild<QCheckBox*>("alignmentOn")->setChecked(true);
      auto* alignment = modal->findChild<QLineEdit*>("alignment");
      // The default must be read before the next line replaces it.
      alignmentShown = alignment->text();
      alignment->setText("512");
      Q_EMIT alignment->textEdited("512");
      modal->findChild<QCheckBox*>("prefixOn")->setChecked(true);
      modal->findChild<QLineEdit*>("prefix")->setText("SE_");
      Q_EMIT modal->findChild<QLineEdit*>("prefix")->textEdited("SE_");
      // The header edit follows the archive name while its box is unchecked.
      headerShown = modal->findChild<QLineEdit*>("header")->text();
      modal->findChild<QPushButton*>("make")->click();
      return true;
    });
    window_->CommandAction(Command::Make)->trigger();
    // The job may still be running when trigger() returns. This wait keeps processing events,
    // which the job's progress and the title changes need.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Doc().JobRunning(), 30000);
    QCOMPARE(window_->Doc().LastResult(), koblink::JobResult::Done);
    QVERIFY(titles.filter("%").size() >= 1);
    QCOMPARE(window_->windowTitle(), QString("KOB Link for Windows"));
    QVERIFY(answerer.messages.isEmpty());
    QCOMPARE(alignmentShown, QString("2048"));
    QCOMPARE(headerShown, archive);

    QByteArray mine[3];
    const char* const outputs[] = {"sounds.kob", "sounds.h", "sounds.klg"};
    for (int i = 0; i < 3; ++i) {
      mine[i] = ReadAll(tmp_->filePath("out/") + outputs[i]);
      // Two missing files would both read as empty and compare equal, so emptiness is ruled out
      // first.
      QVERIFY2(!mine[i].isEmpty(), outputs[i]);
      // Removing the window's outputs makes sure that the later reads see only what the tool
      // wrote.
      QVERIFY(QFile::remove(tmp_->filePath("out/") + outputs[i]));
    }
    QString log;
    // The tool gets the same archive path because the header and the log contain that name;
    // another folder would make the bytes differ.
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/koblink",
                              {"-o", archive, "--align", "512", "--prefix", "SE_", "0=" + In("a.vok"),
                               "1=" + In("b.vok"), "2=" + In("c.meq")},
                              tmp_->path(), &log),
             0);
    for (int i = 0; i < 3; ++i) {
      QVERIFY2(mine[i] == ReadAll(tmp_->filePath("out/") + outputs[i]), outputs[i]);
    }
  }

  void aFailedLinkIsReported() {
    AddByDialog({"a.vok", "b.vok"});
    // The file is removed after it was added, so its slot is still filled and the job is what
    // meets the missing file.
    QVERIFY(QFile::remove(In("b.vok")));
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "creationDialog") return false;
      auto* name = modal->findChild<QLineEdit*>("archive");
      name->setText(tmp_->filePath("out/broken"));
      Q_EMIT name->textEdited(name->text());
      modal->findChild<QPushButton*>("make")->click();
      return true;
    });
    window_->CommandAction(Command::Make)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Doc().JobRunning(), 30000);
    // The box may come up shortly after the job has ended, so the message count is waited for as
    // well.
    QTRY_COMPARE(answerer.messages.size(), 1);
    QVERIFY2(answerer.messages[0].contains("broken.kob was not made"), qPrintable(answerer.messages[0]));
    // The file and the system's reason, never the library's coded line.
    QVERIFY2(answerer.messages[0].endsWith("\n" + In("b.vok") + ": No such file or directory"),
             qPrintable(answerer.messages[0]));
    QCOMPARE(qeltest::CodedTexts(answerer.messages), QStringList());
    // A failed link must not leave a partial archive behind.
    QVERIFY(!QFileInfo::exists(tmp_->filePath("out/broken.kob")));
  }

  // A full disk: the box says which file could not be written and why, in the system's
  // words; no output is left.
  void aFullDiskIsNamedInTheBox() {
    std::string why;
    const QString full = QString::fromStdString(qeltest::FullDiskFolder(tmp_->path().toStdString(), &why));
    // Where no full disk can be set up, the folder is empty and the reason goes into the skip
    // note.
    if (full.isEmpty()) QSKIP(why.c_str());
    AddByDialog({"a.vok", "b.vok"});
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "creationDialog") return false;
      auto* name = modal->findChild<QLineEdit*>("archive");
      name->setText(full + "/sounds");
      modal->findChild<QPushButton*>("make")->click();
      return true;
    });
    window_->CommandAction(Command::Make)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Doc().JobRunning(), 30000);
    QTRY_COMPARE(answerer.messages.size(), 1);
    const QString box = answerer.messages[0];
    QVERIFY2(box.startsWith(full + "/sounds.kob was not made"), qPrintable(box));
    // The folder is escaped because a path may hold characters with a meaning in a pattern. Any of
    // the three outputs may be the one that runs out of space, so the pattern accepts each.
    const QRegularExpression reason("\n" + QRegularExpression::escape(full) +
                                    "/sounds\\.(kob|h|klg): No space left on device$");
    QVERIFY2(box.contains(reason), qPrintable(box));
    QCOMPARE(qeltest::CodedTexts(answerer.messages), QStringList());
    // Only the file that fills the disk may remain; hidden files are listed too, so a leftover
    // temporary file would show.
    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList({"filler"}));
    qeltest::ReleaseFullDisk(full.toStdString());
  }

  // Typing in the middle of an edit of the creation dialog puts the text where it was
  // typed and leaves the cursor behind it; the edits that follow the name keep following.
  void typingInTheCreationDialogKeepsTheCursor_data() {
    // The box column names the check box that enables the edit and is empty for the archive, which
    // has none. The at column is the cursor position before typing: 5 in /tmp/sounds is just
    // behind the second slash.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("typed");
    QTest::newRow("archive") << "archive"
                             << ""
                             << "/tmp/sounds" << 5 << "/tmp/XYZsounds";
    QTest::newRow("alignment") << "alignment"
                               << "alignmentOn"
                               << "2048" << 2 << "20XYZ48";
    QTest::newRow("prefix") << "prefix"
                            << "prefixOn"
                            << "SE_" << 1 << "SXYZE_";
    QTest::newRow("header") << "header"
                            << "headerOn"
                            << "/tmp/ids" << 5 << "/tmp/XYZids";
    QTest::newRow("log") << "log"
                         << "logOn"
                         << "/tmp/list" << 5 << "/tmp/XYZlist";
  }

  void typingInTheCreationDialogKeepsTheCursor() {
    QFETCH(QString, edit);
    QFETCH(QString, box);
    QFETCH(QString, start);
    QFETCH(int, at);
    QFETCH(QString, typed);
    koblink::gui::CreationWindow dialog(window_.get(), *desktop_, "/home/noname");
    dialog.show();
    // Keyboard focus needs an active window, so setFocus and the key clicks wait for that.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    if (!box.isEmpty()) dialog.findChild<QCheckBox*>(box)->setChecked(true);
    auto* field = dialog.findChild<QLineEdit*>(edit);
    QVERIFY(field->isEnabled());
    field->setText(start);
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    field->setCursorPosition(at);
    // Writing the text back with setText on each key would send the cursor to the end: after X at
    // 5 the rest would land behind the name, giving /tmp/XsoundsYZ.
    QTest::keyClicks(field, "XYZ");
    QCOMPARE(field->text(), typed);
    // Three characters were typed, so the cursor must stand three places further on.
    QCOMPARE(field->cursorPosition(), at + 3);
    if (edit == "archive") {
      // The unchecked header and log edits follow the name as it is typed.
      QCOMPARE(dialog.findChild<QLineEdit*>("header")->text(), typed);
      QCOMPARE(dialog.findChild<QLineEdit*>("log")->text(), typed);
    }
  }

  // A name typed into the focused edit is what the job writes, whether Enter or the Make
  // button's key ends the dialog.
  void typedNamesReachTheJob_data() {
    // Keys and modifiers travel as plain ints and are cast back where the key is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Alt+M") << int(Qt::Key_M) << int(Qt::AltModifier);
  }

  void typedNamesReachTheJob() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    AddByDialog({"a.vok", "b.vok"});
    const QString archive = tmp_->filePath("out/typed");
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "creationDialog") return false;
      // The log name is typed first and its box is checked, so the archive name typed afterwards
      // must not replace it. The header stays unchecked and follows the archive, hence typed.h
      // next to notes.klg.
      auto* log = modal->findChild<QLineEdit*>("log");
      modal->findChild<QCheckBox*>("logOn")->setChecked(true);
      log->setFocus();
      log->selectAll();
      QTest::keyClicks(log, tmp_->filePath("out/notes"));
      auto* name = modal->findChild<QLineEdit*>("archive");
      name->setFocus();
      // The edit already holds a name; selecting it all makes the typing replace it instead of
      // adding to it.
      name->selectAll();
      QTest::keyClicks(name, archive);
      // The key goes to the name edit while it still has the focus, so the dialog cannot rely on a
      // focus change to pick up the last text.
      QTest::keyClick(name, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
      return true;
    });
    window_->CommandAction(Command::Make)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Doc().JobRunning(), 30000);
    QCOMPARE(window_->Doc().LastResult(), koblink::JobResult::Done);
    QVERIFY(QFileInfo::exists(archive + ".kob"));
    QVERIFY(QFileInfo::exists(archive + ".h"));
    QVERIFY(QFileInfo::exists(tmp_->filePath("out/notes.klg")));
  }

  // "All" filters show files without an extension; every label shows its patterns once.
  void fileDialogFiltersShowEveryFileUnderAll() {
    qeltest::WriteAll(In("README"), "no extension");
    // No file is chosen; the call is only made so that the desktop records the filter the window
    // asks with.
    AddByDialog({});
    const QString filter = desktop_->filters.value(0);
    QFileDialog dialog(window_.get(), "File Open", tmp_->filePath("in"));
    // The child widgets looked up below exist only in Qt's own dialog, not in a native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    qel::qtui::PrepareFileDialog(dialog, filter, 0);
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types != nullptr);
    QStringList labels;
    for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
    QCOMPARE(labels, QStringList({"ALL files (*.*)", "VOK files (*.vok)", "MEQ files (*.meq)"}));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    dialog.show();
    auto shownNames = [&] {
      QStringList names;
      const QModelIndex folder = model->index(tmp_->filePath("in"));
      for (int i = 0; i < model->rowCount(folder); ++i) names << model->index(i, 0, folder).data().toString();
      // The sort is case-sensitive, so README comes before the lower-case names.
      names.sort();
      return names;
    };
    // The file system model reads folders in the background, so the names are waited for instead
    // of compared once.
    QTRY_COMPARE(shownNames(), QStringList({"README", "a.vok", "b.vok", "c.meq", "d.vok"}));
    // Filter 1 is the VOK one: README and c.meq must disappear.
    dialog.selectNameFilter(dialog.nameFilters().value(1));
    QTRY_COMPARE(shownNames(), QStringList({"a.vok", "b.vok", "d.vok"}));
  }

  // Message boxes appear over their window; before the window is shown (a start from the
  // command line), in the middle of the screen. A box is as wide as its title needs.
  void messageBoxesAppearOverTheirWindow() {
    // The window is moved off its default place so that its centre can be told from the screen's;
    // the position may take effect only after some events.
    window_->move(30, 40);
    QTRY_COMPARE(window_->pos(), QPoint(30, 40));
    koblink::gui::LinkerWindow hidden(*desktop_);
    QList<QPoint> centres;
    QList<int> spare;
    // The handler only measures each box and returns false, so it does not count as having
    // answered it.
    ModalAnswerer answerer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        centres << box->frameGeometry().center();
        spare << box->width() - qel::qtui::TitleMinimumWidth(box);
      }
      return false;
    });
    qel::qtui::Message(window_.get(), "KobLink", "over the window", QMessageBox::Information);
    qel::qtui::Message(&hidden, "KobLink", "over the screen", QMessageBox::Information);
    qel::qtui::AskYesNo(window_.get(), "A title far longer than the question under it", "Yes?");
    QCOMPARE(centres.size(), 3);
    // Centres are whole pixels and odd sizes round, so a total distance of 2 is allowed.
    auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };
    QVERIFY(near(centres[0], window_->frameGeometry().center()));
    QVERIFY(near(centres[1], hidden.screen()->availableGeometry().center()));
    QVERIFY(near(centres[2], window_->frameGeometry().center()));
    for (int room : spare) QVERIFY(room >= 0);
  }

  // No visible widget of the main window or of a dialog is drawn smaller than it needs.
  void windowsGiveEveryWidgetItsMinimumSize() {
    // The helper returns one text per problem, so comparing with an empty list prints the
    // offending widgets when it fails.
    QCOMPARE(qeltest::CrampedInTour(koblink::gui::ScreenshotList(*window_), window_.get()), QStringList());
  }

  // Cut shows scissors (the theme's, or our own drawing), never the bin that Delete shows.
  void cutIconIsNotTheBin() {
    // Icons have no content compare, so each is drawn at the same size and compared as an image.
    const QImage cut = window_->CommandAction(Command::Cut)->icon().pixmap(32).toImage();
    const QImage del = window_->CommandAction(Command::Delete)->icon().pixmap(32).toImage();
    const QImage bin = QApplication::style()->standardIcon(QStyle::SP_TrashIcon).pixmap(32).toImage();
    const QImage discard = QApplication::style()->standardIcon(QStyle::SP_DialogDiscardButton).pixmap(32).toImage();
    // An empty image would differ from every bin and pass the checks below, so it is ruled out
    // first.
    QVERIFY(!cut.isNull());
    QVERIFY(cut != del);
    QVERIFY(cut != bin);
    QVERIFY(cut != discard);
  }

  // Every window fits the small screen and keeps its widgets whole there; every dialog is
  // wide enough for its title. (Run at 100 % and, by ctest, at 200 %.)
  void windowsFitTheSmallScreen() {
    // Files are added so that the list is measured with rows in it.
    AddByDialog({"a.vok", "b.vok"});
    QCOMPARE(qeltest::SmallScreenBreaks(koblink::gui::ScreenshotList(*window_), window_.get()), QStringList());
  }

  // Without XDG_RUNTIME_DIR the locks live in a folder of our own, mode 0700, in the
  // temporary folder; one that others could enter is not used.
  void runtimeFolderWithoutXdgIsPrivate() {
    // Neither variable is put back to its old value here except by removal; init sets
    // XDG_RUNTIME_DIR again before the next test.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp_->path().toLocal8Bit());
    const QString folder = tmp_->filePath(QString("qel-%1").arg(::geteuid()));
    // The folder name carries the user's id, so users sharing one temporary folder get different
    // ones. The returned path ends in a slash.
    QCOMPARE(QString::fromStdString(qel::PlatRuntimeFolder()), folder + "/");
    const QFile::Permissions open = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther;
    // Masking with the group and other bits must leave nothing; the owner's bits are not compared.
    QCOMPARE(QFile::permissions(folder) & open, QFile::Permissions());
    qel::PlatInstanceLock lock;
    QCOMPARE(lock.Acquire("KOBLINK"), qel::PlatInstanceLock::Result::kAcquired);
    lock.Release();
    // Read and enter rights for others are enough for the folder to be refused: the path comes
    // back empty and the lock reports unavailable, not already taken.
    QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(qel::PlatRuntimeFolder(), std::string());
    QCOMPARE(lock.Acquire("KOBLINK"), qel::PlatInstanceLock::Result::kUnavailable);
    qunsetenv("TMPDIR");
  }

  void secondStartEndsAtOnce() {
    const QString program = QEL_BIN_DIR "/KobLink";
    QProcess first;
    QVERIFY(qeltest::StartFirstInstance(first, program, "KOBLINK"));
    // The second start must end by itself with status 0 while the first is still running.
    QCOMPARE(qeltest::RunTool(program, {}, tmp_->path()), 0);
    // A killed process cannot clean up, so the start that follows shows that whatever it leaves
    // behind does not block a new first instance.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QProcess next;
    QVERIFY(qeltest::StartFirstInstance(next, program, "KOBLINK"));
    next.kill();
    next.waitForFinished(10000);
  }
};

// Supplies main() with an application object. The class is declared in a .cpp file, so the
// generated moc code has to be included after it.
QTEST_MAIN(LinkerGuiTest)
#include "linker_gui_test.moc"
