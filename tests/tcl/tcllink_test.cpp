// tcllink driven as processor 11 drives it: association, calls and expunge with the request block
// of a real interpreter instance whose service moves every object before each request that may
// allocate. Scripts and their results, the commands that reach back into APL, interrupting a
// loop, and the matrix/list conversions with their key forms.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "exthost.h"
#include "tcllink.h"

using namespace xt;

namespace {

void Tcl(PiBlock* b) { TCL(b); }
void Mtl(PiBlock* b) { MTL(b); }
void Ltm(PiBlock* b) { LTM(b); }

// A host with TCL associated for its life (the block's instance word is kept between calls).
struct TclHost : Host {
  TclHost() {
    persist = true;
    EXPECT_EQ(call(Tcl, 0, 0, 1), 0);
  }
  ~TclHost() { EXPECT_EQ(call(Tcl, 0, 0, -1), 0); }
  // The result of left TCL right matches expr.
  bool tcl(const std::string& left, const std::string& right, const std::string& expr) {
    return gives(Tcl, left, right, expr);
  }
};

TEST(TclScripts, ResultsByMode) {
  TclHost h;
  struct Case {
    const char* left;
    const char* right;
    const char* value;
  } cases[] = {
      {"1", "'expr 1+2'", "3"},
      {"2", "'error x'", "1 (,'x')"},
      {"2", "'expr 1+2'", "0 3"},
      {"1", "'set x {a b c}'", "'a b c'"},           // a plain string stays text
      {"1", "'list a b c'", ",¨'abc'"},              // a list object is a nested vector
      {"1", "'list 12 {x y} {}'", "'12' 'x y' ''"},  // elements convert by their own type
      {"1", "'expr 1.5*3'", "4.5"},
      {"1", "'expr -2147483648'", "¯2147483648"},
      {"1", "'expr 2**40+1'", "1099511627777"},  // a wide Tcl integer stays exact
      {"1", "'expr {3 > 2}'", "1"},
      {"1", "'set a 1' 'incr a'", "2"},      // text items: one script of lines
      {"1", "'set a 5' ('incr' 'a')", "6"},  // a nested item: one command
      {"1", "⊂'string' 'length' 'hello'", "5"},
      {"1", "⊂'lindex' (1.5 2.5 3.5) 1", "2.5"},  // numbers go over as Tcl numbers
      {"1", "⊂'llength' (⍳7)", "7"},
      {"1", "'set s {}' ('append' 's' 'xy') (1 2)", "'xy'"},  // after a command, others are passed over
      {"1.0", "'expr 6*7'", "42"},                            // a real mode is taken as integer
      {"1", "'format %c 228'", ",⎕UCS 228"},
      {"1", "'format a%cb 0'", "'a',(⎕UCS 0),'b'"},                   // a NUL inside a result does not end it
      {"1", "('set a \"x',(⎕UCS 0),'y\"') 'string length $a'", "3"},  // nor inside a line of a script
  };
  for (auto& c : cases) EXPECT_TRUE(h.tcl(c.left, c.right, c.value)) << c.left << " TCL " << c.right;
  // Mode 0 (and no left argument) answers no result.
  for (const char* left : {"", "0"}) {
    ASSERT_EQ(h.run(Tcl, left, "'expr 1+2'"), 0);
    EXPECT_EQ(h.result(), 0);
  }
  // Text with a character outside the one-byte code page comes back as four-byte characters.
  ASSERT_EQ(h.run(Tcl, "1", "'format %c%c 97 9786'"), 0);
  EXPECT_EQ(h.obj(h.result())->type, XCL);
  EXPECT_TRUE(h.same(h.result(), "'a',⎕UCS 9786"));
  h.free(h.result());
  // A wide APL text reaches Tcl intact.
  EXPECT_TRUE(h.tcl("1", "'string length ',⎕UCS 9786 9787", "2"));
  EXPECT_EQ(h.heap(), "");
}

TEST(TclScripts, StatePersistsPerAssociation) {
  TclHost h;
  ASSERT_EQ(h.run(Tcl, "", "'set v 20' 'proc twice {n} {expr {2*$n}}'"), 0);
  EXPECT_TRUE(h.tcl("1", "'twice $v'", "40"));
  // A second association has an interpreter of its own.
  uintptr_t first = h.rec.block.instance;
  h.rec.block.instance = 0;
  ASSERT_EQ(h.call(Tcl, 0, 0, 1), 0);
  uintptr_t second = h.rec.block.instance;
  ASSERT_NE(second, 0u);
  EXPECT_TRUE(h.tcl("2", "'info exists v'", "0 0"));
  EXPECT_EQ(h.call(Tcl, 0, 0, -1), 0);
  h.rec.block.instance = first;
  EXPECT_TRUE(h.tcl("1", "'twice $v'", "40"));
  // argv holds the interpreter's arguments, the program name first.
  EXPECT_TRUE(h.tcl("1", "'lindex $argv 0'", "'exthost'"));
  EXPECT_TRUE(h.tcl("1", "'set argc'", "3"));
  EXPECT_EQ(h.heap(), "");
}

TEST(TclScripts, ArgumentErrors) {
  TclHost h;
  struct Bad {
    const char* left;
    const char* right;
    int code;
  } bad[] = {
      {"2 2⍴1", "'expr 1'", 9},
      {"1 1", "'expr 1'", 10},
      {"3", "'expr 1'", 11},
      {"¯1", "'expr 1'", 11},
      {"1.5", "'expr 1'", 11},
      {"'a'", "'expr 1'", 11},
      {"1", "''", 10},
      {"1", "1 2", 11},
      {"1", "2 6⍴'expr 1'", 9},
      {"1", "'expr 1' ''", 10},
      {"1", "'expr 1' 7", 11},
      {"1", "'expr 1' (2 2⍴'ab')", 9},
      {"1", "'x' (2 2⍴⊂'a')", 9},
      {"1", "2 2⍴⊂'expr 1'", 9},
      {"1", "'error x'", 4},
      {"0", "'nosuchcommand'", 4},
      {"1", "'set a 1' ('error' 'y')", 4},
  };
  for (auto& c : bad) EXPECT_EQ(h.run(Tcl, c.left, c.right), c.code) << c.left << " TCL " << c.right;
  EXPECT_EQ(h.run(Tcl, "1", "'error x'"), 4);
  EXPECT_EQ(h.last.reason, 5);
  EXPECT_EQ(h.call(Tcl, 0, 0), 8);  // no right argument
  EXPECT_EQ(h.heap(), "");
}

TEST(TclScripts, ExitLeavesTheInterpreterRunning) {
  TclHost h;
  EXPECT_EQ(h.run(Tcl, "", "'exit'"), 0);
  EXPECT_EQ(h.run(Tcl, "", "'exit 3'"), 0);
  EXPECT_TRUE(h.tcl("2", "'exit x'", "1 'expected integer but got \"x\"'"));
  EXPECT_TRUE(h.tcl("2", "'exit 1 2'", "1 'wrong # args: should be \"exit ?returnCode?\"'"));
  EXPECT_TRUE(h.tcl("1", "'expr 40+2'", "42"));
}

TEST(TclScripts, LoopsBehaveAsTclsOwn) {
  TclHost h;
  EXPECT_TRUE(h.tcl("1", "'set s 0; for {set i 0} {$i < 10} {incr i} {incr s $i}; set s'", "45"));
  EXPECT_TRUE(h.tcl(
      "1", "'set s 0; set i 0; while {$i < 100} {incr i; if {$i % 2} continue; if {$i > 10} break; incr s $i}; set s'",
      "30"));
  EXPECT_TRUE(h.tcl("1", "'for {set i 0} {$i < 3} {incr i} {}'", "''"));
  EXPECT_TRUE(h.tcl("2", "'while 1'", "1 'wrong # args: should be \"while test command\"'"));
  EXPECT_TRUE(h.tcl("2", "'for a b c'", "1 'wrong # args: should be \"for start test next command\"'"));
  EXPECT_TRUE(h.tcl("2", "'vwait'", "1 'wrong # args: should be \"vwait name\"'"));
  // Errors in the parts carry their place in the error trace.
  EXPECT_TRUE(h.tcl(
      "1", "'catch {while 1 {',(⎕UCS 10),'error boom}}; string match {*(\"while\" body line 2)*} $errorInfo'", "1"));
  EXPECT_TRUE(h.tcl(
      "1", "'catch {for {} 1 {} {',(⎕UCS 10),'error boom}}; string match {*(\"for\" body line 2)*} $errorInfo'", "1"));
  EXPECT_TRUE(h.tcl("1", "'catch {for {error a} 1 {} {}}; string match *initial* $errorInfo'", "1"));
  EXPECT_TRUE(h.tcl("1", "'catch {for {} 1 {error a} {}}; string match *loop-end* $errorInfo'", "1"));
  // vwait returns once the variable is written by an event.
  EXPECT_TRUE(h.tcl("1", "'after 20 {set done yes}; vwait done; set done'", "'yes'"));
}

TEST(TclScripts, AplevalRunsAplInTheCaller) {
  TclHost h;
  h.free(h.val("⎕FX 'Z←SQ X' 'Z←X×X'"));
  struct Case {
    const char* script;
    const char* value;
  } cases[] = {
      {"'apleval 2+3'", "5"},
      {"'apleval ''abc'',''def'''", "'abcdef'"},
      {"'apleval SQ [expr 9]'", "81"},          // function and right argument
      {"'apleval [expr 6] × [expr 7]'", "42"},  // left, function, right
      {"'apleval ⍴ [list 1 2 3]'", ",3"},
      {"'apleval {V←⍳4}; apleval +/V'", "10"},
      {"'set t 0; foreach x [apleval ⍳5] {incr t $x}; set t'", "15"},
  };
  for (auto& c : cases) EXPECT_TRUE(h.tcl("1", c.script, c.value)) << c.script;
  // A result Tcl cannot take (a matrix) fails the command.
  ASSERT_EQ(h.run(Tcl, "2", "'apleval {2 3⍴1}'"), 0);
  EXPECT_TRUE(h.same(h.result(), "1 'RANK ERROR'"));
  h.free(h.result());
  // The interpreter's error message becomes the Tcl error.
  EXPECT_TRUE(h.tcl("1", "'catch {apleval 1÷0} m; string range $m 0 11'", "'DOMAIN ERROR'"));
  EXPECT_TRUE(h.tcl("1", "'catch {apleval NOSUCH} m; string range $m 0 10'", "'VALUE ERROR'"));
  EXPECT_TRUE(h.tcl("2", "'apleval'",
                    "1 'wrong # args: should be \"apleval ?expression? or ?monadic rarg? or ?larg dyadic rarg?\"'"));
  EXPECT_EQ(h.heap(), "");
}

// A value nested deeper than the interpreter's arrays may be is refused either way with SYSTEM
// LIMIT, ARRAY DEPTH, and the association goes on working.
TEST(TclScripts, NestingBeyondTheInterpreterIsRefused) {
  TclHost h;
  EXPECT_TRUE(h.tcl("1", "'set l x; for {set i 0} {$i < 150} {incr i} {set l [list $l]}; llength $l'", "1"));
  EXPECT_EQ(h.run(Tcl, "1", "'set l x; for {set i 0} {$i < 100000} {incr i} {set l [list $l]}; set l'"), 4);
  EXPECT_EQ(h.last.reason, 10);
  EXPECT_TRUE(h.tcl("2", "'apleval ≡ $l'", "1 'SYSTEM LIMIT, ARRAY DEPTH'"));
  h.free(h.val("⎕FX 'Z←DEEP N' 'Z←1' 'L:→(0>N←N-1)/0' 'Z←,⊂Z' '→L'"));
  EXPECT_EQ(h.run(Tcl, "1", "⊂'llength' (DEEP 1000)"), 4);
  EXPECT_EQ(h.last.reason, 10);
  EXPECT_TRUE(h.tcl("1", "⊂'llength' (DEEP 100)", "1"));
  EXPECT_TRUE(h.tcl("1", "'expr 1+1'", "2"));
  EXPECT_EQ(h.heap(), "");
}

// An attention raised from another thread while the script runs.
void AttentionAfter(Host& h, int ms, std::atomic<bool>& done) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  h.pm->pt->flags |= SF_INTERRUPT | SF_EVENTS;
  done = true;
}

