// The headless transport of the session manager: processor 120 at the shared variable processor,
// served by its own event wait (no windows). It accepts the interpreter's offer of "KALO", offers
// "PROC120_SIGNAL" back, and hands values to the SessionCore. A window frame replaces it later.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <kalo/shvarproc.h>

#include "session.h"

namespace proc120 {

class SvTransport : public Transport {
 public:
  // The processor identification (proc, parent, parent's parent) from -id.
  SvTransport(int32_t proc, int32_t parent, int32_t pparent, int argc, char** argv);
  ~SvTransport() override;
  void Attach(SessionCore* core) { core_ = core; }
  // Signs on; the sign-on's return code.
  int SignOn();
  // Serves events until the session variable is retracted, the processor is shut down or
  // `stop` says so; `idle` runs after each event or every 50 ms. Returns 0 after a normal end.
  int Run(const std::function<bool()>& idle);
  // The least that a fault may still do: the end signal (0 5) on the session variable.
  void SevereEnd();

  int SpecifySession(const std::string& value) override;
  int SpecifySignal(const std::string& value) override;
  bool WaitWhile(const int* flag) override;
  bool TraceAvailable() override { return traceOn_; }
  void Trace(const std::string& text) override;
  void SetTrace(bool on) { traceOn_ = on; }

  int32_t Partner() const { return partner_; }
  // Values specified on the session variable so far (input lines and the end signal).
  int64_t SessionSpecs() const { return sessionSpecs_; }
  bool SessionShared() const { return session_ != 0; }

 private:
  int specify(uint32_t scb, const std::string& value);
  bool reference(uint32_t scb, std::string* out);
  void serve(const Erb& e);
  // Waits up to 50 ms for one event and serves it: 0, or the failure that ends the transport.
  int serveNext();
  void accept(const Erb& e);
  bool offerSignal();
  Prb prb_{};
  int argc_;
  char** argv_;
  SessionCore* core_ = nullptr;
  uint32_t session_ = 0, signal_ = 0;
  int32_t partner_ = 0;
  std::function<bool()> idle_;
  bool ended_ = false, traceOn_ = false;
  int64_t sessionSpecs_ = 0;
};

}  // namespace proc120
