// The headless transport (see svtransport.h). One thread: every request and every wait is made
// here, so a value is never read while another is being processed.
#include "svtransport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace proc120 {

namespace {
const char kSession[] = "KALO";
const char kSignal[] = "PROC120_SIGNAL";
}  // namespace

SvTransport::SvTransport(int32_t proc, int32_t parent, int32_t pparent, int argc, char** argv)
    : argc_(argc), argv_(argv) {
  prb_.id.proc = proc;
  prb_.id.parent = parent;
  prb_.id.pparent = pparent;
}

// SignOn zeroes the token when it fails, so the closing svpp call is made only for a processor
// that did sign on.
SvTransport::~SvTransport() {
  if (prb_.pcbtoken) {
    prb_.func = 2;
    svpp(&prb_);
  }
}

int SvTransport::SignOn() {
  prb_.func = 1;
  prb_.evmask = SVE_SETACV | SVE_FAILSPEC | SVE_FAILREF;
  prb_.argc = argc_;
  prb_.argv = argv_;
  int rc = svpp(&prb_);
  if (rc) prb_.pcbtoken = 0;
  return rc;
}

void SvTransport::Trace(const std::string& text) {
  fprintf(stderr, "%s\n", text.c_str());
  fflush(stderr);
}

// Reads a value in two requests on one Srb: SVP_PREREF yields its address and length, and
// SVP_REFERENCE completes the read, so the bytes are copied between the two. An empty value gives
// true with *out cleared; false means SVP_PREREF failed and *out is untouched.
bool SvTransport::reference(uint32_t scb, std::string* out) {
  Srb r{};
  r.req = SVP_PREREF;
  r.pcbtoken = int32_t(prb_.pcbtoken);
  r.scbtoken = scb;
  if (svps(&r) != 0) return false;
  if (r.vaddr && r.vlen > 0) out->assign(static_cast<const char*>(r.vaddr), size_t(r.vlen));
  else out->clear();
  r.req = SVP_REFERENCE;
  svps(&r);
  return true;
}

// Returns 0 when the value is set, 1 when all 3000 attempts are used up, 2 for a request result of
// -2, 3 without a token or when SVP_SPECIFY fails, and otherwise the code of SVP_PRESPEC. The
// sleeps bound the wait: 3000 × 10 ms is about 30 seconds, 3000 × 2 ms about 6.
int SvTransport::specify(uint32_t scb, const std::string& value) {
  if (!scb) return 3;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    Srb r{};
    r.req = SVP_PRESPEC;
    r.pcbtoken = int32_t(prb_.pcbtoken);
    r.scbtoken = scb;
    r.vlen = int32_t(value.size());
    int rc = svps(&r);
    if (rc == 14) {
      // The partner's value comes first: an answer on the signal variable, or output.
      std::string v;
      // OnSignalValue runs inside this call, before the caller's own value is written.
      if (reference(scb, &v) && scb == signal_ && core_) core_->OnSignalValue(v);
      continue;
    }
    if (rc == -1 && r.reason == 122) {
      usleep(10000);
      continue;
    }
    if (rc == -1) {
      usleep(2000);
      continue;
    }
    if (rc == -2) return 2;
    if (rc) return rc;
    // SVP_PRESPEC was given the length and returned the place for the bytes; they must be there
    // before SVP_SPECIFY completes the request.
    memcpy(r.vaddr, value.data(), value.size());
    r.req = SVP_SPECIFY;
    return svps(&r) == 0 ? 0 : 3;
  }
  return 1;
}

int SvTransport::SpecifySession(const std::string& value) {
  int rc = specify(session_, value);
  if (rc == 0) ++sessionSpecs_;
  return rc;
}
int SvTransport::SpecifySignal(const std::string& value) { return specify(signal_, value); }

void SvTransport::SevereEnd() {
  if (session_) specify(session_, EventVector(0, 5, 0));
}

