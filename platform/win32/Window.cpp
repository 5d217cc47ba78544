// The window toolkit on Win32: a WS_POPUP window painted with GDI. Labels are
// windowless: the form draws them over the picture in creation order.
#include "platform/Window.h"

#include "platform/win32/Win32.h"
// After Win32.h (windows.h), which these need.
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/win32/Wide.h"

namespace plat::ui {
namespace {

// This class name is registered in app::Initialize and used by the Form constructor's
// CreateWindowExW; the two must match.
constexpr wchar_t kClassName[] = L"TFormMain";

// AppState is process-wide state shared by the free functions. It holds the title used on message
// boxes, the observer told of each box, and the map from SetTimer ids to Timer objects that
// OnTimer uses.
struct AppState {
  std::string title;
  BoxObserver observer;
  std::map<UINT_PTR, Timer*> timers;
};

AppState& App() {
  // This is a function-local static, built on first use.
  static AppState state;
  return state;
}

// Fonts by point size, Tahoma, as the window resource asks: 8 pt is 11 pixels high, 20 pt is 27.
HFONT FontFor(int points) {
  // Each point size is created once and cached for the rest of the process. A negative lfHeight
  // asks for the character height rather than the cell height. The scale is fixed at 96 pixels per
  // inch.
  static std::map<int, HFONT> fonts;
  auto it = fonts.find(points);
  if (it != fonts.end()) return it->second;
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(points, 96, 72);
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  wcscpy(lf.lfFaceName, L"Tahoma");
  HFONT font = CreateFontIndirectW(&lf);
  fonts[points] = font;
  return font;
}

COLORREF ToColorRef(Color c) {
  // kWindowText maps to the system's window text colour; any other Color is used directly as
  // COLORREF bits.
  return c == kWindowText ? GetSysColor(COLOR_WINDOWTEXT) : static_cast<COLORREF>(c);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The bar in the bottom right corner, its text right-aligned above it, in the
// 8-point font of the progress lines; the lines keep their own layout.
constexpr int kBarWidth = 200, kBarHeight = 10, kBarMargin = 10, kBarBottom = 4, kTextGap = 2;
// The bar and the taskbar button both use 0 to 1000, so a fraction is shown to a tenth of a
// percent.
constexpr int kBarRange = 1000;

// For example, a 400 by 300 form gives right = 390 and bottom = 296, so the bar is {190, 286, 390,
// 296}.
RECT BarRect(int width, int height) {
  const int right = width - kBarMargin, bottom = height - kBarBottom;
  return {right - kBarWidth, bottom - kBarHeight, right, bottom};
}

}  // namespace

// Impl is the per-form Win32 state. form points back to the Form for its labels and size, view is
// the last progress shown, and bar and taskbar are created on first need.
struct Form::Impl {
  HWND hwnd = nullptr;
  std::string picture;  // BMP file image
  Form* form = nullptr;
  HWND bar = nullptr;  // the progress control, made when first shown
  ProgressView view;
  ITaskbarList3* taskbar = nullptr;
  // taskbarTried makes a failed taskbar creation happen once, not at every progress step.
  bool taskbarTried = false;

  // The picture stretched to the window, made again only when either changes:
  // a halftone stretch of the whole picture at every progress step would cost
  // more than the step.
  HBITMAP backdrop = nullptr;
  // These are the size the backdrop was made at; a different client size rebuilds it.
  int backdropWidth = 0, backdropHeight = 0;

  ~Impl() {
    if (taskbar) taskbar->Release();
    DropBackdrop();
  }

  void DropBackdrop() {
    if (backdrop) DeleteObject(backdrop);
    backdrop = nullptr;
  }

