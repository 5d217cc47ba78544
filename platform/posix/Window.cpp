// POSIX stand-in for the window toolkit: the same model, no drawing. Progress
// lines and error marks are echoed to standard output so a terminal user can
// follow the run; message boxes go to standard error and return at once.
#include "platform/Window.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace plat::ui {
namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
  std::string title;
  bool terminated = false;
  std::map<Timer*, Clock::time_point> due;  // enabled timers
  Form* mainForm = nullptr;
  BoxObserver observer;
};

Loop& TheLoop() {
  static Loop loop;
  return loop;
}

// Characters on screen: a lone "&" is an accelerator mark and takes no room.
int VisibleChars(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&')
        ++i;
      else
        continue;
    }
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

struct Form::Impl {
  struct Echoed {
    std::string caption;
    Color color = kWindowText;
  };
  std::map<const Label*, Echoed> echoed;
  std::vector<const Label*> dirty;
  // The live line on a terminal: what it says, and whether it is on screen.
  std::string live;
  bool liveShown = false;

  void EraseLive() {
    if (!liveShown) return;
    std::fputs("\r\033[K", stdout);
    liveShown = false;
  }
  void DrawLive() {
    if (live.empty()) return;
    std::printf("\r%s\033[K", live.c_str());
    liveShown = true;
  }

  // Changes are echoed in batches so that a mark (colour, then text) shows once.
  void Flush() {
    bool printed = false;
    for (const Label* l : dirty) {
      auto& seen = echoed[l];
      // Only progress lines are echoed, not fixed marks such as "V2".
      if (!l->AutoSize() || l->Caption().empty() ||
          (seen.caption == l->Caption() && seen.color == l->FontColor()))
        continue;
      // The live line gives way to each progress line and comes back under it.
      EraseLive();
      printed = true;
      if (l->FontColor() == kRed)
        std::printf("[vermelho] %s\n", l->Caption().c_str());
      else
        std::printf("%s\n", l->Caption().c_str());
      seen = {l->Caption(), l->FontColor()};
    }
    dirty.clear();
    if (printed) DrawLive();
    std::fflush(stdout);
  }
};

namespace {

// At most one character short of the terminal's width, so that "\r" reaches
// its start (a wrapped line could not be taken back).
std::string FitToTerminal(std::string text) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 2) return text;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars == ws.ws_col) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void Form::ShowProgress(const ProgressView& view) {
  taskbarOutcome_ = "none";
  // Through a pipe or into a file standard output stays the progress lines alone.
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (!terminal) return;
  impl_->Flush();
  std::string text = view.mode == ProgressView::Mode::Hidden ? std::string() : FitToTerminal(view.text);
  if (text == impl_->live && (impl_->liveShown || text.empty())) return;
  impl_->EraseLive();
  impl_->live = std::move(text);
  impl_->DrawLive();
  std::fflush(stdout);
}

Form::Form(std::string caption, int clientWidth, int clientHeight)
    : caption_(std::move(caption)),
      width_(clientWidth),
      height_(clientHeight),
      impl_(std::make_unique<Impl>()) {}

Form::~Form() {
  impl_->Flush();
  impl_->EraseLive();
  std::fflush(stdout);
  if (TheLoop().mainForm == this) TheLoop().mainForm = nullptr;
}

void Form::SetPicture(std::string) {}
void Form::SetHeight(int height) { height_ = height; }

int Form::MeasureHeight(int points) const { return points <= 8 ? 13 : (points * 96 / 72 * 13 + 5) / 10 + 6; }
int Form::MeasureWidth(std::string_view caption, int points) const {
  return VisibleChars(caption) * (points <= 8 ? 5 : points * 96 / 72 * 6 / 10);
}

void Form::LabelChanged(Label& label) {
  auto& d = impl_->dirty;
  if (std::find(d.begin(), d.end(), &label) == d.end()) {
    // A new line flushes what came before, so lines print in creation order.
    if (label.Caption().empty() && !d.empty()) impl_->Flush();
    d.push_back(&label);
  }
}

Timer::Timer(int intervalMs, std::function<void()> onTimer)
    : interval_(intervalMs), onTimer_(std::move(onTimer)) {}
Timer::~Timer() { TheLoop().due.erase(this); }

void Timer::SetEnabled(bool enabled) {
  if (enabled)
    TheLoop().due[this] = Clock::now() + std::chrono::milliseconds(interval_);
  else
    TheLoop().due.erase(this);
}

void Timer::Fire() {
  if (onTimer_) onTimer_();
}

namespace app {
namespace {
void FlushForms() {
  if (TheLoop().mainForm) TheLoop().mainForm->impl().Flush();
}

// Before a text on standard error, which shares the terminal: the live line
// goes, and comes back with the next progress.
void FlushForBox() {
  FlushForms();
  if (!TheLoop().mainForm) return;
  TheLoop().mainForm->impl().EraseLive();
  std::fflush(stdout);
}

// Fires the timers that are due; with `wait`, sleeps until the first one is.
void RunTimers(bool wait) {
  auto& loop = TheLoop();
  if (loop.due.empty()) return;
  auto first = std::min_element(loop.due.begin(), loop.due.end(),
                                [](auto& a, auto& b) { return a.second < b.second; });
  if (wait) std::this_thread::sleep_until(first->second);
  if (Clock::now() < first->second) return;
  Timer* t = first->first;
  // Repeats like a Windows timer unless its handler disables it.
  first->second = Clock::now() + std::chrono::milliseconds(t->Interval());
  try {
    t->Fire();
  } catch (const std::exception& e) {
    ShowException(e.what());
  }
  FlushForms();
}
}  // namespace

void Initialize() {}
void SetTitle(std::string title) { TheLoop().title = std::move(title); }

void Run(Form& mainForm) {
  auto& loop = TheLoop();
  loop.mainForm = &mainForm;
  if (mainForm.OnActivate) mainForm.OnActivate();
  // Nothing but a timer can wake this loop; with none left it could never end.
  while (!loop.terminated && !loop.due.empty()) RunTimers(true);
  FlushForms();
}

void Terminate() { TheLoop().terminated = true; }

void ProcessMessages() {
  FlushForms();
  RunTimers(false);
}

void ShowException(std::string_view message) {
  FlushForBox();
  std::string text = ErrorBoxText(message);
  std::fprintf(stderr, "[%s] %s\n", TheLoop().title.c_str(), text.c_str());
  if (TheLoop().observer) TheLoop().observer("error", text);
}
}  // namespace app

void ShowMessage(std::string_view text) {
  app::FlushForBox();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  if (TheLoop().observer) TheLoop().observer("message", text);
}

void SetBoxObserver(BoxObserver observer) { TheLoop().observer = std::move(observer); }

WaitCursor::WaitCursor() {}
WaitCursor::~WaitCursor() {}

}  // namespace plat::ui