// When the share is coupled at once (2), signals start here; otherwise they start when serve sees
// SVE_ACCEPTED for this token.
bool SvTransport::offerSignal() {
  Srb r{};
  r.req = SVP_SHARE;
  r.pcbtoken = int32_t(prb_.pcbtoken);
  r.partner.proc = 1;
  r.partner.parent = prb_.id.parent;
  r.partner.pparent = prb_.id.pparent;
  // Full interlock: each event vector waits until the interpreter has read the one before.
  r.acv = 15;
  snprintf(r.name, sizeof r.name, "%s", kSignal);
  if (svps(&r) != 0) return false;
  signal_ = r.scbtoken;
  if (r.coupling == 2 && core_) core_->StartSignals();
  return true;
}

void SvTransport::accept(const Erb& e) {
  Srb r{};
  r.req = SVP_SCAN;
  r.pcbtoken = int32_t(prb_.pcbtoken);
  r.scbtoken = e.scbtoken;
  r.osn = e.osn;
  if (svps(&r) != 0) return;
  // Only the session variable is taken, and only one.
  if (strcmp(r.name, kSession) != 0 || session_) return;
  // The Srb filled by the scan is reused, so the name and partner it found carry over into the
  // share.
  r.req = SVP_SHARE;
  r.acv = 0;
  r.flags = 0x10;
  if (svps(&r) != 0) return;
  session_ = r.scbtoken;
  partner_ = r.partner.proc;
  offerSignal();
  // State 5 is handled as a value already waiting: the offer's event is copied and served as
  // SVE_SPEC, after the signal variable has been offered.
  if (r.state == 5) {
    Erb spec = e;
    spec.evcode = SVE_SPEC;
    spec.scbtoken = session_;
    serve(spec);
  }
}

void SvTransport::serve(const Erb& e) {
  switch (e.evcode) {
    case SVE_OFFEREX: accept(e); break;
    case SVE_ACCEPTED:
      if (e.scbtoken == signal_ && core_) core_->StartSignals();
      break;
    case SVE_SPEC: {
      std::string v;
      if (!reference(e.scbtoken, &v)) break;
      if (e.scbtoken == session_ && core_) {
        int code = core_->ProcessOutput(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        // A nonzero code is only logged, with at most 48 bytes in hex; event serving goes on.
        if (code) {
          fprintf(stderr, "ProcessOutput return code: %d (%zu bytes:", code, v.size());
          for (size_t i = 0; i < v.size() && i < 48; ++i) fprintf(stderr, " %02x", uint8_t(v[i]));
          fprintf(stderr, ")\n");
          fflush(stderr);
        }
      } else if (e.scbtoken == signal_ && core_) {
        core_->OnSignalValue(v);
      }
      break;
    }
    case SVE_RETRACTED: {
      Srb r{};
      r.req = SVP_RETRACT;
      r.pcbtoken = int32_t(prb_.pcbtoken);
      r.scbtoken = e.scbtoken;
      svps(&r);
      if (e.scbtoken == session_) {
        session_ = 0;
        ended_ = true;
      } else if (e.scbtoken == signal_) {
        // Losing the signal variable does not end Run, but the zero token ends a WaitWhile in
        // progress.
        signal_ = 0;
        if (core_) {
          core_->SetSignalShared(false);
          core_->CancelRequest();
        }
      }
      break;
    }
    case SVE_SHUTDOWN: ended_ = true; break;
    default: break;
  }
}

int SvTransport::serveNext() {
  Erb e{};
  e.code = 17;
  e.pcbtoken = prb_.pcbtoken;
  e.evtoken = prb_.evtoken;
  e.timeout = 50;
  int rc = svpe(&e);
  if (rc == 0 && e.evcode) serve(e);
  // Codes 16 and 17 count as a wait without an event, so callers carry on.
  return rc == 16 || rc == 17 ? 0 : rc;
}

// Serves events in a nested loop, so the flag can change through what serve hands to the core.
// Gives false if the signal variable or the transport went first. The result of idle_ is ignored
// here; only Run stops on it.
bool SvTransport::WaitWhile(const int* flag) {
  while (*flag && signal_ && !ended_) {
    if (serveNext() != 0) ended_ = true;
    // The program stays responsive while it waits: a cancel may end the wait.
    if (idle_) idle_();
  }
  return *flag == 0;
}

int SvTransport::Run(const std::function<bool()>& idle) {
  idle_ = idle;
  while (!ended_) {
    if (int rc = serveNext(); rc != 0) return rc;
    if (idle && !idle()) break;
  }
  return 0;
}

}  // namespace proc120