TEST(TclScripts, AttentionInterruptsLoops) {
  TclHost h;
  for (const char* loop : {"'while 1 {}'", "'for {} 1 {} {}'", "'vwait never'", "'while 1 {apleval 1+1}'"}) {
    std::atomic<bool> done{false};
    std::thread t(AttentionAfter, std::ref(h), 100, std::ref(done));
    int rc = h.run(Tcl, "2", loop);
    t.join();
    ASSERT_EQ(rc, 0) << loop;
    EXPECT_TRUE(h.same(h.result(), "1 'INTERRUPT'")) << loop;
    h.free(h.result());
    EXPECT_FALSE(h.pm->pt->flags & SF_INTERRUPT) << "the attention is taken by the loop";
  }
  // Without a mode 2 the interrupt is the interpreter's own.
  std::atomic<bool> done{false};
  std::thread t(AttentionAfter, std::ref(h), 100, std::ref(done));
  EXPECT_EQ(h.run(Tcl, "", "'while 1 {}'"), 1);
  t.join();
  // The association goes on working.
  EXPECT_TRUE(h.tcl("1", "'expr 1+1'", "2"));
  EXPECT_EQ(h.heap(), "");
}

TEST(TclAssociation, ExpungeAndAssociateAgain) {
  Host h;
  h.persist = true;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(h.call(Tcl, 0, 0, 1), 0);
    ASSERT_NE(h.rec.block.instance, 0u);
    EXPECT_TRUE(h.gives(Tcl, "2", "'info exists kept'", "0 0")) << "a fresh interpreter each time";
    EXPECT_EQ(h.run(Tcl, "", "'set kept 1'"), 0);
    EXPECT_EQ(h.call(Tcl, 0, 0, -1), 0);
    EXPECT_EQ(h.rec.block.instance, 0u);
  }
  EXPECT_EQ(h.call(Tcl, 0, 0, 7), 2);
  EXPECT_EQ(h.heap(), "");
}

