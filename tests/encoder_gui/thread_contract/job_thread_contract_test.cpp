// The contract of the encoder core's user interface: the job runs on a worker thread and
// every question it asks is carried to the window thread, answered there, and the answer
// returned to the job; the window thread joins the worker only after the job returned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/encoder/encode_job.h"
#include "apps/encoder/real_engine.h"
#include "platform/thread.h"

namespace {

using namespace qel::encoder;
namespace fs = std::filesystem;

// A window thread in miniature: calls from the worker wait in a mailbox until the main
// thread serves them, as a window's event loop would.
class MailboxUi : public EncoderUi {
 public:
  std::thread::id windowThread = std::this_thread::get_id();
  std::deque<OverwriteAnswer> answers;          // read on the window thread only
  std::vector<std::string> asked;               // output names, window thread only
  std::vector<std::string> messages;
  std::vector<std::thread::id> answeredOn;
  int progressCalls = 0;                        // counted on the window thread

  void ShowMessage(std::string_view text, MessageIcon) override {
    Call([this, t = std::string(text)] {
      messages.push_back(t);
      answeredOn.push_back(std::this_thread::get_id());
    });
  }
  bool AskYesNo(std::string_view) override { return true; }
  OverwriteAnswer AskOverwrite(std::string_view outputPath) override {
    OverwriteAnswer answer = OverwriteAnswer::Cancel;
    Call([&, p = std::string(outputPath)] {
      asked.push_back(fs::path(p).filename().string());
      answeredOn.push_back(std::this_thread::get_id());
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
    });
    return answer;
  }
  void FileProgress(int, std::string_view) override {
    Call([this] { ++progressCalls; });
  }

  // Window thread: serves calls until `done` says the worker has ended.
  void Serve(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    while (true) {
      cond_.wait(lock, [&] { return pending_ != nullptr || done(); });
      if (pending_ == nullptr) return;
      std::function<void()>* call = pending_;
      lock.unlock();
      (*call)();
      lock.lock();
      pending_ = nullptr;
      cond_.notify_all();
    }
  }
  // Worker thread: ends the serving once the job has returned.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cond_.notify_all();
  }
  bool Finished() const { return finished_; }  // under the mailbox lock (Serve's predicate)

 private:
  // Worker thread: hands the call over and waits until the window thread has run it.
  void Call(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return pending_ == nullptr; });
    pending_ = &call;
    cond_.notify_all();
    cond_.wait(lock, [&] { return pending_ != &call; });
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::function<void()>* pending_ = nullptr;
  bool finished_ = false;
};

struct WorkerRun {
  EncodeJob* job;
  MailboxUi* ui;
  JobReport report;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EncoderThreadContract, QuestionsOfAWorkerJobAreAnsweredOnTheWindowThread) {
  const fs::path dir = fs::temp_directory_path() / ("qel-contract-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  for (const char* name : {"speech.wav", "chime.aif"}) fs::copy_file(fs::path(QEL_EXAMPLES_DIR) / name, dir / name);
  RealEngine engine([](const std::string&) {});

  struct Case {
    std::vector<OverwriteAnswer> answers;
    size_t questions;
    bool replaced;  // both outputs
    JobEnd end;
  };
  const Case cases[] = {{{OverwriteAnswer::YesToAll}, 1, true, JobEnd::Completed},
                        {{OverwriteAnswer::No, OverwriteAnswer::No}, 2, false, JobEnd::Completed},
                        {{OverwriteAnswer::Cancel}, 1, false, JobEnd::Failed}};
  std::string encoded[2];
  for (int pass = -1; pass < 3; ++pass) {
    TargetList targets;
    ASSERT_TRUE(targets.Offer((dir / "speech.wav").string(), engine));
    ASSERT_TRUE(targets.Offer((dir / "chime.aif").string(), engine));
    EncodeSettings settings;
    settings.outputDir = (dir / "out").string() + "/";
    MailboxUi ui;
    if (pass >= 0) {
      ui.answers.assign(cases[pass].answers.begin(), cases[pass].answers.end());
      for (const char* name : {"chime.vok", "speech.vok"}) std::ofstream(dir / "out" / name) << "old";
    }
    EncodeJob job(settings, targets, engine, ui);
    WorkerRun run{&job, &ui, {}};
    qel::PlatThread worker;
    ASSERT_TRUE(worker.Start(
        [](void* arg) {
          auto* r = static_cast<WorkerRun*>(arg);
          r->report = r->job->Run();
          r->ui->Finish();
        },
        &run));
    ui.Serve([&] { return ui.Finished(); });
    worker.Join();

    for (std::thread::id id : ui.answeredOn) EXPECT_EQ(id, ui.windowThread);
    EXPECT_GT(ui.progressCalls, 0);
    if (pass < 0) {
      ASSERT_EQ(run.report.end, JobEnd::Completed);
      encoded[0] = ReadFile(dir / "out" / "chime.vok");
      encoded[1] = ReadFile(dir / "out" / "speech.vok");
      continue;
    }
    const Case& c = cases[pass];
    SCOPED_TRACE(pass);
    EXPECT_EQ(ui.asked.size(), c.questions);
    EXPECT_EQ(run.report.end, c.end);
    EXPECT_EQ(ReadFile(dir / "out" / "chime.vok"), c.replaced ? encoded[0] : "old");
    EXPECT_EQ(ReadFile(dir / "out" / "speech.vok"), c.replaced ? encoded[1] : "old");
    EXPECT_EQ(ui.messages.size(), c.end == JobEnd::Failed ? 1u : 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
