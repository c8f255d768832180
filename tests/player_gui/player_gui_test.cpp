// VokPlayer's window driven as a user would (headless), over the real engine: files and a
// folder dropped, the filter and the column sort, "&Continuous" through the null device to
// the last row, the meter while a full-scale file plays and after it, the volume slider's
// bottom heard through the capture device, the settings file (with the window's outer
// rectangle and the speaker mode), Enter closing the window, and a second start of the
// program handing its file to this window.
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "apps/player/gui/instance_channel.h"
#include "apps/player/gui/player_program.h"
#include "apps/player/gui/player_window.h"
#include "apps/player/player_ini.h"
#include "apps/player/real_engine.h"
#include "apps/qtcommon/waveform_view.h"
#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"
#include "loop/seam/seam.h"
#include "platform/clock.h"
#include "platform/instance.h"
#include "platform/sound.h"
#include "playback/vokt.h"
#include "qtsupport/qt_test_support.h"
#include "sound/zebro_testing.h"

using namespace vokplayer;
using namespace vokplayer::gui;

namespace {

// A 16-bit stereo WAV file: a square wave of `amplitude` (a full-scale one at 32767).
void WriteTone(const QString& path, int32_t frames, int16_t amplitude, int32_t rate = 22050) {
  std::vector<int16_t> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    const int16_t value = (i / 25) % 2 == 0 ? amplitude : static_cast<int16_t>(-amplitude);
    left[static_cast<size_t>(i)] = value;
    right[static_cast<size_t>(i)] = value;
  }
  BrokHandle out = BROK_CreateWrite(qel::qtui::ToPath(path).c_str(), rate, 2, 16, frames);
  QVERIFY(out != nullptr);
  QCOMPARE(BROK_WriteFrames(out, left.data(), right.data(), frames), frames);
  QCOMPARE(BROK_Close(out), 0);
}

// How the rig starts: the device's speakers, and a settings file read before the window
// shows, as the program does ("": none read).
struct RigStart {
  uint32_t speakers = 0;
  std::string settings;
};

// The playback libraries over one device, the engine and the window, torn down in order.
class Rig {
 public:
  // The null device (framework threads), or the capture device into `sink` (one device
  // tick per serve).
  explicit Rig(qeltest::StubDesktop& desktop, const qel::PlatSoundSink* sink = nullptr, const RigStart& start = {}) {
    qel::PlatSoundDeviceConfig config;
    config.backend = sink != nullptr ? qel::PlatSoundBackend::kCapture : qel::PlatSoundBackend::kNull;
    config.speakerConfig = start.speakers;
    if (sink != nullptr) {
      config.sink = *sink;
      config.outputRate = 22050;
    }
    if (qel::PlatSoundCreate(&config, &device_) != qel::kPlatSoundOk) qFatal("no test sound device");
    RealEngine::StartLibraries(device_, sink != nullptr ? 1 : 0);
    engine_ = std::make_unique<RealEngine>();
    if (!engine_->Create()) qFatal("no engine work areas");
    window_ = std::make_unique<PlayerWindow>(*engine_, desktop);
    if (!start.settings.empty()) settingsRead_ = window_->LoadSettings(start.settings);
    window_->show();
    window_->StartTimer();
  }
  ~Rig() {
    window_->StopTimer();
    window_.reset();
    engine_.reset();
    RealEngine::FinishLibraries();
    qel::PlatSoundRelease(device_);
  }

  PlayerWindow& window() { return *window_; }
  bool settingsRead() const { return settingsRead_; }
  RealEngine& engine() { return *engine_; }
  template <typename T>
  T* Find(const char* name) const {
    T* found = window_->findChild<T*>(name);
    if (found == nullptr) qFatal("no widget %s", name);
    return found;
  }
  QTableWidget* List() const { return Find<QTableWidget>("fileList"); }
  QStringList Column(int column) const {
    QStringList texts;
    for (int r = 0; r < List()->rowCount(); ++r) texts << List()->item(r, column)->text();
    return texts;
  }
  void Drop(const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // A drop reaches the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
  }