TEST(TclAssociation, OptionNamesTheLibrary) {
  Host h;
  h.persist = true;
  setenv("APLTCL", "libkalo-no-such-tcl.so", 1);
  EXPECT_EQ(h.call(Tcl, 0, 0, 1), 2);
  EXPECT_EQ(h.rec.block.instance, 0u);
  // A library that is not Tcl lacks the version entry.
  setenv("APLTCL", "libm.so.6", 1);
  EXPECT_EQ(h.call(Tcl, 0, 0, 1), 2);
  // Only Tcl 8.1 to 8.x is taken: Tcl 9 changed the interface under the same names.
  for (const char* lib : {FAKE_TCL9, FAKE_TCL8}) {
    setenv("APLTCL", lib, 1);
    EXPECT_EQ(h.call(Tcl, 0, 0, 1), 2) << lib;
  }
  setenv("APLTCL", "libtcl8.6.so", 1);
  EXPECT_EQ(h.call(Tcl, 0, 0, 1), 0);
  EXPECT_TRUE(h.gives(Tcl, "1", "'info tclversion'", "'8.6'"));
  EXPECT_EQ(h.call(Tcl, 0, 0, -1), 0);
  unsetenv("APLTCL");
}

TEST(TclMatrix, MatrixToListAndBack) {
  Host h;
  struct Case {
    const char* matrix;
    const char* list;
  } cases[] = {
      {"2 2⍴1 2 3 4", "'0,0' 1 '0,1' 2 '1,0' 3 '1,1' 4"},
      {"1 3⍴1.5 2 3", "'0,0' 1.5 '0,1' 2 '0,2' 3"},
      {"2 1⍴'ab'", "'0,0' 'a' '1,0' 'b'"},
      {"1 2⍴1 0", "'0,0' 1 '0,1' 0"},
      {"1 2⍴'ab' (1 2)", "'0,0' 'ab' '0,1' (1 2)"},
      {"1 1⍴⎕UCS 9786", "'0,0' (⎕UCS 9786)"},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(h.gives(Mtl, "", c.matrix, c.list)) << c.matrix;
    EXPECT_TRUE(h.gives(Ltm, "", c.list, c.matrix)) << c.list;
  }
  // Keys of two digits and more, in row-major order.
  std::string list;
  for (int r = 0; r < 11; ++r) list += " '" + std::to_string(r) + ",0' " + std::to_string(r + 1);
  EXPECT_TRUE(h.gives(Mtl, "", "11 1⍴⍳11", list));
  EXPECT_TRUE(h.gives(Ltm, "", list, "11 1⍴⍳11"));
  EXPECT_EQ(h.heap(), "");
}