  // The backdrop is rebuilt when it is missing or the size has changed, then copied into `into`.
  // It is filled with the button face colour first, so a missing or too-short picture shows a
  // plain background.
  void DrawBackdrop(HDC into, int w, int h) {
    if (!backdrop || backdropWidth != w || backdropHeight != h) {
      DropBackdrop();
      backdrop = CreateCompatibleBitmap(into, w, h);
      backdropWidth = w, backdropHeight = h;
      HDC dc = CreateCompatibleDC(into);
      HGDIOBJ old = SelectObject(dc, backdrop);
      const RECT all{0, 0, w, h};
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      // 54 is the size of a BITMAPFILEHEADER (14 bytes) plus a BITMAPINFOHEADER (40 bytes). A
      // smaller image is not drawn.
      if (picture.size() > 54) {
        auto* fileHeader = reinterpret_cast<const BITMAPFILEHEADER*>(picture.data());
        auto* info = reinterpret_cast<const BITMAPINFO*>(picture.data() + sizeof(BITMAPFILEHEADER));
        SetStretchBltMode(dc, HALFTONE);
        // The whole picture is stretched to w by h. Its pixels start bfOffBits bytes into the
        // file.
        StretchDIBits(dc, 0, 0, w, h, 0, 0, info->bmiHeader.biWidth, info->bmiHeader.biHeight,
                      picture.data() + fileHeader->bfOffBits, info, DIB_RGB_COLORS, SRCCOPY);
      }
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    HDC dc = CreateCompatibleDC(into);
    HGDIOBJ old = SelectObject(dc, backdrop);
    BitBlt(into, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteDC(dc);
  }

  // This is one line of 8-point text, kTextGap above the bar, from the left margin to the bar's
  // right edge. For example, with the bar above and a measured height of 13, it is {10, 271, 390,
  // 284}.
  RECT StatusTextRect() const {
    const RECT b = BarRect(form->Width(), form->Height());
    const int h = form->MeasureHeight(8);
    return {kBarMargin, b.top - kTextGap - h, b.right, b.top - kTextGap};
  }

  // `rc` is the client area, `dirty` the part to show.
  void Paint(HDC dc, const RECT& rc, const RECT& dirty) {
    // The whole client area is composed off-screen and only the dirty rectangle is copied out, so
    // the window never shows a partly drawn frame. WM_ERASEBKGND returning 1 keeps the system from
    // erasing it first.
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    DrawBackdrop(mem, w, h);
    SetBkMode(mem, TRANSPARENT);
    // Labels are drawn in order, so a later label covers an earlier one. An AutoSize label is one
    // unclipped line; any other label wraps inside its own rectangle.
    for (const auto& label : form->Labels()) {
      HGDIOBJ oldFont = SelectObject(mem, FontFor(label->FontSize()));
      SetTextColor(mem, ToColorRef(label->FontColor()));
      std::wstring text = Widen(label->Caption());
      RECT r{label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height()};
      UINT flags = label->AutoSize() ? DT_LEFT | DT_SINGLELINE | DT_NOCLIP : DT_LEFT | DT_WORDBREAK;
      DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &r, flags);
      SelectObject(mem, oldFont);
    }
    // The status text is drawn only while progress is shown and the text is non-empty.
    if (view.mode != ProgressView::Mode::Hidden && !view.text.empty()) {
      HGDIOBJ oldFont = SelectObject(mem, FontFor(8));
      // White: it stands on the dark band along the picture's bottom edge.
      SetTextColor(mem, RGB(255, 255, 255));
      std::wstring text = Widen(view.text);
      RECT r = StatusTextRect();
      DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &r, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
      SelectObject(mem, oldFont);
    }
    BitBlt(dc, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, mem, dirty.left,
           dirty.top, SRCCOPY);
    SelectObject(mem, oldBmp);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
};

namespace {

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The Impl pointer is null before WM_NCCREATE stores it and after ~Form clears it, which is why
  // each use below checks it.
  auto* impl = reinterpret_cast<Form::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // An error must not cross the system's dispatcher: it goes to the error box here.
  try {
    switch (msg) {
      case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        // lpCreateParams is the impl_.get() that the Form constructor passed to CreateWindowExW.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        break;
      }
      case WM_ERASEBKGND:
        // A nonzero result tells the system the background is erased; Paint covers the whole area
        // itself.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (impl) impl->Paint(dc, rc, ps.rcPaint);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ACTIVATE:
        // OnActivate fires only when the window becomes active, not when it loses activation.
        if (impl && LOWORD(wp) != WA_INACTIVE && impl->form->OnActivate) impl->form->OnActivate();
        break;
      case WM_CLOSE:
        // An OnClose that returns false keeps the window open.
        if (impl && impl->form->OnClose && !impl->form->OnClose()) return 0;
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        // Destroying any window of this class posts WM_QUIT, which ends Run's loop.
        PostQuitMessage(0);
        return 0;
    }
  } catch (const std::exception& e) {
    app::ShowException(e.what());
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// This is a thread timer callback with no window. The id is looked up in App().timers, so an id
// already removed by SetEnabled is ignored.
void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = App().timers.find(id);
  if (it == App().timers.end()) return;
  try {
    it->second->Fire();
  } catch (const std::exception& e) {
    app::ShowException(e.what());
  }
}

HWND MainWindow() {
  // The owner of the message boxes is this thread's active window, which may be null.
  HWND w = GetActiveWindow();
  return w;
}

}  // namespace

// The first form registers the window class. impl_ is passed as the creation parameter so WndProc
// can find it from WM_NCCREATE onward. The window is created hidden at 0,0; Run positions and
// shows it.
Form::Form(std::string caption, int clientWidth, int clientHeight)
    : caption_(std::move(caption)),
      width_(clientWidth),
      height_(clientHeight),
      impl_(std::make_unique<Impl>()) {
  impl_->form = this;
  app::Initialize();
  // No border and no caption bar: the window is exactly its client area.
  // The bar is a child window: the form's own painting leaves it alone.
  impl_->hwnd =
      CreateWindowExW(WS_EX_APPWINDOW, kClassName, Widen(caption_).c_str(), WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                      width_, height_, nullptr, nullptr, GetModuleHandleW(nullptr), impl_.get());
}

Form::~Form() {
  if (impl_->hwnd && IsWindow(impl_->hwnd)) {
    // The user data is cleared before DestroyWindow, so messages sent during destruction find no
    // Impl and go to DefWindowProcW.
    SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(impl_->hwnd);
  }
}

void Form::SetPicture(std::string bmpFile) {
  impl_->picture = std::move(bmpFile);
  // Dropping the backdrop makes the next paint rebuild it from the new picture; FALSE leaves the
  // area unerased.
  impl_->DropBackdrop();
  if (impl_->hwnd) InvalidateRect(impl_->hwnd, nullptr, FALSE);
}

void Form::SetHeight(int height) {
  // Only the window size changes here. The next Paint sees the new height and rebuilds the
  // backdrop.
  height_ = height;
  if (impl_->hwnd)
    SetWindowPos(impl_->hwnd, nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height is measured on the screen DC with the cached font; tmHeight is the full cell height.
int Form::MeasureHeight(int points) const {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontFor(points));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

// DT_CALCRECT only computes the extent of one line without drawing. An empty caption returns 0
// without touching a DC.
int Form::MeasureWidth(std::string_view caption, int points) const {
  if (caption.empty()) return 0;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontFor(points));
  std::wstring text = Widen(caption);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return r.right - r.left;
}

void Form::ShowProgress(const ProgressView& view) {
  Impl& im = *impl_;
  // Nothing is done without a window or when the view equals the last one shown.
  if (!im.hwnd || view == im.view) return;
  using Mode = ProgressView::Mode;
  const ProgressView before = im.view;
  im.view = view;
  // For example, a fraction of 0.4567 gives 456.7, rounded to 457. Out-of-range fractions are
  // clamped first, so -0.2 gives 0 and 1.5 gives 1000.
  const int pos = static_cast<int>(std::lround(std::clamp(view.fraction, 0.0, 1.0) * kBarRange));

  // The bar is created the first time a non-hidden view arrives. After that it stays and is only
  // hidden or shown.
  if (!im.bar && view.mode != Mode::Hidden) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    const RECT b = BarRect(width_, height_);
    im.bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, b.left, b.top, b.right - b.left,
                             b.bottom - b.top, im.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (im.bar) SendMessageW(im.bar, PBM_SETRANGE32, 0, kBarRange);
  }
  if (im.bar) {
    const LONG_PTR style = GetWindowLongPtrW(im.bar, GWL_STYLE);
    if (view.mode == Mode::Marquee) {
      // Marquee mode sets the style and animates with a 30 ms interval; the position is not used.
      SetWindowLongPtrW(im.bar, GWL_STYLE, style | PBS_MARQUEE);
      SendMessageW(im.bar, PBM_SETMARQUEE, TRUE, 30);
    } else if (view.mode != Mode::Hidden) {
      // Leaving marquee mode stops the animation and removes the style, so the position set below
      // is displayed.
      if (style & PBS_MARQUEE) {
        SendMessageW(im.bar, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(im.bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
      }
      SendMessageW(im.bar, PBM_SETSTATE, view.mode == Mode::Error ? PBST_ERROR : PBST_NORMAL, 0);
      SendMessageW(im.bar, PBM_SETPOS, pos, 0);
    }
    // SW_SHOWNA shows the bar without activating it.
    ShowWindow(im.bar, view.mode == Mode::Hidden ? SW_HIDE : SW_SHOWNA);
  }

  // The taskbar button shows the same; a system without the interface shows nothing.
  if (!im.taskbarTried) {
    im.taskbarTried = true;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&list)))) {
      // The list is kept only if HrInit succeeds; otherwise it is released and taskbar stays null
      // for good, since taskbarTried is already set.
      if (SUCCEEDED(list->HrInit()))
        im.taskbar = list;
      else
        list->Release();
    }
  }
  bool set = false;
  if (im.taskbar) {
    const TBPFLAG state = view.mode == Mode::Hidden    ? TBPF_NOPROGRESS
                          : view.mode == Mode::Marquee ? TBPF_INDETERMINATE
                          : view.mode == Mode::Error   ? TBPF_ERROR
                                                       : TBPF_NORMAL;
    set = SUCCEEDED(im.taskbar->SetProgressState(im.hwnd, state));
    // A value is set only in Normal and Error modes. set ends true only if every call made
    // succeeded.
    if (view.mode == Mode::Normal || view.mode == Mode::Error)
      set = SUCCEEDED(im.taskbar->SetProgressValue(im.hwnd, static_cast<ULONGLONG>(pos), kBarRange)) && set;
  }
  // taskbarOutcome_ records whether the last call reached the taskbar: "set" or "none".
  taskbarOutcome_ = set ? "set" : "none";