 private:
  qel::PlatSoundDevice* device_ = nullptr;
  std::unique_ptr<RealEngine> engine_;
  std::unique_ptr<PlayerWindow> window_;
  bool settingsRead_ = false;
};

}  // namespace

class PlayerGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  qeltest::StubDesktop desktop_;

  QString In(const QString& name) const { return tmp_->filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    qeltest::QuietOffscreenNotes();
  }

  void init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
  }

  // A dropped folder asks once about its sub-folders; Yes takes the first level only. The
  // filter hides what it does not take; a header click sorts, a second one reverses.
  void dropFilterAndSort() {
    QVERIFY(QDir(tmp_->path()).mkpath("set/inner/deeper"));
    QVERIFY(QDir(tmp_->path()).mkpath("set/other"));
    for (const char* name : {"set/b.wav", "set/inner/a.vok", "set/inner/deeper/z.wav", "set/other/c.VEM",
                                "set/notes.txt", "loose.aif", "Zed.kob"}) {
      qeltest::WriteAll(In(name), QByteArray("x"));
    }
    Rig rig(desktop_);
    QStringList questions;
    qeltest::ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return false;
      questions << box->text();
      box->button(QMessageBox::Yes)->click();
      return true;
    });
    rig.Drop({In("loose.aif"), In("Zed.kob"), In("set")});
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].startsWith("Found the SubFolder.\nSearch it?\n" + In("set/")), qPrintable(questions[0]));
    // Files in order of the drop, then the folder's as the system lists them.
    QCOMPARE(rig.Column(0).mid(0, 2), QStringList({"loose.aif", "Zed.kob"}));
    QStringList fromFolder = rig.Column(0).mid(2);
    fromFolder.sort();
    QCOMPARE(fromFolder, QStringList({"a.vok", "b.wav", "c.VEM"}));
    const int vokRow = static_cast<int>(rig.Column(0).indexOf("a.vok"));
    QCOMPARE(rig.List()->item(vokRow, 1)->text(), QString("VOK"));
    QCOMPARE(rig.List()->item(vokRow, 2)->text(), In("set/inner/"));
    QCOMPARE(rig.Find<QLabel>("fileCount")->text(), QString(" 5 file(s)"));
    // Files dropped directly select the first row and focus the list.
    QCOMPARE(rig.window().Core().view().selectedRow, 0);

    rig.Find<QRadioButton>("filter3")->click();
    QCOMPARE(rig.Column(1), QStringList({"AIFF", "WAV"}));
    QCOMPARE(rig.Find<QLabel>("fileCount")->text(), QString(" 5 file(s)"));
    rig.Find<QRadioButton>("filter0")->click();

    QHeaderView* header = rig.List()->horizontalHeader();
    Q_EMIT header->sectionClicked(0);
    QCOMPARE(rig.Column(0), QStringList({"a.vok", "b.wav", "c.VEM", "loose.aif", "Zed.kob"}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    Q_EMIT header->sectionClicked(0);
    QCOMPARE(rig.Column(0), QStringList({"Zed.kob", "loose.aif", "c.VEM", "b.wav", "a.vok"}));
    Q_EMIT header->sectionClicked(1);
    QCOMPARE(rig.Column(1), QStringList({"AIFF", "KOB", "VEM", "VOK", "WAV"}));

    // Delete removes the selected row and keeps the selection at its place.
    rig.List()->selectRow(1);
    rig.Find<QPushButton>("delete")->click();
    QCOMPARE(rig.Column(1), QStringList({"AIFF", "VEM", "VOK", "WAV"}));
    QCOMPARE(rig.window().Core().view().selectedRow, 1);
    rig.Find<QPushButton>("deleteAll")->click();
    QCOMPARE(rig.List()->rowCount(), 0);
  }

  // "&Continuous" plays every row from the selected one through the null device and stops
  // after the last; the meter shows a full-scale file above -20 dBFS and falls back to 0
  // within a second of its end.
  void continuousPlayAndMeter() {
    WriteTone(In("1.wav"), 4410, 32767);
    WriteTone(In("2.wav"), 4410, 16000);
    WriteTone(In("3.wav"), 11025, 32767);
    Rig rig(desktop_);
    QStringList played;
    int32_t loudest = 0;
    int64_t endedAt = 0;
    PlayerCore& core = rig.window().Core();
    rig.window().onPlayed = [&](const std::string& path, PlayOutcome outcome) {
      if (outcome == PlayOutcome::kStarted) played << QString::fromStdString(path);
    };
    int listEnds = 0;
    rig.window().onListPlayed = [&] {
      ++listEnds;
      endedAt = qel::PlatClockNow();
    };
    rig.window().DropPaths({qel::qtui::ToPath(In("1.wav")), qel::qtui::ToPath(In("2.wav")), qel::qtui::ToPath(In("3.wav"))});
    rig.Find<QCheckBox>("continuous")->click();
    QVERIFY(core.view().continuous);
    auto* meter = rig.Find<LevelMeter>("meter");
    rig.window().onTick = [&](int64_t) {
      if (played.size() == 3 && core.playingMark() != 0) loudest = std::max(loudest, meter->Level(0));
    };
    rig.Find<QPushButton>("play")->click();
    QTRY_VERIFY_WITH_TIMEOUT(listEnds == 1, 20000);
    QCOMPARE(played, QStringList({In("1.wav"), In("2.wav"), In("3.wav")}));
    QCOMPARE(core.view().selectedRow, 2);
    QCOMPARE(rig.Find<QLineEdit>("fileName")->text(), QString("3.wav"));
    QCOMPARE(rig.Find<QLineEdit>("samples")->text(), QString("11,025"));
    QCOMPARE(rig.Find<QLineEdit>("channels")->text(), QString("STEREO"));
    QVERIFY2(loudest >= 10, qPrintable(QString("meter peak %1").arg(loudest)));  // 10 of 100 is -20 dBFS
    QTRY_VERIFY_WITH_TIMEOUT(!meter->isVisible(), 1000);
    QCOMPARE(meter->Level(0), 0);
    QVERIFY(qel::PlatClockNow() - endedAt < 1'000'000'000);
    QCOMPARE(rig.Find<QLabel>("idlePane")->text(), QString("   "));
    QCOMPARE(listEnds, 1);
  }

  // What the capture device mixes: the file at the top slider position, nothing but zeros
  // at the bottom (-960, the device's floor).
  void volumeBottomIsSilence() {
    WriteTone(In("tone.wav"), 6615, 20000);
    struct Heard {
      int64_t frames = 0;
      int32_t peak = 0;
    };
    for (const int position : {0, kVolumeSliderMax}) {
      Heard heard;
      qel::PlatSoundSink sink;
      sink.context = &heard;
      sink.write = [](void* context, const int16_t* frames, int32_t count) {
        auto* h = static_cast<Heard*>(context);
        for (int32_t i = 0; i < 2 * count; ++i) h->peak = std::max(h->peak, std::abs(int32_t{frames[i]}));
        h->frames += count;
        return 0;
      };
      sink.close = [](void*) { return 0; };
      Rig rig(desktop_, &sink);
      rig.Find<QSlider>("volume")->setValue(position);
      QCOMPARE(rig.Find<QLabel>("volumeValue")->text(), QString(""));  // shown at the next tick
      QTRY_COMPARE(rig.Find<QLabel>("volumeValue")->text(), QString::number(PlayerCore::VolumeFromSlider(position)));
      int listEnds = 0;
      rig.window().onListPlayed = [&] { ++listEnds; };
      rig.window().AddCommandLine({qel::qtui::ToPath(In("tone.wav"))});
      QTRY_VERIFY_WITH_TIMEOUT(listEnds == 1, 20000);
      QVERIFY(heard.frames >= 6615);
      if (position == 0) {
        QVERIFY2(heard.peak > 10000, qPrintable(QString("peak %1").arg(heard.peak)));
      } else {
        QCOMPARE(heard.peak, 0);
      }
    }
  }

  // The settings file gives the keycode, the volume and the stereo flag, and is written
  // again when the window closes.
  void settingsFile() {
    const std::string path = qel::qtui::ToPath(In("VokPlayer.ini"));
    qeltest::WriteAll(In("VokPlayer.ini"), "10\r\n20\r\n830\r\n580\r\nsecret\r\n64\r\n1\r\n");
    Rig rig(desktop_);
    QVERIFY(rig.window().LoadSettings(path));
    QCOMPARE(rig.window().stereo(), 1);
    QCOMPARE(rig.Find<QSlider>("volume")->value(), 64);
    QCOMPARE(rig.Find<QLineEdit>("keycode")->text(), QString("secret"));
    rig.Find<QSlider>("volume")->setValue(kVolumeSliderMax);
    rig.window().reject();
    PlayerSettings saved;
    QVERIFY(LoadPlayerIni(path, &saved));
    QCOMPARE(saved.keycode, std::string("secret"));
    QCOMPARE(saved.volumePosition, kVolumeSliderMax);
    QCOMPARE(saved.stereo, 1);
  }

  // Enter and the keypad's Enter run the OK command wherever the focus is, in the list or
  // in the keycode field: playing stops at once, and 100 ms later the window closes,
  // accepted, and writes its settings. Enter in the list is not a key that plays the
  // selection, not even with "&Continuous" on.
  void enterClosesTheWindow() {
    WriteTone(In("tone.wav"), 66150, 8000);
    struct Case {
      const char* name;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* focus;
      bool continuous;
    };
    const Case cases[] = {
        {"Enter in the list", Qt::Key_Return, Qt::NoModifier, "fileList", false},
        {"keypad Enter in the list, Continuous on", Qt::Key_Enter, Qt::KeypadModifier, "fileList", true},
        {"Enter in the keycode field", Qt::Key_Return, Qt::NoModifier, "keycode", false},
        {"keypad Enter in the keycode field", Qt::Key_Enter, Qt::KeypadModifier, "keycode", false},
    };
    for (const Case& c : cases) {
      const QString ini = In(QString("%1.ini").arg(c.name));
      Rig rig(desktop_, nullptr, {0, qel::qtui::ToPath(ini)});
      QVERIFY2(!rig.settingsRead(), c.name);
      PlayerWindow& window = rig.window();
      int plays = 0;
      window.onPlayed = [&](const std::string&, PlayOutcome) { ++plays; };
      if (c.continuous) {
        // A row selected and nothing played: with "&Continuous" on, a key in the list would
        // play the selection.
        rig.Find<QCheckBox>("continuous")->click();
        window.DropPaths({qel::qtui::ToPath(In("tone.wav"))});
        QCOMPARE(window.Core().view().selectedRow, 0);
      } else {
        window.AddCommandLine({qel::qtui::ToPath(In("tone.wav"))});
        QTRY_VERIFY2(window.Core().playingMark() != 0, c.name);
      }
      window.activateWindow();
      QVERIFY2(QTest::qWaitForWindowActive(&window), c.name);
      QWidget* target = rig.Find<QWidget>(c.focus);
      target->setFocus();
      QTRY_VERIFY2(QApplication::focusWidget() == target, c.name);
      const int playsBefore = plays;

      // Through the window, as the system delivers a key: to the widget with the focus.
      const int64_t pressed = qel::PlatClockNow();
      QTest::keyClick(window.windowHandle(), c.key, c.modifiers);
      QVERIFY2(window.isVisible(), c.name);
      QVERIFY2(rig.engine().State() == VOKT_STAT_STOP, c.name);
      QTRY_VERIFY2_WITH_TIMEOUT(!window.isVisible(), c.name, 3000);
      const int64_t closedAfterMs = (qel::PlatClockNow() - pressed) / 1'000'000;
      QVERIFY2(closedAfterMs >= 95, qPrintable(QString("%1: closed after %2 ms").arg(c.name).arg(closedAfterMs)));
      QCOMPARE(window.result(), int(QDialog::Accepted));
      QCOMPARE(plays, playsBefore);
      QCOMPARE(rig.Find<QLineEdit>("fileName")->text(), c.continuous ? QString() : QString("tone.wav"));
      QVERIFY2(QFile::exists(ini), c.name);
    }
  }

  // The rectangle saved is the outer one, frame included (this platform draws a frame of
  // its own), and a window placed from it shows that outer rectangle again: closing and
  // starting again neither grows the window by its frame nor moves it. (The screen here is
  // 800 pixels wide, so a window this wide is kept at its left edge.)
  void windowKeepsItsOuterRectangle() {
    const std::string path = qel::qtui::ToPath(In("VokPlayer.ini"));
    qeltest::WriteAll(In("VokPlayer.ini"), "0\r\n80\r\n900\r\n740\r\n\r\n0\r\n0\r\n");
    const QRect outer(0, 80, 900, 660);
    for (int round = 1; round <= 3; ++round) {
      Rig rig(desktop_, nullptr, {0, path});
      QVERIFY(rig.settingsRead());
      QTRY_COMPARE(rig.window().frameGeometry(), outer);
      QVERIFY2(rig.window().size() != outer.size(), "the platform drew no frame: the test shows nothing");
      rig.window().reject();
      PlayerSettings saved;
      QVERIFY(LoadPlayerIni(path, &saved));
      QCOMPARE(QRect(QPoint(saved.left, saved.top), QPoint(saved.right - 1, saved.bottom - 1)), outer);
    }
  }

  // Without a settings file the renderer keeps the speaker mode the device's speakers gave
  // it (here mono speakers: the mono fold-down); a file's stereo flag forces the stereo
  // fold-down (1) or the six-channel layout (anything else); a render mixes to stereo.
  void speakerModeFromSettings() {
    struct Case {
      const char* name;
      const char* ini;  // null: no settings file
      bool render;
      int32_t mode;
    };
    const Case cases[] = {
        {"stereo flag 1", "0\r\n0\r\n0\r\n0\r\n\r\n0\r\n1\r\n", false, ZEBRO_SPEAKER_STEREO},
        {"stereo flag 0", "0\r\n0\r\n0\r\n0\r\n\r\n0\r\n0\r\n", false, ZEBRO_SPEAKER_6CH},
        {"no settings file", nullptr, false, ZEBRO_SPEAKER_MONO},
        {"a short settings file", "10\r\n", false, ZEBRO_SPEAKER_6CH},
        {"a render", nullptr, true, ZEBRO_SPEAKER_STEREO},
    };
    for (const Case& c : cases) {
      const QString ini = In(QString("%1.ini").arg(c.name));
      if (c.ini != nullptr) qeltest::WriteAll(ini, QByteArray(c.ini));
      Rig rig(desktop_, nullptr, {qel::kPlatSpeakerMono, qel::qtui::ToPath(ini)});
      QCOMPARE(rig.settingsRead(), c.ini != nullptr);
      QCOMPARE(qel::zebro::SpeakerModeForTest(), ZEBRO_SPEAKER_MONO);  // what the device's speakers gave
      ApplySpeakerMode(rig.settingsRead(), rig.window().stereo(), c.render);
      QVERIFY2(
          qel::zebro::SpeakerModeForTest() == c.mode,
          qPrintable(QString("%1: mode %2, not %3").arg(c.name).arg(qel::zebro::SpeakerModeForTest()).arg(c.mode)));
    }
  }

  // A second start with a file hands it over and ends at once; this window (the first
  // instance, holding the lock) adds the file and plays it. A start without files only
  // brings the window to the front.
  void secondStartHandsOver() {
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qel::PlatInstanceLock lock;
    QCOMPARE(lock.Acquire(kMutexName), qel::PlatInstanceLock::Result::kAcquired);
    WriteTone(In("handed.wav"), 22050, 8000);
    Rig rig(desktop_);
    QVERIFY(ListenForLaterStarts(rig.window(), lock.path()) != nullptr);
    QStringList played;
    rig.window().onPlayed = [&](const std::string& path, PlayOutcome outcome) {
      if (outcome == PlayOutcome::kStarted) played << QString::fromStdString(path);
    };

    QProcess second;
    second.setWorkingDirectory(tmp_->path());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QEL_BIN_DIR "/VokPlayer", {"--device", "null", "handed.wav"});
    // The second start waits for this window's answer: keep the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, second.readAll().constData());
    QTRY_COMPARE_WITH_TIMEOUT(played, QStringList({In("handed.wav")}), 5000);
    QCOMPARE(rig.Column(0), QStringList({"handed.wav"}));
    QTRY_VERIFY(rig.window().Core().playingMark() != 0);

    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--device", "null"}, tmp_->path()), 0);
    QCOMPARE(rig.List()->rowCount(), 1);
    qunsetenv("XDG_RUNTIME_DIR");
  }

  // The playing file's waveform: a looped VOK file decoded whole, the play position inside
  // its loop (shaded) once the first pass is heard, and the pass it is in; a WAV file read
  // as it is, with its position moving on and no loop. The VOK waveform takes no click
  // (the engine cannot start a VOK stream part-way).
  void waveformFollowsThePlay() {
    WriteTone(In("tone.wav"), 3 * 22050, 12000);
    const std::string vok = qel::qtui::ToPath(In("looped.vok"));
    // The sound after the loop end kept: a pass then runs on to its block's end.
    QVERIFY(VokEncodeFile(qel::qtui::ToPath(In("tone.wav")).c_str(), vok.c_str(), 4096, 30000, 0) > 0);
    std::vector<int16_t> ignored;
    qel::PlatSoundSink sink;
    sink.context = &ignored;
    sink.write = [](void*, const int16_t*, int32_t) { return 0; };
    sink.close = [](void*) { return 0; };
    Rig rig(desktop_, &sink);
    qel::qtui::WaveformView& wave = rig.window().Waveform();
    QVERIFY(!wave.onClicked);
    rig.window().AddCommandLine({vok});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window().WaveformLoading() && wave.Summary() != nullptr, 20000);
    QCOMPARE(static_cast<int64_t>(wave.Summary()->Frames()), int64_t{rig.engine().Info().samples});
    QCOMPARE(wave.Summary()->Channels(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(wave.Caption() == "Loop pass 3", 30000);
    // The loop as heard, in the stream's frames (the encoder's insert before the sound
    // counted): each pass runs to the end of the block that holds the last looped sample.
    const qel::seam::HeardLoop heard = qel::seam::HeardLoopOf(2, 4096, 30000, 3 * 22050, true);
    const int64_t loopStart = heard.streamStart;
    const int64_t loopEnd = int64_t{heard.heardEnd} + heard.insertSamples;
    QVERIFY(heard.Differs());
    QCOMPARE(wave.RegionStart(), loopStart);
    QCOMPARE(wave.RegionEnd(), loopEnd);
    QVERIFY2(wave.PlayPosition() >= loopStart && wave.PlayPosition() < loopEnd,
             qPrintable(QString("position %1").arg(wave.PlayPosition())));
    QVERIFY(!wave.onClicked);

    rig.Find<QPushButton>("stop")->click();
    rig.window().DropPaths({qel::qtui::ToPath(In("tone.wav"))});
    QCOMPARE(rig.Column(0), QStringList({"looped.vok", "tone.wav"}));
    rig.window().Core().Select(1);
    rig.window().Play();
    QTRY_VERIFY_WITH_TIMEOUT(
        !rig.window().WaveformLoading() && wave.Summary() != nullptr && wave.Summary()->Frames() == 3 * 22050, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(wave.PlayPosition() > 22050, 30000);
    QCOMPARE(wave.RegionStart(), int64_t{-1});
    QCOMPARE(wave.Caption(), QString());
    // The whole file stays in view: no key zooms it.
    const double whole = wave.FramesPerPixel();
    wave.setFocus();
    QTest::keyClick(&wave, Qt::Key_Plus);
    QCOMPARE(wave.FramesPerPixel(), whole);
    QCOMPARE(qel::qtui::SampleAt(*wave.Summary(), 0, 0), int16_t{12000});
    QCOMPARE(qel::qtui::SampleAt(*wave.Summary(), 1, 25), int16_t{-12000});

    // A VEM file, decoded whole: as many frames as the engine plays, one lane, no click.
    {
      std::vector<int16_t> speech(2 * 24000);
      for (size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
      BrokHandle out = BROK_CreateWrite(qel::qtui::ToPath(In("speech.wav")).c_str(), 24000, 1, 16, 2 * 24000);
      QVERIFY(out != nullptr);
      QCOMPARE(BROK_WriteFrames(out, speech.data(), nullptr, 2 * 24000), 2 * 24000);
      QCOMPARE(BROK_Close(out), 0);
    }
    QString output;
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/vokencoder", {"--vem", "--output", In("speech.vem"), In("speech.wav")},
                              tmp_->path(), &output),
             0);
    rig.window().DropPaths({qel::qtui::ToPath(In("speech.vem"))});
    rig.window().Core().Select(2);
    rig.window().Play();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window().WaveformLoading() && wave.Summary() != nullptr &&
                                 rig.window().Core().lastPlayed() == qel::qtui::ToPath(In("speech.vem")),
                             20000);
    QCOMPARE(wave.Summary()->Channels(), 1);
    QCOMPARE(static_cast<int64_t>(wave.Summary()->Frames()), int64_t{rig.engine().Info().samples});
    QVERIFY(!wave.onClicked);
  }

  // A click in a WAV file's waveform plays it from the frame under the pointer (the hand
  // cursor says so), Home with the waveform focused from its start; in a VOK file's
  // waveform the pointer stays an arrow and a click or Home changes nothing.
  void clickInTheWaveformPlaysFromThere() {
    constexpr int32_t kRate = 22050;
    WriteTone(In("tone.wav"), 8 * kRate, 12000, kRate);
    const std::string vok = qel::qtui::ToPath(In("tone.vok"));
    QVERIFY(VokEncodeFile(qel::qtui::ToPath(In("tone.wav")).c_str(), vok.c_str(), 0, 0, 0) > 0);
    Rig rig(desktop_);  // the null device: played in real time
    qel::qtui::WaveformView& wave = rig.window().Waveform();
    QWidget* area = wave.viewport();
    rig.window().AddCommandLine({qel::qtui::ToPath(In("tone.wav")), vok});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window().WaveformLoading() && wave.Summary() != nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window().Core().playingMark() != 0, 10000);
    QVERIFY(rig.engine().Progress().FilePosition() < 2 * kRate);
    const QPoint at(area->width() * 3 / 4, area->height() / 2);
    const int64_t frame = wave.FrameAt(at.x());
    QVERIFY(frame > 5 * kRate);
    QTest::mouseMove(area, at);
    QCOMPARE(area->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window().Core().playingMark() != 0 && rig.engine().Progress().rate > 0, 10000);
    int64_t position = rig.engine().Progress().FilePosition();
    QVERIFY2(position >= frame && position < frame + kRate,
             qPrintable(QString("position %1 after a click at %2").arg(position).arg(frame)));
    // The playing time counts from the frame too (the pane follows at the next tick).
    QTRY_VERIFY_WITH_TIMEOUT(rig.window().Core().view().pane1 >= "   0:05.00", 5000);
    QVERIFY(wave.hasFocus());
    QTest::keyClick(&wave, Qt::Key_Home);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window().Core().playingMark() != 0 && rig.engine().Progress().rate > 0, 10000);
    position = rig.engine().Progress().FilePosition();
    QVERIFY2(position < kRate, qPrintable(QString("position %1 after Home").arg(position)));

    rig.window().Core().Select(1);
    rig.window().Play();
    QTRY_VERIFY2_WITH_TIMEOUT(
        !rig.window().WaveformLoading() && wave.Summary() != nullptr && rig.window().Core().lastPlayed() == vok,
        qPrintable(QString("loading %1, summary %2, last played %3, state %4, field %5")
                       .arg(rig.window().WaveformLoading())
                       .arg(wave.Summary() != nullptr)
                       .arg(QString::fromStdString(rig.window().Core().lastPlayed()))
                       .arg(rig.engine().State())
                       .arg(QString::fromStdString(rig.window().Core().view().fileNameField))),
        20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window().Core().playingMark() != 0, 10000);
    QVERIFY(!wave.onClicked);
    QTest::mouseMove(area, at + QPoint(1, 0));
    QCOMPARE(area->cursor().shape(), Qt::ArrowCursor);
    const int64_t before = rig.engine().Progress().FilePosition();
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, at);
    QTest::keyClick(&wave, Qt::Key_Home);
    QTest::qWait(100);
    position = rig.engine().Progress().FilePosition();
    QVERIFY2(position >= before && position < frame,
             qPrintable(QString("position %1, %2 before the click").arg(position).arg(before)));
    QCOMPARE(rig.window().Core().lastPlayed(), vok);
  }

  // No visible widget of the window, while a file plays, or of the version box is drawn
  // smaller than it needs.
  void windowsGiveEveryWidgetItsMinimumSize() {
    WriteTone(In("tone.wav"), 22050, 20000);
    Rig rig(desktop_);
    rig.window().AddCommandLine({qel::qtui::ToPath(In("tone.wav"))});
    QCOMPARE(qeltest::CrampedInTour(ScreenshotList(rig.window()), &rig.window()), QStringList());
  }

  // The window and the version box fit a 960x540 screen (1920x1080 at 200 %) with no widget
  // cramped, and the box is as wide as its title needs.
  void windowsFitTheSmallScreen() {
    WriteTone(In("tone.wav"), 22050, 20000);
    Rig rig(desktop_);
    rig.window().AddCommandLine({qel::qtui::ToPath(In("tone.wav"))});
    QCOMPARE(qeltest::SmallScreenBreaks(ScreenshotList(rig.window()), &rig.window()), QStringList());
  }

  // The program renders the files of its command line into a WAV file and closes itself;
  // usage errors are refused with the usage text.
  void renderAndUsage() {
    WriteTone(In("tone.wav"), 11025, 20000);
    QString output;
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--render", In("out.wav"), In("tone.wav")}, tmp_->path(),
                              &output),
             0);
    BrokHandle in = BROK_OpenRead(qel::qtui::ToPath(In("out.wav")).c_str());
    QVERIFY2(in != nullptr, qPrintable(output));
    // At the file's own rate, from its first sample to its last.
    QCOMPARE(BROK_GetSampleRate(in), 22050);
    const int32_t frames = BROK_GetNumSamples(in);
    QCOMPARE(frames, 11025);
    std::vector<int16_t> left(frames), right(frames);
    QCOMPARE(BROK_ReadFrames(in, left.data(), right.data(), frames), frames);
    BROK_Close(in);
    QVERIFY(*std::max_element(left.begin(), left.begin() + frames) >= 19000);

    // A file that does not open is named, with the engine's reason, and the run ends with
    // status 1.
    qeltest::WriteAll(In("broken.wav"), QByteArray("RIFF"));
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--render", In("out2.wav"), In("tone.wav"), In("broken.wav")},
                              tmp_->path(), &output),
             1);
    QVERIFY2(output.contains(In("broken.wav") + ": the file could not be played"), qPrintable(output));

    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--render", In("out3.wav")}, tmp_->path(), &output), 2);
    QVERIFY(output.contains("--render needs files to play"));
    // An output the machine does not have is one line and status 1, before any window.
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--device", "loud"}, tmp_->path(), &output), 1);
    QVERIFY2(output == "VokPlayer: no sound output \"loud\" (--list-devices shows them)\n", qPrintable(output));
    QCOMPARE(qeltest::RunTool(QEL_BIN_DIR "/VokPlayer", {"--help"}, tmp_->path(), &output), 0);
    QVERIFY(output.startsWith("Usage: VokPlayer"));
  }
};

QTEST_MAIN(PlayerGuiTest)
#include "player_gui_test.moc"