TEST(TclMatrix, KeyForms) {
  Host h;
  struct Case {
    const char* list;
    const char* matrix;
  } cases[] = {
      {"'2,1' 7", "3 2⍴(5⍴⊂''),7"},                   // missing places are empty text
      {"'0,0' 1 '0,0' 2", "1 1⍴2"},                   // a later pair replaces an earlier one
      {"'01,002' 5", "2 3⍴(5⍴⊂''),5"},                // leading zeros
      {"'0,0' 1 'x' 2 ' 1,1' 3 '1,1,1' 4", "1 1⍴1"},  // keys of no form are passed over
      {"'0,0' 1 '2147483647,3' 2", "1 4⍴1,3⍴⊂''"},    // a row too large still counts its column
      {"'0,0' (⊂'ab')", "1 1⍴⊂⊂'ab'"},
  };
  for (auto& c : cases) EXPECT_TRUE(h.gives(Ltm, "", c.list, c.matrix)) << c.list;
  struct Bad {
    const char* list;
    int code;
  } bad[] = {
      {"'a,1' 7", 11},
      {"'0,0' 1 '0,1'", 10},
      {"'0,0'", 11},
      {"2 2⍴'0,0' 1", 9},
      {"1 2", 11},
      {"5 6", 11},
      {"(1 2) 3", 11},
      {"',1' 1 '1,' 2", 11},
      {"'12345678901,0' 1", 11},
      {"'0,1234567890' 1", 11},
      {"'99999,99999' 1", 4},  // beyond the largest array: a limit, never an overflow
      {"'2147483646,2' 1", 4},
      {"(⎕UCS 48 44 9786) 1", 11},
  };
  for (auto& c : bad) EXPECT_EQ(h.run(Ltm, "", c.list), c.code) << c.list;
  ASSERT_EQ(h.run(Ltm, "", "'99999,99999' 1"), 4);
  EXPECT_EQ(h.last.reason, 9);
  struct BadM {
    const char* left;
    const char* right;
    int code;
  } badm[] = {
      {"", "1 2 3", 9}, {"", "0 2⍴0", 10}, {"", "2 2⍴0J1", 11}, {"1", "2 2⍴1", 8}, {"", "2 2 2⍴1", 9},
  };
  for (auto& c : badm) EXPECT_EQ(h.run(Mtl, c.left, c.right), c.code) << c.right;
  EXPECT_EQ(h.run(Ltm, "1", "'0,0' 1"), 8);
  EXPECT_EQ(h.heap(), "");
}

}  // namespace
