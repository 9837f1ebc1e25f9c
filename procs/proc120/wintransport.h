// The session manager's window frame: processor 120 served by the windowing runtime's WinServer.
// The session variable "KALO" and the signal variable each get a variable window and a frame of
// "KALO Frame Class"; their events come as messages to the frames. Only the first variable, and
// only when it is "KALO", is served; everything runs on the thread that called Run.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <kalo/panekit.h>

#include "session.h"
#include "sesswin.h"

namespace proc120 {

// The session manager's frame creation record: the runtime's, and the server dialog, which the
// session window keeps as its wait dialog.
struct SessionFrameData : FrameData {
  uint32_t waitDialog;
};

class WinTransport : public Transport {
 public:
  WinTransport();
  ~WinTransport() override;
  void Attach(SessionCore* core) { core_ = core; }
  // Prepares the runtime, registers the classes and serves until the session ends, the
  // processor is shut down or `idle` returns false; `idle` runs every 50 ms and while a request
  // waits. 0 after a normal end, -1 when the classes or the message hook cannot be set up, 1
  // after a failed message loop.
  int Run(const std::function<bool()>& idle);
  // The least that a fault may still do: the end signal (0 5) on the session variable.
  void SevereEnd();

  int SpecifySession(const std::string& value) override;
  int SpecifySignal(const std::string& value) override;
  bool WaitWhile(const int* flag) override;

  // Whether the session window is shown (an X display); else the window stays hidden and the
  // terminal stands in for it.
  bool Windowed() const { return windowed_; }
  SessionWindow* Window() { return window_.get(); }
  int32_t Partner() const { return partner_; }
  int64_t SessionSpecs() const { return sessionSpecs_; }
  bool SessionShared() const { return uint32_t(session_) != 0; }
  HWND SignalFrame() const { return uint32_t(signal_) ? QueryVariableWindow(signal_) : HWND{}; }

 private:
  static LRESULT SessionWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
  static void IdleTimer(HWND w, UINT m, UINT_PTR id, DWORD time);
  LRESULT frame(HWND w, UINT m, WPARAM wp, LPARAM lp);
  void started();
  void takeValue(HWND var);
  int specify(HWND var, const std::string& value);

  SessionCore* core_ = nullptr;
  SessionFrameData data_{};
  FrameData signalData_{};
  bool windowed_ = false;
  std::unique_ptr<SessionWindow> window_;
  int running_ = 0;
  HWND session_{}, signal_{};  // variable windows
  HWND sessionFrame_{};
  bool ended_ = false;
  int32_t partner_ = 0;
  int64_t sessionSpecs_ = 0;
  std::function<bool()> idle_;
};

}  // namespace proc120
