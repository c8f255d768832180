// The loop settings dialog as a user drives it: the loop's markers dragged and moved with
// the keys (the boxes following) and the boxes typed (the markers following), the snap
// buttons taking the seam analysis' answers, and Audition Seam and Play with Intro heard
// through the capture device, sample for sample.
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "apps/encoder/gui/encoder_dialogs.h"
#include "apps/encoder/gui/loop_audition.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/real_engine.h"
#include "apps/qtcommon/waveform_view.h"
#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"
#include "loop/seam/seam.h"
#include "platform/sound.h"
#include "qtsupport/qt_test_support.h"

using namespace qel::encoder;
using qel::qtui::WaveformView;
namespace seam = qel::seam;

namespace {

constexpr int32_t kRate = 22050;

// A stereo WAV file of two sines that do not repeat within the loop (so the seam is not
// clean and the analysis has something to suggest).
void WriteSines(const QString& path, int32_t frames) {
  std::vector<int16_t> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    left[static_cast<size_t>(i)] = static_cast<int16_t>(12000 * std::sin(i * 2 * M_PI * 441 / kRate));
    right[static_cast<size_t>(i)] = static_cast<int16_t>(9000 * std::sin(i * 2 * M_PI * 317 / kRate + 0.5));
  }
  BrokHandle out = BROK_CreateWrite(qel::qtui::ToPath(path).c_str(), kRate, 2, 16, frames);
  QVERIFY(out != nullptr);
  QCOMPARE(BROK_WriteFrames(out, left.data(), right.data(), frames), frames);
  QCOMPARE(BROK_Close(out), 0);
}

// Interleaved stereo frames of a WAV file.
std::vector<int16_t> ReadFrames(const std::string& path) {
  BrokHandle in = BROK_OpenRead(path.c_str());
  if (in == nullptr) return {};
  const int32_t frames = BROK_GetNumSamples(in);
  std::vector<int16_t> left(frames), right(frames), both;
  BROK_ReadFrames(in, left.data(), right.data(), frames);
  BROK_Close(in);
  for (int32_t i = 0; i < frames; ++i) {
    both.push_back(left[i]);
    both.push_back(right[i]);
  }
  return both;
}

// The capture device at the file's rate, collecting what it would play.
class Capture {
 public:
  Capture() {
    qel::PlatSoundSink sink;
    sink.context = this;
    sink.write = [](void* context, const int16_t* frames, int32_t count) {
      auto* self = static_cast<Capture*>(context);
      self->heard.insert(self->heard.end(), frames, frames + 2 * count);
      return 0;
    };
    sink.close = [](void*) { return 0; };
    qel::PlatSoundDeviceConfig config;
    config.backend = qel::PlatSoundBackend::kCapture;
    config.sink = sink;
    config.outputRate = kRate;
    if (qel::PlatSoundCreate(&config, &device_) != qel::kPlatSoundOk) qFatal("no capture device");
    audition = std::make_unique<gui::LoopAudition>(device_, 1);
  }
  ~Capture() {
    audition.reset();
    qel::PlatSoundRelease(device_);
  }
  // Where `part` (interleaved frames) first appears in what was heard, or -1.
  int64_t Find(const std::vector<int16_t>& part, size_t from = 0) const {
    if (part.empty() || heard.size() < part.size()) return -1;
    for (size_t i = from; i + part.size() <= heard.size(); i += 2) {
      if (std::equal(part.begin(), part.end(), heard.begin() + static_cast<std::ptrdiff_t>(i))) {
        return static_cast<int64_t>(i / 2);
      }
    }
    return -1;
  }
  std::vector<int16_t> heard;
  std::unique_ptr<gui::LoopAudition> audition;

 private:
  qel::PlatSoundDevice* device_ = nullptr;
};

std::vector<int16_t> Slice(const std::vector<int16_t>& frames, int64_t first, int64_t count) {
  return {frames.begin() + 2 * first, frames.begin() + 2 * (first + count)};
}

}  // namespace

class LoopDialogGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<RealEngine> engine_;
  QString path_;

  // The dialog as it opens for a row of the file with a loop by sample.
  std::unique_ptr<gui::LoopSettingsDialog> Open(uint32_t begin, uint32_t end, gui::LoopAudition* audition = nullptr) {
    LoopDialog initial;
    initial.mode = LoopMode::BySample;
    initial.boxesEnabled = true;
    initial.begin = std::to_string(begin);
    initial.end = std::to_string(end);
    initial.path = qel::qtui::ToPath(path_);
    initial.totalSamples = 3 * kRate;
    gui::LoopDialogTools tools;
    tools.engine = engine_.get();
    tools.audition = [audition] { return audition; };
    auto dialog = std::make_unique<gui::LoopSettingsDialog>(nullptr, initial, tools);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) qFatal("dialog not shown");
    return dialog;
  }
  template <typename T>
  static T* Find(QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(name);
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
  }
  static QString Box(QWidget* dialog, const char* name) { return Find<QLineEdit>(dialog, name)->text(); }
  static void MouseTo(QWidget* target, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    const QPointF at(x, target->height() / 2);
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  static seam::SeamReport Analyse(const QString& path, uint32_t begin, uint32_t end, uint32_t crossings = 2) {
    seam::SeamOptions options;
    options.loopStart = begin;
    options.loopEnd = end;
    options.crossingCount = crossings;
    return seam::AnalyseFile(qel::qtui::ToPath(path), options);
  }

 private Q_SLOTS:
  void initTestCase() {
    qeltest::QuietOffscreenNotes();
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    path_ = tmp_->filePath("sines.wav");
    WriteSines(path_, 3 * kRate);
    engine_ = std::make_unique<RealEngine>([](const std::string&) {});
  }

  // A marker dragged sets its box; a box typed moves its marker; the loop's region and
  // the seam follow both.
  void markersAndBoxesFollowEachOther() {
    auto dialog = Open(1000, 40000);
    auto* wave = Find<WaveformView>(dialog.get(), "waveform");
    QCOMPARE(wave->MarkerFrame(0), int64_t{1000});
    QCOMPARE(wave->MarkerFrame(1), int64_t{40000});
    QWidget* view = wave->viewport();
    const int from = wave->XOf(40000);
    const int to = from - 60;
    MouseTo(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    MouseTo(view, QEvent::MouseMove, from - 30, Qt::LeftButton);
    MouseTo(view, QEvent::MouseMove, to, Qt::LeftButton);
    MouseTo(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    const int64_t dropped = wave->FrameAt(to);
    QVERIFY(dropped < 40000);
    QCOMPARE(wave->MarkerFrame(1), dropped);
    QCOMPARE(Box(dialog.get(), "end"), QString::number(dropped));
    QCOMPARE(Box(dialog.get(), "begin"), QString("1000"));
    // A move after the release changes nothing.
    MouseTo(view, QEvent::MouseMove, to - 40, Qt::NoButton);
    QCOMPARE(wave->MarkerFrame(1), dropped);

    auto* begin = Find<QLineEdit>(dialog.get(), "begin");
    begin->selectAll();
    QTest::keyClicks(begin, "12,345");
    QCOMPARE(wave->MarkerFrame(0), int64_t{12345});
    // The region is the heard loop, which starts where asked.
    const seam::HeardLoop heard = seam::HeardLoopOf(2, 12345, static_cast<uint32_t>(dropped), 3 * kRate, false);
    QVERIFY(Find<QLabel>(dialog.get(), "heardLoop")->text().contains(QString::number(heard.heardEnd)));
    // An end past the file's is not "as set": the line says where the file ends.
    auto* end = Find<QLineEdit>(dialog.get(), "end");
    end->selectAll();
    QTest::keyClicks(end, "90000");
    QCOMPARE(Find<QLabel>(dialog.get(), "heardLoop")->text(),
             QString("Heard: 12345-%1 (the file ends at %1)").arg(3 * kRate));
    end->selectAll();
    QTest::keyClicks(end, QString::number(dropped));

    // Not by sample: the markers stay where they are and cannot be taken.
    Find<QRadioButton>(dialog.get(), "none")->click();
    const int at = wave->XOf(12345);
    MouseTo(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
    MouseTo(view, QEvent::MouseMove, at + 50, Qt::LeftButton);
    MouseTo(view, QEvent::MouseButtonRelease, at + 50, Qt::NoButton);
    QCOMPARE(wave->MarkerFrame(0), int64_t{12345});
    QCOMPARE(Box(dialog.get(), "begin"), QString("12,345"));
  }

  // The arrow keys move the chosen marker one frame, with Shift one block of 32; Up and
  // Down choose the marker; the box follows every step, and the ends of the file hold.
  void keysMoveTheChosenMarker() {
    auto dialog = Open(1000, 40000);
    auto* wave = Find<WaveformView>(dialog.get(), "waveform");
    wave->setFocus();
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* begin;
      const char* end;
    };
    const Step steps[] = {
        {Qt::Key_Right, Qt::NoModifier, "1001", "40000"},   {Qt::Key_Right, Qt::ShiftModifier, "1033", "40000"},
        {Qt::Key_Down, Qt::NoModifier, "1033", "40000"},    {Qt::Key_Left, Qt::NoModifier, "1033", "39999"},
        {Qt::Key_Left, Qt::ShiftModifier, "1033", "39967"}, {Qt::Key_Up, Qt::NoModifier, "1033", "39967"},
        {Qt::Key_Left, Qt::NoModifier, "1032", "39967"},
    };
    for (const Step& step : steps) {
      QTest::keyClick(wave, step.key, step.modifiers);
      QCOMPARE(Box(dialog.get(), "begin"), QString(step.begin));
      QCOMPARE(Box(dialog.get(), "end"), QString(step.end));
    }
    Find<QLineEdit>(dialog.get(), "begin")->setText("1");
    Q_EMIT Find<QLineEdit>(dialog.get(), "begin")->textEdited("1");
    wave->setFocus();
    QTest::keyClick(wave, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(Box(dialog.get(), "begin"), QString("0"));
    // + zooms in around the chosen marker, - back out.
    const double whole = wave->FramesPerPixel();
    QTest::keyClick(wave, Qt::Key_Plus);
    QCOMPARE(wave->FramesPerPixel(), whole / 2);
    QTest::keyClick(wave, Qt::Key_Minus);
    QCOMPARE(wave->FramesPerPixel(), whole);
  }

  // Suggested End takes the analysis' best end, a second click the next one; Zero
  // Crossing moves the chosen marker to the decoded sound's nearest crossing.
  void snapButtonsTakeTheAnalysis() {
    const uint32_t begin = 1000, end = 40013;
    const seam::SeamReport report = Analyse(path_, begin, end);
    QVERIFY(report.ok);
    QVERIFY(report.suggestions.size() >= 2);
    auto dialog = Open(begin, end);
    auto* wave = Find<WaveformView>(dialog.get(), "waveform");
    Find<QPushButton>(dialog.get(), "snapEnd")->click();
    QCOMPARE(Box(dialog.get(), "end"), QString::number(report.suggestions[0].end));
    QCOMPARE(wave->MarkerFrame(1), int64_t{report.suggestions[0].end});
    Find<QPushButton>(dialog.get(), "snapEnd")->click();
    QCOMPARE(Box(dialog.get(), "end"), QString::number(report.suggestions[1].end));

    // The crossings of the loop as it stands now.
    const uint32_t now = report.suggestions[1].end;
    const seam::SeamReport crossings = Analyse(path_, begin, now, 1);
    QVERIFY(!crossings.crossingsNearStart.empty() && !crossings.crossingsNearEnd.empty());
    wave->SelectMarker(0);
    Find<QPushButton>(dialog.get(), "snapZero")->click();
    QCOMPARE(Box(dialog.get(), "begin"), QString::number(crossings.crossingsNearStart.front()));
    QCOMPARE(wave->MarkerFrame(0), int64_t{crossings.crossingsNearStart.front()});
    wave->SelectMarker(1);
    Find<QPushButton>(dialog.get(), "snapZero")->click();
    const seam::SeamReport after = Analyse(path_, crossings.crossingsNearStart.front(), now, 1);
    QCOMPARE(Box(dialog.get(), "end"), QString::number(after.crossingsNearEnd.front()));
  }

  // Audition Seam plays the heard seam (the two seconds before the heard loop end, then
  // two from the loop start) again and again through the engine: the capture device
  // mixes exactly those frames, twice in a row. Stop ends it.
  void auditionPlaysTheHeardSeam() {
    const uint32_t begin = 1000, end = 50013;
    seam::SeamOptions options;
    options.loopStart = begin;
    options.loopEnd = end;
    const seam::SeamAudio expected = seam::HeardSeamAudio(qel::qtui::ToPath(path_), options, 2.0, 2.0);
    QVERIFY(expected.ok);
    QCOMPARE(expected.channels, 2);
    Capture capture;
    auto dialog = Open(begin, end, capture.audition.get());
    Find<QPushButton>(dialog.get(), "audition")->click();
    QVERIFY(Find<QPushButton>(dialog.get(), "stopPlaying")->isEnabled());
    const size_t clip = expected.samples.size();
    QTRY_VERIFY_WITH_TIMEOUT(capture.heard.size() >= 3 * clip, 60000);
    const int64_t first = capture.Find(Slice(expected.samples, 0, 256));
    QVERIFY2(first >= 0, "the seam's first frames were not heard");
    std::vector<int16_t> twice = expected.samples;
    twice.insert(twice.end(), expected.samples.begin(), expected.samples.end());
    QVERIFY(capture.heard.size() >= 2 * static_cast<size_t>(first) + twice.size());
    QVERIFY2(std::equal(twice.begin(), twice.end(), capture.heard.begin() + 2 * first),
             "what was heard is not the seam, twice");
    Find<QPushButton>(dialog.get(), "stopPlaying")->click();
    QTRY_COMPARE(capture.audition->State(), int32_t{0});
  }

  // Play with Intro encodes the file with the loop and plays it from its start: the first
  // pass is the decoded stream up to the loop end, the next pass the loop again.
  void playWithIntroLoopsTheEncodedFile() {
    const uint32_t begin = 4096, end = 30000;
    // The same encode the dialog makes, decoded for comparison.
    const std::string vok = qel::qtui::ToPath(tmp_->filePath("intro.vok"));
    const std::string decoded = qel::qtui::ToPath(tmp_->filePath("intro.wav"));
    QVERIFY(VokEncodeFile(qel::qtui::ToPath(path_).c_str(), vok.c_str(), begin, end, 1) > 0);
    QVERIFY(VokDecodeFile(vok.c_str(), decoded.c_str()) > 0);
    const std::vector<int16_t> stream = ReadFrames(decoded);
    const seam::HeardLoop heard = seam::HeardLoopOf(2, begin, end, 3 * kRate, false);
    const int64_t loopStart = heard.streamStart;
    const int64_t loopEnd = heard.streamEnd;
    QVERIFY(static_cast<int64_t>(stream.size() / 2) >= loopEnd);

    Capture capture;
    auto dialog = Open(begin, end, capture.audition.get());
    Find<QPushButton>(dialog.get(), "playIntro")->click();
    const size_t wanted = 2 * static_cast<size_t>(loopEnd + (loopEnd - loopStart) + kRate);
    QTRY_VERIFY_WITH_TIMEOUT(capture.heard.size() >= wanted, 60000);
    const int64_t first = capture.Find(Slice(stream, begin, 256));
    QVERIFY2(first >= 0, "the loop start was not heard");
    const int64_t origin = first - begin;  // where the stream's first frame was heard
    QVERIFY(origin >= 0);
    std::vector<int16_t> passes = Slice(stream, 0, loopEnd);
    const std::vector<int16_t> again = Slice(stream, loopStart, loopEnd - loopStart);
    passes.insert(passes.end(), again.begin(), again.end());
    QVERIFY(capture.heard.size() >= 2 * static_cast<size_t>(origin) + passes.size());
    QVERIFY2(std::equal(passes.begin(), passes.end(), capture.heard.begin() + 2 * origin),
             "the intro and a second pass were not heard as encoded");
    dialog->reject();
    QTRY_COMPARE(capture.audition->State(), int32_t{0});
  }
};

QTEST_MAIN(LoopDialogGuiTest)
#include "loop_dialog_gui_test.moc"
