// VokEncoder's window driven as a user would (headless): the Add dialog's path and a
// synthetic drop, format and preset, keycode, loop settings, Encode with its overwrite
// question, and the files written compared with the command-line tool's for the same inputs.
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <memory>

#include "apps/encoder/gui/encoder_dialogs.h"
#include "apps/encoder/gui/encoder_window.h"
#include "apps/encoder/real_engine.h"
#include "platform/thread.h"
#include "apps/qtcommon/window_tools.h"
#include "qtsupport/instance_check.h"
#include "qtsupport/qt_test_support.h"

using namespace qel::encoder;
using qeltest::ModalAnswerer;
using qeltest::ReadAll;
using qeltest::StubDesktop;

// Builds an EncoderWindow for each test in a temporary folder, works its widgets by object name
// and compares what it writes with vokencoder's output. Inputs are copied to in/, the window
// writes to out/ and the tool to cli/, and files are compared byte by byte. StubDesktop stands in
// for file dialogs and opened pages, while ModalAnswerer deals with dialogs that would otherwise
// block the test. The engine is shared by all tests; folder, desktop and window are new each time.
// Later tests also cover the bridge between worker and window thread and start the VokEncoder
// program itself.
Q_DECLARE_METATYPE(std::vector<OverwriteAnswer>)

class EncoderGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  // Created once in initTestCase and kept by cleanup, so it outlives every window built on it.
  std::unique_ptr<RealEngine> engine_;
  std::unique_ptr<StubDesktop> desktop_;
  // Built on *engine_ and *desktop_, so it has to be destroyed before either of them.
  std::unique_ptr<gui::EncoderWindow> window_;
  QString runtimeDir_;

  QString In(const QString& name) const { return tmp_->filePath("in/" + name); }
  QString Out(const QString& name) const { return tmp_->filePath("out/" + name); }
  template <typename T>
  T* Find(const char* name) const {
    T* widget = window_->findChild<T*>(name);
    // qFatal ends the program, so callers can use the returned pointer without a null check.
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
  }
  void AddByDialog(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) paths << In(name);
    // The answer is queued before the click, because the stub hands it out while the click is
    // being handled.
    desktop_->openFiles.push_back(paths);
    Find<QPushButton>("add")->click();
  }
  // A drop as the window system delivers it: enter, then drop, at the list.
  void DropOnWindow(const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // Drag and drop events of an item view go to its viewport, not to the view itself.
    QWidget* target = Find<QTreeWidget>("targetList")->viewport();
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A failed QVERIFY returns from this helper only; the test is marked as failed but its next
    // lines still run.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  void SetOutputFolder(const QString& folder) { Find<QComboBox>("outputDir")->setEditText(folder); }
  void TypeKeycode(const QString& text) {
    QLineEdit* box = Find<QLineEdit>("keycode");
    // Focus events are sent by hand, so entering and leaving the box does not depend on whether
    // the headless window is active.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(box, &in);
    // Cleared after the focus event, so that a text such as "(none)" does not end up in front of
    // the typed key.
    box->clear();
    QTest::keyClicks(box, text);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(box, &out);
  }
  // Encode as the button does; the progress window's OK is pressed once it is enabled.
  std::optional<JobReport> Encode(ModalAnswerer::Handler overwrite = {}) {
    // The handler returns true once it has dealt with a dialog and false when it has not, as for a
    // progress window whose OK is still disabled. An overwrite question without a handler from the
    // caller also counts as not dealt with.
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() == "overwriteDialog") return overwrite && overwrite(modal);
      if (modal->objectName() == "progressDialog") {
        auto* ok = modal->findChild<QPushButton*>("ok");
        if (!ok->isEnabled()) return false;
        ok->click();
        return true;
      }
      return false;
    });
    // Returns only after the job and its dialogs are over, so the answerer has to stay alive
    // across this call.
    const auto report = window_->Encode();
    lastMessages_ = answerer.messages;
    return report;
  }
  // The command-line tool's outputs for the same inputs, into cli/.
  void RunTool(const QStringList& args) {
    QDir(tmp_->path()).mkpath("cli");
    QString log;
    // The tool works inside in/, so tests pass bare file names, and -odir is added here to keep
    // its outputs apart from the window's.
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/vokencoder", args + QStringList{"-odir=" + tmp_->filePath("cli/")},
                              tmp_->filePath("in"), &log),
             0);
  }
  // Reads the rows from top to bottom. The tests use column 0 for the name, 1 for the format, 2
  // for the sample count and 3 for the loop.
  QStringList ListColumn(int column) const {
    QStringList texts;
    auto* list = Find<QTreeWidget>("targetList");
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
  }
  // Messages of the latest Encode call; a second call in the same test replaces them.
  QStringList lastMessages_;

 private Q_SLOTS:
  // Qt Test runs this once before the first test, whereas init and cleanup run around each test
  // and each data row.
  void initTestCase() {
    qeltest::QuietOffscreenNotes();
    engine_ = std::make_unique<RealEngine>([](const std::string&) {});
  }

  void init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QDir root(tmp_->path());
    QVERIFY(root.mkpath("in"));
    for (const char* name : {"speech.wav", "music_loop.wav", "chime.aif"}) {
      QVERIFY(QFile::copy(QString(QEL_EXAMPLES_DIR "/") + name, In(name)));
    }
    // Each test has a runtime folder of its own for the programs' locks.
    runtimeDir_ = tmp_->filePath("run");
    QVERIFY(root.mkpath("run"));
    // Owner-only access is what the XDG specification requires of a runtime folder.
    QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before any program is started, since child processes inherit it and put their locks
    // there.
    qputenv("XDG_RUNTIME_DIR", runtimeDir_.toLocal8Bit());
    desktop_ = std::make_unique<StubDesktop>();
    window_ = std::make_unique<gui::EncoderWindow>(*engine_, *desktop_);
    window_->show();
    // The folder is named but not created, so the first Encode of a test leads to the question
    // about creating it.
    SetOutputFolder(tmp_->filePath("out/"));
  }

  void cleanup() {
    // The window goes first because it uses the desktop, and the folder goes last because both may
    // still refer to files in it.
    window_.reset();
    desktop_.reset();
    tmp_.reset();
  }

  void addDialogAndDropFillTheList() {
    // notes.txt is never created in in/, so only the speech file may reach the list.
    AddByDialog({"speech.wav", "notes.txt"});
    QCOMPARE(ListColumn(0), QStringList({"speech.wav"}));
    QCOMPARE(desktop_->titles.value(0), QString("Add"));

    // A drop of a file and a folder: the file joins the list (at the top), the folder is
    // no target.
    DropOnWindow({In("chime.aif"), tmp_->filePath("in")});
    QCOMPARE(ListColumn(0), QStringList({"chime.aif", "speech.wav"}));
    QCOMPARE(Find<QLabel>("total")->text(), QString("Total   2 file(s)"));
    // Row 1 is speech.wav, pushed down by the file dropped after it.
    QVERIFY(ListColumn(1).value(1).endsWith("MONO"));

    // One dropped folder becomes the output directory.
    DropOnWindow({tmp_->filePath("in")});
    // The folder is taken over with a slash added at its end.
    QCOMPARE(Find<QComboBox>("outputDir")->currentText(), tmp_->filePath("in") + "/");
  }

  void encodeMatchesTheTool_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("vem");
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<QStringList>("toolArgs");
    // Each row pairs the window's settings with the tool arguments that must give the same bytes.
    QTest::newRow("VOK, two files, keycode") << QStringList{"speech.wav", "chime.aif"} << false << "gui-key"
                                             << QStringList{"speech.wav", "chime.aif", "-key=gui-key"};
    QTest::newRow("VEM preset 4") << QStringList{"speech.wav"} << true << ""
                                  << QStringList{"speech.wav", "-vem", "-bap=preset4.bap"};
  }
  void encodeMatchesTheTool() {
    QFETCH(QStringList, files);
    QFETCH(bool, vem);
    QFETCH(QString, keycode);
    QFETCH(QStringList, toolArgs);
    AddByDialog(files);
    if (vem) {
      Find<QRadioButton>("vem")->click();
      // The preset buttons can be used once VEM is chosen, so the format has to be clicked first.
      QVERIFY(Find<QWidget>("preset4")->isEnabled());
      Find<QRadioButton>("preset4")->click();
      QVERIFY(Find<QLineEdit>("digit0")->isReadOnly());
      // The preset has two 5s, ten 3s and five 1s, 17 values in all, so digit16 is the last 1 and
      // digit17 the first 0.
      QCOMPARE(Find<QLineEdit>("digit16")->text(), QString("1"));
      QCOMPARE(Find<QLineEdit>("digit17")->text(), QString("0"));
      // The same pattern as a file, one value per line, which the tool reads through -bap.
      qeltest::WriteAll(In("preset4.bap"), "5\r\n5\r\n3\r\n3\r\n3\r\n3\r\n3\r\n3\r\n3\r\n3\r\n3\r\n3\r\n1\r\n1\r\n1\r\n1\r\n1\r\n"
                                           "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    }
    if (!keycode.isEmpty()) TypeKeycode(keycode);
    // The output folder is missing: the window asks to create it (answered Yes).
    const auto report = Encode();
    QVERIFY(report);
    QVERIFY(report->AllEncoded());
    QVERIFY(lastMessages_.value(0).endsWith("Create a directory?"));
    RunTool(toolArgs);
    for (const QString& file : files) {
      const QString output = QFileInfo(file).completeBaseName() + (vem ? ".vem" : ".vok");
      const QByteArray mine = ReadAll(Out(output));
      // An output missing on both sides must not pass as a match, so emptiness is checked before
      // the comparison.
      QVERIFY2(!mine.isEmpty(), qPrintable(output));
      QVERIFY2(mine == ReadAll(tmp_->filePath("cli/" + output)), qPrintable(output + " differs from the tool's"));
    }
  }

  void loopSettingsReachTheFile() {
    AddByDialog({"music_loop.wav"});
    auto* list = Find<QTreeWidget>("targetList");
    list->topLevelItem(0)->setSelected(true);
    // The row is made both selected and current, so that the L key below has a row to act on.
    list->setCurrentItem(list->topLevelItem(0));
    // The list shows the count with thousands separators: "44,100" becomes 44100.
    const qint64 samples = ListColumn(2).value(0).remove(',').toLongLong();
    // The second case ends at 20000, and a shorter file would cap that value and change the
    // expected text.
    QVERIFY(samples > 20000);
    struct Case {
      const char* begin;
      const char* end;
      QString loop;
    };
    // The end is capped at the row's samples; a typed range is used in order.
    const Case cases[] = {{"0", "999999", QString("0-%1").arg(samples)}, {"20000", "1000", "1000-20000"}};
    for (const Case& c : cases) {
      ModalAnswerer answerer([&](QWidget* modal) {
        if (modal->objectName() != "loopDialog") return false;
        // The unit is chosen before the numbers are typed, so that they are taken as samples.
        modal->findChild<QRadioButton*>("bySample")->click();
        modal->findChild<QLineEdit*>("begin")->setText(c.begin);
        modal->findChild<QLineEdit*>("end")->setText(c.end);
        static_cast<QDialog*>(modal)->accept();
        return true;
      });
      // The dialog opens and is answered within this key press, so the row can be checked right
      // after it.
      QTest::keyClick(list, Qt::Key_L);
      QCOMPARE(ListColumn(3).value(0), c.loop);
    }
    // The loop of the last case, 1000-20000, is still set on the row, and the tool gets the same
    // range below.
    QVERIFY(Encode());
    RunTool({"music_loop.wav", "-lps=1000", "-lpe=20000"});
    QVERIFY(ReadAll(Out("music_loop.vok")) == ReadAll(tmp_->filePath("cli/music_loop.vok")));
  }

  void overwriteAnswers_data() {
    // A column of this type works because of the Q_DECLARE_METATYPE at the top; QFETCH must name
    // the same type.
    QTest::addColumn<std::vector<OverwriteAnswer>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("chimeReplaced");
    QTest::addColumn<bool>("speechReplaced");
    QTest::addColumn<bool>("failed");
    QTest::newRow("Yes") << std::vector{OverwriteAnswer::Yes, OverwriteAnswer::Yes} << 2 << true << true << false;
    QTest::newRow("Yes to All") << std::vector{OverwriteAnswer::YesToAll} << 1 << true << true << false;
    QTest::newRow("No") << std::vector{OverwriteAnswer::No, OverwriteAnswer::No} << 2 << false << false << false;
    // Cancel ends the job at the first question, so the second file is neither asked about nor
    // replaced.
    QTest::newRow("Cancel") << std::vector{OverwriteAnswer::Cancel} << 1 << false << false << true;
  }
  void overwriteAnswers() {
    QFETCH(std::vector<OverwriteAnswer>, answers);
    QFETCH(int, questions);
    QFETCH(bool, chimeReplaced);
    QFETCH(bool, speechReplaced);
    QFETCH(bool, failed);
    AddByDialog({"speech.wav", "chime.aif"});
    // The first run finds no outputs and asks nothing about overwriting; its files serve as the
    // reference for a replaced output.
    QVERIFY(Encode());
    const QByteArray chime = ReadAll(Out("chime.vok"));
    const QByteArray speech = ReadAll(Out("speech.vok"));
    QVERIFY(!chime.isEmpty() && !speech.isEmpty());
    // Short marker contents make a kept file easy to tell from one that was encoded again.
    qeltest::WriteAll(Out("chime.vok"), "old");
    qeltest::WriteAll(Out("speech.vok"), "old");

    QStringList asked;
    size_t next = 0;
    // Indexed by the numeric value of OverwriteAnswer, so the order must follow that enumeration.
    const char* const buttons[] = {"yes", "yesToAll", "no", "cancel"};
    const auto report = Encode([&](QWidget* modal) {
      // Only direct children are searched, which finds the label with the question and not one
      // nested in another widget.
      asked << modal->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->text();
      // A question beyond the planned ones gets Cancel, so the job ends and the count below fails
      // instead of the test hanging.
      const OverwriteAnswer answer = next < answers.size() ? answers[next++] : OverwriteAnswer::Cancel;
      modal->findChild<QPushButton*>(buttons[static_cast<int>(answer)])->click();
      return true;
    });
    QVERIFY(report);
    QCOMPARE(asked.size(), questions);
    QCOMPARE(ReadAll(Out("chime.vok")), chimeReplaced ? chime : QByteArray("old"));
    QCOMPARE(ReadAll(Out("speech.vok")), speechReplaced ? speech : QByteArray("old"));
    QCOMPARE(report->end == JobEnd::Failed, failed);
    // A cancelled job shows this message once, and a job that merely keeps old files shows none.
    QCOMPARE(lastMessages_.filter("Please check the audio file.").size(), failed ? 1 : 0);
  }

  void keycodeAndPatternBoxes() {
    {
      ModalAnswerer answerer;
      // Two characters are below the minimum of 3, and the message already appears while the
      // helper takes the focus away.
      TypeKeycode("ab");
      QCOMPARE(answerer.messages, QStringList({"Please specify the length of keycode between 3 - 255."}));
    }
    // The refused text is dropped: the box shows its empty state again and the application holds
    // no key.
    QCOMPARE(Find<QLineEdit>("keycode")->text(), QString("(none)"));
    QCOMPARE(window_->App().Keycode(), std::string());

    Find<QRadioButton>("vem")->click();
    Find<QRadioButton>("preset4")->click();
    // Switching from a preset to the user setting keeps the preset's digits and makes them
    // editable, hence the 5 below.
    Find<QRadioButton>("userSetting")->click();
    QLineEdit* first = Find<QLineEdit>("digit0");
    QVERIFY(!first->isReadOnly());
    QCOMPARE(first->text(), QString("5"));
    // A typed digit replaces the old one, so the box shows "7" and not "57".
    QTest::keyClick(first, Qt::Key_7);
    QTest::keyClick(first, Qt::Key_X);  // not a digit: ignored
    QCOMPARE(first->text(), QString("7"));
    QCOMPARE(window_->App().Pattern().Values()[0], 7);
    // The accepted digit moved the focus from box 0 to box 1, and the ignored letter left it
    // there.
    QCOMPARE(window_->App().Pattern().Focus(), 1);
  }

  // The box as a user reaches it: the window active, a click into the box, typed keys.
  QLineEdit* FocusKeycodeAndType(const QString& text) {
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) qFatal("the window never became active");
    QLineEdit* box = Find<QLineEdit>("keycode");
    QTest::mouseClick(box, Qt::LeftButton);
    if (!box->hasFocus()) qFatal("a click did not focus the keycode box");
    box->selectAll();
    QTest::keyClicks(box, text);
    return box;
  }
  // Decodes a VOK file into a WAV file beside it; its bytes (empty when the decode failed).
  QByteArray Decoded(const QString& vok, const std::string& keycode) {
    const QString wav = vok + (keycode.empty() ? ".plain.wav" : ".keyed.wav");
    if (engine_->Decode(vok.toStdString(), wav.toStdString(), keycode, [](int) {}) < 0) return {};
    return ReadAll(wav);
  }

  // Encode started with its accelerator while the keycode box still has the focus: the
  // typed keycode is checked and used, as if the box had been left first.
  void acceleratorTakesTheTypedKeycode_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("encodes");
    QTest::newRow("keycode") << "gui-key" << true;
    QTest::newRow("too short") << "ab" << false;
  }
  void acceleratorTakesTheTypedKeycode() {
    QFETCH(QString, typed);
    QFETCH(bool, encodes);
    QVERIFY(QDir(tmp_->path()).mkpath("out"));
    AddByDialog({"speech.wav"});
    QLineEdit* box = FocusKeycodeAndType(typed);
    bool progressShown = false;
    bool jobDone = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "progressDialog") return false;
      progressShown = true;
      auto* ok = modal->findChild<QPushButton*>("ok");
      if (!ok->isEnabled()) return false;
      ok->click();
      jobDone = true;
      return true;
    });
    // The accelerator presses the button as a click would (after its short press).
    QTest::keyClick(box, Qt::Key_E, Qt::AltModifier);
    if (!encodes) {
      QTRY_COMPARE(answerer.messages, QStringList({"Please specify the length of keycode between 3 - 255."}));
      QTest::qWait(300);
      QVERIFY(!progressShown);
      QVERIFY(!QFileInfo::exists(Out("speech.vok")));
      QCOMPARE(window_->App().KeycodeBox(), std::string("(none)"));
      QCOMPARE(window_->App().Keycode(), std::string());
      return;
    }
    QTRY_VERIFY(jobDone);
    QVERIFY(answerer.messages.isEmpty());
    QCOMPARE(window_->App().Keycode(), typed.toStdString());
    // Scrambled with that keycode: it decodes with it to the unscrambled stream's samples,
    // and not without it.
    RunTool({"speech.wav"});
    const QByteArray plain = Decoded(tmp_->filePath("cli/speech.vok"), "");
    QVERIFY(!plain.isEmpty());
    QVERIFY(ReadAll(Out("speech.vok")) != ReadAll(tmp_->filePath("cli/speech.vok")));
    QCOMPARE(Decoded(Out("speech.vok"), typed.toStdString()), plain);
    QVERIFY(Decoded(Out("speech.vok"), "").isEmpty());
  }

  // Closing the window while the keycode box has the focus: the settings get the box's
  // text after the box's own check.
  void closingTakesTheFocusedKeycode_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("messages");
    QTest::newRow("keycode") << "closing-key"
                             << "closing-key" << 0;
    QTest::newRow("too short") << "ab"
                               << "" << 1;
  }
  void closingTakesTheFocusedKeycode() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(int, messages);
    const QString settings = tmp_->filePath("VokEncoder.ini");
    window_->LoadSettings(settings.toStdString());
    FocusKeycodeAndType(typed);
    ModalAnswerer answerer;
    QVERIFY(window_->close());
    QCOMPARE(answerer.messages.size(), messages);
    QCOMPARE(QString::fromUtf8(ReadAll(settings)).split('\n').value(0), stored);
  }

  // A row that failed is marked and selected when its job ends, and only then: encoding
  // it again or choosing other rows takes the mark away, and a later Delete removes only
  // what the user chose.
  void failedRowMarksLastUntilTheRowRunsOrTheUserChooses() {
    QVERIFY(QDir(tmp_->path()).mkpath("out"));
    AddByDialog({"speech.wav", "chime.aif"});  // chime.aif is the first row
    auto* list = Find<QTreeWidget>("targetList");
    const auto red = [&](int row) { return list->topLevelItem(row)->foreground(0).color() == Qt::red; };
    const auto failOnce = [&] {
      QFile::remove(Out("chime.vok"));  // no overwrite question before the failure
      QVERIFY(QFile::rename(In("chime.aif"), In("chime.moved")));
      const auto report = Encode();
      QVERIFY(report && report->end == JobEnd::Failed);
      QVERIFY(QFile::rename(In("chime.moved"), In("chime.aif")));
      QVERIFY(red(0));
      QVERIFY(list->topLevelItem(0)->isSelected());
      QVERIFY(!list->topLevelItem(1)->isSelected());
    };
    failOnce();
    const auto report = Encode([](QWidget* modal) {
      modal->findChild<QPushButton*>("yesToAll")->click();
      return true;
    });
    QVERIFY(report && report->AllEncoded());
    QVERIFY(!red(0));

    failOnce();
    // The user clicks the other row: the mark goes, and stays gone after an action.
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->topLevelItem(1)).center());
    QVERIFY(!red(0));
    QVERIFY(!list->topLevelItem(0)->isSelected());
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(ListColumn(0), QStringList({"chime.aif"}));
    QVERIFY(!red(0));
    QVERIFY(!list->topLevelItem(0)->isSelected());
  }

  // A dropped stream that cannot be decoded says so in a box with the file and the reason,
  // and writes nothing.
  void failedDropDecodeShowsTheReason_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a stream") << QByteArray(4096, 'x') << "";
    QTest::newRow("scrambled, no keycode") << QByteArray() << "keycode";
  }
  void failedDropDecodeShowsTheReason() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString stream = In("dropped.vok");
    if (bytes.isEmpty()) {
      QVERIFY(engine_->EncodeVok({In("speech.wav").toStdString(), stream.toStdString(), 0, 0, false, "drop-key", {}},
                                 [](int) {}) > 0);
    } else {
      qeltest::WriteAll(stream, bytes);
    }
    const QString output = tmp_->filePath("dropped.aif");
    desktop_->saveFile.push_back(output);
    ModalAnswerer answerer;
    DropOnWindow({stream});
    QCOMPARE(answerer.messages.size(), 1);
    const QString box = answerer.messages.value(0);
    QVERIFY2(box.startsWith("Failed, decode a file.\n\"" + stream + "\"\n"), qPrintable(box));
    // The reason follows the file: the engine's own words.
    QVERIFY2(box.split('\n').size() > 2 && !box.split('\n').value(2).isEmpty(), qPrintable(box));
    if (!reason.isEmpty()) QVERIFY2(box.contains(reason), qPrintable(box));
    QVERIFY(!QFileInfo::exists(output));
  }

  void playHelpAndOutputFolderGoToTheDesktop() {
    AddByDialog({"speech.wav"});
    auto* list = Find<QTreeWidget>("targetList");
    QTest::keyClick(list, Qt::Key_P);  // nothing selected: nothing happens
    QVERIFY(desktop_->opened.isEmpty());
    list->topLevelItem(0)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_P);
    QCOMPARE(desktop_->opened, QStringList({QUrl::fromLocalFile(In("speech.wav")).toString()}));
    window_->SetHelpPath(In("chime.aif").toStdString());  // any existing page
    Find<QPushButton>("help")->click();
    // The list holds both pages, the played file and the help page.
    QCOMPARE(desktop_->opened.size(), 2);
  }

  // The thread contract of the core's user interface: a question asked on a worker thread
  // is answered on the window thread, and the worker gets that answer.
  void questionsFromTheWorkerAreAnsweredOnTheWindowThread() {
    // Takes the place of the window's own user interface and notes the thread on which each call
    // arrives.
    struct Recorder : EncoderUi {
      QThread* askedOn = nullptr;
      QThread* shownOn = nullptr;
      void ShowMessage(std::string_view, MessageIcon) override { shownOn = QThread::currentThread(); }
      bool AskYesNo(std::string_view) override { return true; }
      OverwriteAnswer AskOverwrite(std::string_view) override {
        askedOn = QThread::currentThread();
        return OverwriteAnswer::YesToAll;
      }
    } recorder;
    // Created on the test's thread and therefore belongs to it, which is where the bridge has to
    // deliver the calls.
    QObject windowSide;
    gui::ThreadBridgeUi bridge(&windowSide, recorder);
    struct Work {
      gui::ThreadBridgeUi* bridge;
      // Starts with a value other than the expected one, so an answer that never gets back is
      // noticed.
      OverwriteAnswer answer = OverwriteAnswer::Cancel;
      // Set last by the worker, so once it reads true the answer has been written.
      std::atomic<bool> done{false};
    } work{&bridge};
    qel::PlatThread worker;
    QVERIFY(worker.Start(
        [](void* arg) {
          auto* w = static_cast<Work*>(arg);
          w->bridge->ShowMessage("x", MessageIcon::Information);
          w->answer = w->bridge->AskOverwrite("x.vok");
          w->done = true;
        },
        &work));
    // Waiting this way keeps the event loop running, which the bridge needs to deliver the
    // worker's calls. Joining at once would block this thread while the worker waits for its
    // answer.
    QTRY_VERIFY_WITH_TIMEOUT(work.done.load(), 20000);
    worker.Join();
    QCOMPARE(recorder.shownOn, QCoreApplication::instance()->thread());
    QCOMPARE(recorder.askedOn, QCoreApplication::instance()->thread());
    QCOMPARE(work.answer, OverwriteAnswer::YesToAll);
  }

  // No visible widget of the main window or of a dialog is drawn smaller than it needs.
  void windowsGiveEveryWidgetItsMinimumSize() {
    // The tour returns the widgets that are too small, so an empty list means that everything
    // fits.
    QCOMPARE(qeltest::CrampedInTour(gui::ScreenshotList(*window_, *engine_), window_.get()), QStringList());
  }

  // The same on the smallest screen the window must serve: 1920x1080 at 200 % leaves
  // 960x540 logical pixels (the test also runs with QT_SCALE_FACTOR=2).
  void windowsFitASmallScreen() {
    AddByDialog({"speech.wav", "music_loop.wav"});
    // Paths far wider than the screen: the progress window and the overwrite question show
    // them shortened, not stretched.
    const QString deep = "in/" + QStringList(12, "a_rather_long_folder_name").join('/');
    QVERIFY(QDir(tmp_->path()).mkpath(deep));
    QVERIFY(QFile::copy(In("chime.aif"), tmp_->filePath(deep + "/chime.aif")));
    desktop_->openFiles.push_back({tmp_->filePath(deep + "/chime.aif")});
    Find<QPushButton>("add")->click();
    window_->App().SetOutputDirectory(tmp_->filePath(deep + "/").toStdString());
    window_->Refresh();
    const QStringList cramped = qeltest::SmallScreenBreaks(gui::ScreenshotList(*window_, *engine_), window_.get());
    QVERIFY2(cramped.isEmpty(), qPrintable(cramped.join('\n')));
  }

  // Files on the window program's command line are encoded at once; the progress window
  // closes by itself and the program ends with 0, its files equal to the tool's.
  void commandLineStartEncodesAndEnds() {
    QVERIFY(QDir(tmp_->path()).mkpath("out"));  // a missing one would be asked about in a window
    QString log;
    // The program inherits this test's runtime folder, so another running instance with a
    // different one does not get in its way.
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokEncoder", {"speech.wav", "-odir=" + tmp_->filePath("out/")},
                              tmp_->filePath("in"), &log),
             0);
    RunTool({"speech.wav"});
    const QByteArray mine = ReadAll(Out("speech.vok"));
    QVERIFY2(!mine.isEmpty(), qPrintable(log));
    QVERIFY(mine == ReadAll(tmp_->filePath("cli/speech.vok")));
  }

  // "Open with" from a file manager (the desktop entry's --add): the window opens with the
  // files and encodes nothing, neither beside them nor where it was started; a second such
  // start hands its files to the first and ends.
  void openWithAddsWithoutEncoding() {
    const QString program = QEL_BIN_DIR "/VokEncoder";
    QProcess first;
    first.setWorkingDirectory(tmp_->path());
    QVERIFY(qeltest::StartFirstInstance(first, program, "QEL_VOK_ENCODER", {"--add", In("speech.wav")}));
    QTest::qWait(1000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(QDir(tmp_->filePath("in")).entryList({"*.vok"}), QStringList());
    QCOMPARE(QDir(tmp_->path()).entryList({"*.vok"}), QStringList());
    QString log;
    QCOMPARE(qeltest::RunTool(program, {"--add", In("chime.aif")}, tmp_->path(), &log), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(QDir(tmp_->filePath("in")).entryList({"*.vok"}), QStringList());
    first.kill();
    QVERIFY(first.waitForFinished(10000));
  }

  // A later "Open with" start hands its files to this window, which adds them as if they
  // were dropped on it; while a dialog is open they wait for it to close.
  void laterOpenWithHandsTheFilesOver() {
    qel::PlatInstanceLock lock;
    QCOMPARE(lock.Acquire("QEL_VOK_ENCODER"), qel::PlatInstanceLock::Result::kAcquired);
    QVERIFY(gui::ListenForLaterStarts(*window_, lock.path()));
    QProcess later;
    later.setWorkingDirectory(tmp_->filePath("in"));  // a relative name is made whole by the sender
    later.start(QEL_BIN_DIR "/VokEncoder", {"--add", "speech.wav"});
    QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 30000);
    QCOMPARE(later.exitCode(), 0);
    QCOMPARE(ListColumn(0), QStringList({"speech.wav"}));
    QCOMPARE(ListColumn(4), QStringList({tmp_->filePath("in/")}));
    QVERIFY(QDir(tmp_->filePath("in")).entryList({"*.vok"}).isEmpty());

    // With the about box open the handed file waits; it joins the list once the box closes.
    QStringList whileOpen;
    bool started = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "aboutBox") return false;
      if (!started) {
        started = true;
        later.start(QEL_BIN_DIR "/VokEncoder", {"--add", In("chime.aif")});
        return false;
      }
      if (later.state() != QProcess::NotRunning) return false;
      QTest::qWait(300);
      whileOpen = ListColumn(0);
      static_cast<QDialog*>(modal)->accept();
      return true;
    });
    QTimer::singleShot(0, window_.get(), [this] { window_->OpenAboutBox(); });
    QTRY_VERIFY_WITH_TIMEOUT(!whileOpen.isEmpty(), 30000);
    QCOMPARE(later.exitCode(), 0);
    QCOMPARE(whileOpen, QStringList({"speech.wav"}));
    QTRY_COMPARE(ListColumn(0), QStringList({"chime.aif", "speech.wav"}));
  }

  // The desktop knows the window by its entry and shows the program's own icon.
  void programIdentity() {
    qel::qtui::SetProgramIdentity("VokEncoder", "qelaudio-vokencoder");
    QCOMPARE(QGuiApplication::desktopFileName(), QString("VokEncoder"));
    const QImage icon = window_->windowIcon().pixmap(64, 64).toImage();
    QCOMPARE(icon.pixelColor(6, 32), QColor(0x2d, 0x5d, 0x8a));
  }

  void secondStartEndsAtOnce() {
    const QString program = QEL_BIN_DIR "/VokEncoder";
    QProcess first;
    QVERIFY(qeltest::StartFirstInstance(first, program, "QEL_VOK_ENCODER"));
    QString log;
    // A second start without files ends quietly with 0, but one that was given a file reports 1,
    // as that file is not encoded.
    QCOMPARE(qeltest::RunTool(program, {}, tmp_->path(), &log), 0);
    QCOMPARE(qeltest::RunTool(program, {In("speech.wav")}, tmp_->path(), &log), 1);
    QVERIFY2(log.contains("already running"), qPrintable(log));
    // The refused run was started in this folder, so an output without a folder of its own would
    // have appeared here.
    QVERIFY(!QFileInfo::exists(tmp_->filePath("speech.vok")));
    // A killed instance leaves no lock behind.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QProcess next;
    QVERIFY(qeltest::StartFirstInstance(next, program, "QEL_VOK_ENCODER"));
    next.kill();
    // The process has to be gone before cleanup deletes the folder that holds its lock.
    next.waitForFinished(10000);
  }
};

QTEST_MAIN(EncoderGuiTest)
#include "encoder_gui_test.moc"
