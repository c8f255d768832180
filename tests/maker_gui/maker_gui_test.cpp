// VunMaker's window driven as a user would (headless): tracks added by the Add button's
// dialog, edited and refused; a VUN made through Encode and the 0 ms timer, compared byte
// for byte with the command-line tool's; Cancel in the middle, with and without an older
// output of that name.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "apps/encoder/encoder_messages.h"
#include "apps/maker/gui/maker_window.h"
#include "apps/player/player_text.h"
#include "apps/qtcommon/window_tools.h"
#include "maker/maker_fixtures.h"
#include "qtsupport/qt_test_support.h"
#include "support/full_disk.h"

using qeltest::ModalAnswerer;
using qeltest::ReadAll;

// Each test works on a fresh folder, stub desktop and window made by init(), and reaches the
// widgets by object name. The stub supplies the answers to file and folder dialogs, while a
// ModalAnswerer living in the test deals with modal boxes. The helpers stay outside the private
// slots section because Qt Test runs the slots there as tests, apart from its reserved names and
// the _data functions.
class MakerGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<qeltest::StubDesktop> desktop_;
  std::unique_ptr<qel::maker::gui::MakerWindow> window_;

  QString In(const QString& name) const { return tmp_->filePath("in/" + name); }
  QString Out(const QString& name) const { return tmp_->filePath("out/" + name); }
  template <typename T>
  T* Find(const char* name) const {
    T* found = window_->findChild<T*>(name);
    // A misspelled or renamed widget ends the run here with its name, so callers can use the
    // pointer without a check.
    if (found == nullptr) qFatal("no widget %s", name);
    return found;
  }
  QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
  QTreeWidget* List() const { return Find<QTreeWidget>("trackList"); }
  // The list shows 32 rows even when it holds no tracks; rows with an empty name column are
  // skipped, leaving the real tracks in order.
  QStringList Names() const {
    QStringList names;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
      if (!List()->topLevelItem(i)->text(1).isEmpty()) names << List()->topLevelItem(i)->text(1);
    }
    return names;
  }
  // The reply is queued before the click, so the stub already has it when the window asks for
  // files.
  void AddByDialog(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) paths << In(name);
    desktop_->openFiles.push_back(paths);
    Button("add")->click();
  }
  // QLineEdit sends textEdited for a user's typing but not for setText, so the signal is sent by
  // hand to make the path count as typed.
  void SetOutput(const QString& path) {
    auto* box = Find<QLineEdit>("output");
    box->setText(path);
    Q_EMIT box->textEdited(path);
  }
  // Files in the output folder, hidden ones included.
  QStringList OutFiles() const {
    return QDir(tmp_->filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // The three files share length and rate, so they can stand in one list, though b.wav is mono.
  // Only a.wav has cues: with 30000 frames they lie at 7500 and 15011.
  void WriteTracks(uint32_t frames) {
    makertest::WavMarkers cues;
    cues.cues = {frames / 4, frames / 2 + 11};
    makertest::WriteWav(qel::qtui::ToPath(In("a.wav")), 44100, makertest::MakeSamples(2, frames, 1), cues);
    makertest::WriteWav(qel::qtui::ToPath(In("b.wav")), 44100, makertest::MakeSamples(1, frames, 2));
    makertest::WriteWav(qel::qtui::ToPath(In("c.wav")), 44100, makertest::MakeSamples(2, frames, 3));
  }

 private Q_SLOTS:
  void initTestCase() {
    qeltest::QuietOffscreenNotes();
  }

  // Qt Test calls this before each test function and again for each data row, so no test sees
  // another's files or tracks. short.wav is one sample shorter than the others, the smallest
  // difference the list has to refuse.
  void init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QDir root(tmp_->path());
    QVERIFY(root.mkpath("in") && root.mkpath("out"));
    WriteTracks(30000);
    makertest::WriteWav(qel::qtui::ToPath(In("short.wav")), 44100, makertest::MakeSamples(1, 29999, 4));
    qeltest::WriteAll(In("notes.txt"), "not a sound");
    desktop_ = std::make_unique<qeltest::StubDesktop>();
    window_ = std::make_unique<qel::maker::gui::MakerWindow>(*desktop_);
    window_->show();
  }

  // The window was built on a reference to the desktop, so it goes first; the folder goes last,
  // once nothing uses its files.
  void cleanup() {
    window_.reset();
    desktop_.reset();
    tmp_.reset();
  }

  void tracksAreAddedRefusedAndEdited() {
    QCOMPARE(List()->topLevelItemCount(), 32);
    QVERIFY(!Button("encode")->isEnabled());
    QVERIFY(!Button("showPhrase")->isEnabled());
    // Returning false leaves a box to the answerer, which records its text in messages and takes
    // the default button.
    ModalAnswerer answerer([](QWidget* modal) {
      if (modal->objectName() != "phraseDialog") return false;
      static_cast<QDialog*>(modal)->accept();
      return true;
    });
    // Another length is refused with its path; a name of another kind is passed over.
    AddByDialog({"a.wav", "short.wav", "notes.txt", "b.wav", "c.wav"});
    QCOMPARE(desktop_->titles.size(), 1);
    // QTRY_COMPARE keeps the event loop running until the message has been recorded or the time is
    // up.
    QTRY_COMPARE(answerer.messages.size(), 1);
    QCOMPARE(answerer.messages[0],
             "The number of samples or frequency are different\nfrom another waveforms.\n\n" + In("short.wav"));
    // A refused file does not end the adding: b.wav and c.wav came after it in the same selection.
    QCOMPARE(Names(), QStringList({"a.wav", "b.wav", "c.wav"}));
    QCOMPARE(List()->topLevelItem(1)->text(2), QString("44KHz MONO"));
    QCOMPARE(List()->topLevelItem(0)->text(3), QString("30,000"));
    QCOMPARE(Find<QLabel>("trackCount")->text(), QString("Number of Track(s) : 3"));
    // Until the user chooses otherwise, the output path is the first track's with its extension
    // changed.
    QCOMPARE(Find<QLineEdit>("output")->text(), In("a.vun"));
    QVERIFY(Button("encode")->isEnabled());
    QVERIFY(!Button("up")->isEnabled());

    List()->topLevelItem(2)->setSelected(true);
    QVERIFY(Button("up")->isEnabled() && Button("play")->isEnabled());
    Button("up")->click();
    QCOMPARE(Names(), QStringList({"a.wav", "c.wav", "b.wav"}));
    // The selection moves with the track, so Play in the next step opens c.wav and not the row
    // that took its old place.
    QVERIFY(List()->topLevelItem(1)->isSelected());
    Button("play")->click();
    QCOMPARE(desktop_->opened, QStringList({QUrl::fromLocalFile(In("c.wav")).toString()}));
    Button("order")->click();
    QCOMPARE(Names(), QStringList({"b.wav", "c.wav", "a.wav"}));
    QCOMPARE(Find<QLineEdit>("output")->text(), In("b.vun"));  // follows the new first track
    // The second press leaves the rows as they are, by the same alternation as TrackList::Reorder.
    Button("order")->click();
    QCOMPARE(Names(), QStringList({"b.wav", "c.wav", "a.wav"}));

    // The folder button keeps the file name.
    desktop_->folders.push_back(tmp_->filePath("out"));
    Button("folder")->click();
    QCOMPARE(desktop_->titles.last(), QString("Select Directory"));
    QCOMPARE(Find<QLineEdit>("output")->text(), Out("b.vun"));

    // Delete works on the selection, so what earlier steps left selected is cleared to make b.wav
    // the one row removed.
    List()->clearSelection();
    List()->topLevelItem(0)->setSelected(true);
    Button("delete")->click();
    QCOMPARE(Names(), QStringList({"c.wav", "a.wav"}));
    Button("deleteAll")->click();  // the answerer takes the default: Yes
    QTRY_COMPARE(answerer.messages.size(), 2);
    QCOMPARE(answerer.messages[1], QString("Delete all items?"));
    QCOMPARE(Names(), QStringList());
    QCOMPARE(Find<QLabel>("trackCount")->text(), QString("Number of Track(s) : 0"));
    QVERIFY(!Button("encode")->isEnabled());
  }

  void phraseDialogShowsTheFirstTracksPhrases() {
    AddByDialog({"a.wav", "b.wav"});
    QStringList shown;
    // The labels and rows are read inside the callback, while the dialog is still up. Accepting it
    // then lets the click on showPhrase return.
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "phraseDialog") return false;
      for (const char* name : {"phraseFile", "phraseCount", "phraseTotal"}) shown << modal->findChild<QLabel*>(name)->text();
      auto* list = modal->findChild<QTreeWidget*>("phraseList");
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        shown << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1) + " " + list->topLevelItem(i)->text(2);
      }
      static_cast<QDialog*>(modal)->accept();
      return true;
    });
    Button("showPhrase")->click();
    // The cues of a.wav cut its 30000 samples at 7500 and 15011: the lengths are 7500, 15011 -
    // 7500 = 7511 and 30000 - 15011 = 14989. Phrase numbers start at 1.
    QCOMPARE(shown, QStringList({"Filename : a.wav", "Number of Phrase(s) : 3", "Total sample : 30,000",
                                 "1 0 7,500", "2 7,500 7,511", "3 15,011 14,989"}));
    QVERIFY(answerer.messages.isEmpty());
  }

  void encodeWritesWhatTheToolWrites() {
    QCOMPARE(Find<QLabel>("status")->text(), QString());
    AddByDialog({"a.wav", "b.wav", "c.wav"});
    // The Add dialog starts on its second filter, "All".
    QCOMPARE(desktop_->initialFilters, QList<int>({1}));
    SetOutput(Out("mine"));  // ".vun" is added on Encode
    QStringList statuses;
    QStringList percents;
    QString percentAtEnd;
    // The percentage has to be caught here, because the window sets it back to 0.0% by the time
    // the encoding is over.
    ModalAnswerer answerer([&](QWidget*) {
      percentAtEnd = Find<QLabel>("percent")->text();  // while the completion box is up
      return false;
    });
    // The click merely starts the job; the timer does the work as events are processed. The locked
    // state of the widgets can therefore be checked before the loop below runs.
    Button("encode")->click();
    QVERIFY(window_->Core().encoding());
    QCOMPARE(Find<QLineEdit>("output")->text(), Out("mine.vun"));
    QCOMPARE(Button("encode")->text(), QString("&Cancel"));
    QVERIFY(Button("encode")->isEnabled());
    for (const char* name : {"add", "delete", "deleteAll", "up", "down", "order", "play", "showPhrase", "folder"}) {
      QVERIFY2(!Button(name)->isEnabled(), name);
    }
    QVERIFY(!List()->isEnabled() && !Find<QLineEdit>("output")->isEnabled());
    // If the job never ends, the loop gives up after 60 seconds and the check after it fails
    // instead of hanging the run.
    QDeadlineTimer deadline(60000);
    while (window_->Core().encoding() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      statuses << Find<QLabel>("status")->text();
      percents << Find<QLabel>("percent")->text();
    }
    QVERIFY(!window_->Core().encoding());
    QTRY_COMPARE(answerer.messages, QStringList({"\nCompleted.     \n"}));
    QVERIFY(statuses.filter(QRegularExpression("^Encoding\\.\\.\\. \"" + QRegularExpression::escape(Out("mine.vun")) +
                                               "\" [0-9,]+KB$")).size() > 0);
    QCOMPARE(percentAtEnd, QString("100.0%"));
    QCOMPARE(percents.filter("%").size(), percents.size());
    QCOMPARE(Find<QLabel>("percent")->text(), QString("  0.0%"));
    QCOMPARE(Find<QProgressBar>("progress")->value(), 0);
    QCOMPARE(Button("encode")->text(), QString("&Encode"));
    QVERIFY(Button("add")->isEnabled());
    // DoneStatus puts a comma into counts from 1,000 up and this expected text has none, so the
    // tracks must stay short enough for a file below 1,000 KB.
    const qint64 kilobytes = QFileInfo(Out("mine.vun")).size() / 1024;
    QCOMPARE(Find<QLabel>("status")->text(), QString("Done: %1 (%2 KB)").arg(Out("mine.vun")).arg(kilobytes));

    const QByteArray mine = ReadAll(Out("mine.vun"));
    QVERIFY(mine.size() > 1000);
    // This has to come before the tool writes tool.vun into the same folder; a leftover temporary
    // file would show up here.
    QCOMPARE(OutFiles(), QStringList({"mine.vun"}));
    QString log;
    // The tool gets the same tracks in the same order as the window's list, as the two outputs are
    // compared byte for byte.
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/vunmaker", {"-q", "-o", Out("tool.vun"), In("a.wav"), In("b.wav"), In("c.wav")},
                              tmp_->path(), &log),
             0);
    QVERIFY(mine == ReadAll(Out("tool.vun")));
  }

  // An empty "old" means that no file exists beforehand; the overwrite question is then not asked
  // and the second column has no effect.
  void cancelLeavesNoOutput_data() {
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("no file before") << QByteArray() << true;
    QTest::newRow("older file, overwritten") << QByteArray("older output") << true;
    QTest::newRow("older file, kept") << QByteArray("older output") << false;
  }

  void cancelLeavesNoOutput() {
    QFETCH(QByteArray, old);
    QFETCH(bool, overwrite);
    // 44100 * 8 is 352800 frames, or eight seconds a track. The files from init() are replaced
    // before they are added, since the list takes their lengths at that point.
    WriteTracks(44100 * 8);  // long enough that a cancel lands in the middle
    if (!old.isEmpty()) qeltest::WriteAll(Out("x.vun"), old);
    AddByDialog({"a.wav", "b.wav", "c.wav"});
    SetOutput(Out("x.vun"));
    QString asked;
    // The overwrite question comes up during the click on Encode. "asked" stays empty if it never
    // appears, which is what the row without an older file expects.
    ModalAnswerer answerer([&](QWidget* modal) {
      if (modal->objectName() != "overwriteDialog") return false;
      asked = modal->findChild<QLabel*>("overwritePath")->text();
      modal->findChild<QPushButton*>(overwrite ? "yes" : "cancel")->click();
      return true;
    });
    Button("encode")->click();
    QCOMPARE(asked, old.isEmpty() ? QString() : Out("x.vun"));
    // Declining the question means the job never starts, so there is nothing to cancel and the
    // older file must be unchanged.
    if (!overwrite) {
      QVERIFY(!window_->Core().encoding());
      QCOMPARE(ReadAll(Out("x.vun")), old);
      return;
    }
    QVERIFY(window_->Core().encoding());
    QDeadlineTimer deadline(60000);
    // Waits for the first bytes to be written, so that the cancel meets a job with output under
    // way and not one that has just been set up.
    while (window_->Core().engine().bytesWritten() == 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QVERIFY(window_->Core().encoding());
    QVERIFY(window_->Core().engine().progress() < 50);
    // While a job runs, the same button is Cancel.
    Button("encode")->click();
    QTRY_COMPARE(answerer.messages, QStringList({"Execution was canceled."}));
    QVERIFY(!window_->Core().encoding());
    QCOMPARE(Find<QLabel>("status")->text(), QString());
    QCOMPARE(Button("encode")->text(), QString("&Encode"));
    QCOMPARE(Find<QLabel>("percent")->text(), QString("  0.0%"));
    QCOMPARE(OutFiles(), old.isEmpty() ? QStringList() : QStringList({"x.vun"}));
    // Agreeing to overwrite does not give up the older file: after a cancel its bytes are still
    // there.
    if (!old.isEmpty()) QCOMPARE(ReadAll(Out("x.vun")), old);
    // The timer stays disarmed: nothing ticks on.
    QTest::qWait(50);
    QCOMPARE(OutFiles(), old.isEmpty() ? QStringList() : QStringList({"x.vun"}));
  }

  // No visible widget of the main window or of a dialog is drawn smaller than it needs.
  void windowsGiveEveryWidgetItsMinimumSize() {
    AddByDialog({"a.wav", "b.wav", "c.wav"});
    // Comparing with an empty list makes a failure print the entries that were found, not just
    // that there were some.
    QCOMPARE(qeltest::CrampedInTour(qel::maker::gui::ScreenshotList(*window_), window_.get()), QStringList());
  }

  // Every window fits the small screen and keeps its widgets whole there; every dialog is
  // wide enough for its title. (Run at 100 % and, by ctest, at 200 %.)
  void windowsFitTheSmallScreen() {
    AddByDialog({"a.wav", "b.wav", "c.wav"});
    QCOMPARE(qeltest::SmallScreenBreaks(qel::maker::gui::ScreenshotList(*window_), window_.get()), QStringList());
  }

  // The track list is kept nowhere: Escape or closing with tracks asks first, and No keeps
  // the window with its tracks. An empty list closes at once.
  void closingWithTracksAsksFirst() {
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // The list is empty, so no question may appear; no answerer exists yet to deal with one.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(!window_->isVisible());
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    AddByDialog({"a.wav", "b.wav"});
    QStringList asked;
    // The callback holds this by reference, so setting it to true later turns the next answer from
    // No into Yes.
    bool answer = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return false;
      asked << box->text();
      box->button(answer ? QMessageBox::Yes : QMessageBox::No)->click();
      return true;
    });
    // The key goes to the list and not to the window, so Escape has to work from a child widget
    // too.
    QTest::keyClick(List(), Qt::Key_Escape);
    QTRY_COMPARE(asked.size(), 1);
    QVERIFY(window_->isVisible());
    QCOMPARE(Names(), QStringList({"a.wav", "b.wav"}));
    window_->close();
    QTRY_COMPARE(asked.size(), 2);
    QVERIFY(window_->isVisible());
    answer = true;
    window_->close();
    QTRY_COMPARE(asked.size(), 3);
    QVERIFY(!window_->isVisible());
    QCOMPARE(asked[0], QString("The track list is not saved and will be lost.\nQuit VunMaker?"));
  }

  // A name typed into the output box is the one written, whether Enter or the Encode
  // button's key starts the encoding.
  void typedOutputNameIsWritten_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Alt+E") << int(Qt::Key_E) << int(Qt::AltModifier);
  }

  void typedOutputNameIsWritten() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    AddByDialog({"a.wav", "b.wav"});
    ModalAnswerer answerer;
    auto* box = Find<QLineEdit>("output");
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // Adding the tracks has already filled the box with a proposed path; selecting it lets the
    // typed name replace it.
    box->selectAll();
    // Real key events make the box send textEdited itself, which SetOutput has to imitate. The
    // name has no extension, and ".vun" is added when the encoding starts.
    QTest::keyClicks(box, Out("typed"));
    QTest::keyClick(box, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
    // A button's key clicks it a moment later, as a pressed button is shown first.
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.messages.isEmpty(), 60000);
    QCOMPARE(answerer.messages, QStringList({"\nCompleted.     \n"}));
    QCOMPARE(OutFiles(), QStringList({"typed.vun"}));
  }

  // A full disk: the box names the output and the system's reason; nothing is left.
  void aFullDiskIsNamedInTheBox() {
    std::string why;
    const QString full = QString::fromStdString(qeltest::FullDiskFolder(tmp_->path().toStdString(), &why));
    // Where no full disk can be set up, the folder comes back empty and the test is skipped with
    // the reason given.
    if (full.isEmpty()) QSKIP(why.c_str());
    AddByDialog({"a.wav", "b.wav", "c.wav"});
    SetOutput(full + "/mix.vun");
    ModalAnswerer answerer;
    Button("encode")->click();
    // Encode starts normally; the failed write ends the job later, while events are processed.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Core().encoding(), 60000);
    QTRY_COMPARE(answerer.messages.size(), 1);
    const QString path = full + "/mix.vun";
    QCOMPARE(answerer.messages[0], "Can not write file (" + path + ").\n" + path + ": No space left on device");
    QCOMPARE(qeltest::CodedTexts(answerer.messages), QStringList());
    QCOMPARE(Find<QLabel>("status")->text(), QString());
    // Neither a partial mix.vun nor a temporary file may remain beside the filler.
    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList({"filler"}));
    qeltest::ReleaseFullDisk(full.toStdString());
  }

  // The file dialogs of all four programs: an "All" filter shows a file without an
  // extension, and each label shows its patterns once (as written).
  void allFiltersShowFilesWithoutExtension_data() {
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QString>("allLabel");
    QTest::newRow("maker add") << "Audio File (*.wav;*.aif;)|*.wav;*.aif;*.aiff|All (*.*)|*.*|"
                               << "All (*.*)";
    QTest::newRow("linker add") << "ALL files (*.*)|*.*|VOK files (*.vok)|*.vok|MEQ files (*.meq)|*.meq||"
                                << "ALL files (*.*)";
    QTest::newRow("linker header") << "Header files (*.h)|*.h|ALLfiles (*.*)|*.*||"
                                   << "ALLfiles (*.*)";
    QTest::newRow("encoder add") << QString::fromUtf8(qel::encoder::msg::kAudioFilter.data(),
                                                      qel::encoder::msg::kAudioFilter.size())
                                 << "All (*.*)";
    QString player;
    // The player keeps its filters as separate descriptions and patterns, so they are joined into
    // the label|pattern| form of the other rows.
    for (const auto& filter : vokplayer::kOpenFilters)
      player += QString(filter.description) + "|" + filter.pattern + "|";
    QTest::newRow("player open") << player << "All files(*.*)";
  }

  void allFiltersShowFilesWithoutExtension() {
    QFETCH(QString, pairs);
    QFETCH(QString, allLabel);
    // In Qt the pattern *.* asks for a dot in the name, so README would stay hidden if the filter
    // were passed on as written.
    qeltest::WriteAll(In("README"), "no extension");
    const QString filter = qel::qtui::QtFilter(pairs.toStdString());
    QFileDialog dialog(window_.get(), "Open", tmp_->filePath("in"));
    // A native dialog has no Qt child widgets, and the combo box and file model looked up below
    // would not be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    qel::qtui::PrepareFileDialog(dialog, filter, 0);
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types != nullptr);
    QStringList labels;
    for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
    QStringList written = pairs.split('|');
    QStringList expected;
    // Labels stand at the even places. A closing "||" leaves empty items after the split, and the
    // first empty label ends the loop: the linker header string splits into six items and yields
    // two labels.
    for (int i = 0; i + 1 < written.size() && !written[i].isEmpty(); i += 2) expected << written[i];
    QCOMPARE(labels, expected);
    // The position differs between the programs: "All" comes second for the maker and first for
    // the linker's add dialog.
    const int all = labels.indexOf(allLabel);
    QVERIFY(all >= 0);
    dialog.selectNameFilter(dialog.nameFilters().value(all));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    dialog.show();
    // Reads the rows afresh on each call, because QFileSystemModel loads a folder in the
    // background; the check below repeats the call until README turns up.
    auto shown = [&] {
      QStringList names;
      const QModelIndex folder = model->index(tmp_->filePath("in"));
      for (int i = 0; i < model->rowCount(folder); ++i) names << model->index(i, 0, folder).data().toString();
      return names;
    };
    QTRY_VERIFY2(shown().contains("README"), qPrintable(shown().join(",")));
    QVERIFY(shown().contains("a.wav"));
  }
};

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// after it.
QTEST_MAIN(MakerGuiTest)
#include "maker_gui_test.moc"