  // Drawn now: the run holds the thread that would otherwise paint it.
  if (before.text != view.text || before.mode != view.mode) {
    RECT r = im.StatusTextRect();
    InvalidateRect(im.hwnd, &r, FALSE);
  }
  // RDW_UPDATENOW paints every pending invalid region now, and RDW_ALLCHILDREN includes the bar.
  RedrawWindow(im.hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Form::LabelChanged(Label&) {
  // Shown at the next paint, when the loop next processes messages.
  if (impl_->hwnd) InvalidateRect(impl_->hwnd, nullptr, FALSE);
}

Timer::Timer(int intervalMs, std::function<void()> onTimer)
    : interval_(intervalMs), onTimer_(std::move(onTimer)) {}

// Disabling the timer removes it from App().timers, so OnTimer never reaches a destroyed Timer.
Timer::~Timer() { SetEnabled(false); }

// An existing timer is always killed first, so enabling again restarts the interval. If SetTimer
// fails, id_ stays 0 and nothing is registered.
void Timer::SetEnabled(bool enabled) {
  if (id_) {
    KillTimer(nullptr, id_);
    App().timers.erase(id_);
    id_ = 0;
  }
  if (enabled) {
    id_ = SetTimer(nullptr, 0, static_cast<UINT>(interval_), OnTimer);
    if (id_) App().timers[id_] = this;
  }
}

void Timer::Fire() {
  if (onTimer_) onTimer_();
}

namespace app {

// The class is registered once per process, with icon resource 1 of the executable.
void Initialize() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
}

void SetTitle(std::string title) { App().title = std::move(title); }

// Run centres the main form, shows it, and dispatches messages until WM_QUIT (GetMessageW returns
// 0) or an error (-1).
void Run(Form& mainForm) {
  HWND hwnd = mainForm.impl().hwnd;
  // Centred on the screen at its final size.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - mainForm.Width()) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - mainForm.Height()) / 2;
  SetWindowPos(hwnd, nullptr, x, y, mainForm.Width(), mainForm.Height(), SWP_NOZORDER);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The quit message is handled by Run's loop once the messages ahead of it are done.
void Terminate() { PostQuitMessage(0); }

// ProcessMessages drains the queue without blocking, so the UI stays live during long work on this
// thread.
void ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave the terminate request for the main loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The observer is told first, then the modal box is shown. MB_TASKMODAL disables the thread's
// windows even when the owner is null.
void ShowException(std::string_view message) {
  std::string text = ErrorBoxText(message);
  if (App().observer) App().observer("error", text);
  MessageBoxW(MainWindow(), Widen(text).c_str(), Widen(App().title).c_str(),
              MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace app

void ShowMessage(std::string_view text) {
  if (App().observer) App().observer("message", text);
  MessageBoxW(MainWindow(), Widen(text).c_str(), Widen(App().title).c_str(), MB_OK);
}

void SetBoxObserver(BoxObserver observer) { App().observer = std::move(observer); }

// WaitCursor shows the wait cursor for its lifetime and restores whatever cursor was set before.
WaitCursor::WaitCursor() { previous_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }
WaitCursor::~WaitCursor() { SetCursor(static_cast<HCURSOR>(previous_)); }

}  // namespace plat::ui
