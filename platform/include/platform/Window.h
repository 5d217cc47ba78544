#pragma once
// Window toolkit: one borderless, screen-centred form with a stretched picture
// and text labels, a one-shot timer, the message loop, message boxes and the
// application error box. Win32 draws with GDI; POSIX keeps the same model
// without drawing and echoes progress to standard output.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui {

using Color = std::uint32_t;                      // 0x00BBGGRR
inline constexpr Color kWindowText = 0xFF000008;  // the system's window-text colour
inline constexpr Color kRed = 255;

class Form;

// The progress bar along the bottom edge with its status text, and the same
// fraction on the taskbar button. It covers none of the progress lines' layout.
struct ProgressView {
  enum class Mode { Hidden, Marquee, Normal, Error };
  Mode mode = Mode::Hidden;
  double fraction = 0;  // 0 to 1, for Normal and Error
  std::string text;     // in the window's font; "" for none
  bool operator==(const ProgressView&) const = default;
};

class Label {
 public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  int Left() const { return left_; }
  void SetLeft(int left);
  int Top() const { return top_; }
  void SetTop(int top);
  int Width() const { return width_; }
  int Height() const { return height_; }
  Color FontColor() const { return color_; }
  void SetFontColor(Color color);
  int FontSize() const { return fontSize_; }  // points
  void SetFontSize(int points);
  // Fixed-size label (not fitted to its text).
  void SetFixedSize(int width, int height);
  bool AutoSize() const { return autoSize_; }

 private:
  friend class Form;
  explicit Label(Form& owner) : owner_(owner) {}
  void Fit();

  Form& owner_;
  std::string caption_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  Color color_ = kWindowText;
  int fontSize_ = 8;
  bool autoSize_ = true;
};

class Form {
 public:
  Form(std::string caption, int clientWidth, int clientHeight);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // A new label owned by the form; drawn after everything made before it.
  Label& AddLabel();
  // The picture, a BMP file image; stretched over the client area.
  void SetPicture(std::string bmpFile);
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetHeight(int height);

  // Called when the form gets a close request; false keeps it open.
  std::function<bool()> OnClose;
  std::function<void()> OnActivate;

  // Text row height and width of a caption in the given font size (accelerator
  // marks applied: a lone "&" takes no room, "&&" is one "&").
  int MeasureHeight(int points) const;
  // Shows the bar, its text and the taskbar's progress as `view` says. Win32
  // draws them at the next paint; POSIX keeps one live line on a terminal
  // and writes nothing when standard output is not one.
  void ShowProgress(const ProgressView& view);
  // What the taskbar button made of the last progress shown: "" before any,
  // "set", or "none" when the system lacks the interface or refused it.
  const std::string& TaskbarOutcome() const { return taskbarOutcome_; }
  int MeasureWidth(std::string_view caption, int points) const;

  const std::vector<std::unique_ptr<Label>>& Labels() const { return labels_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class Label;
  void LabelChanged(Label& label);

  std::string caption_;
  int width_, height_;
  std::vector<std::unique_ptr<Label>> labels_;
  std::string taskbarOutcome_;
  std::unique_ptr<Impl> impl_;
};

// One-shot or repeating timer on the window's thread.
class Timer {
 public:
  Timer(int intervalMs, std::function<void()> onTimer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void SetEnabled(bool enabled);
  void Fire();  // used by the loop
  int Interval() const { return interval_; }

 private:
  int interval_;
  std::function<void()> onTimer_;
  std::uintptr_t id_ = 0;
};

// The application: title, message loop, terminate request, error box.
namespace app {
void Initialize();
void SetTitle(std::string title);
// Shows the form centred and dispatches messages until Terminate; errors that
// escape a handler go to the error box and the loop goes on.
void Run(Form& mainForm);
void Terminate();
void ProcessMessages();
// The error box: stop icon, one OK button, captioned with the title.
void ShowException(std::string_view message);
// "." appended when the last character lies above "."; empty stays empty.
std::string ErrorBoxText(std::string_view message);
}  // namespace app

// Modal message box with one OK button at the default position.
void ShowMessage(std::string_view text);

// Hears every message box and error box text as it is shown (the diagnostic log).
using BoxObserver = std::function<void(std::string_view kind, std::string_view text)>;
void SetBoxObserver(BoxObserver observer);

// Shows the wait cursor for its lifetime.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  void* previous_ = nullptr;
};

}  // namespace plat::ui
