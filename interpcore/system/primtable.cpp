// The primitive table: the entry and flags of each row's monadic form (entry r) and dyadic form
// (entry 85 + r). Its entries come from the analyser, the primitives, the display and the system
// functions, so it is written here, in the lowest layer that sees them all, and copied into the
// analyser's table (dispatch.h) as the library loads, before any statement runs.
#include <iterator>

#include "../analyser/dispatch.h"

namespace kalo {

namespace {

// The second flag byte: what a call has consumed when its entry returns (none: the entry ends the
// call itself), the function and its right argument, the function and both arguments, or the
// whole syntax state.
constexpr uint32_t kTakesRight = 0x100, kTakesBoth = 0x200, kTakesState = 0x300;

// The shapes rows share: the commonest monadic form; a dyadic scalar function, which takes an
// axis; the valence a row does not have; a character that is no function, or no primitive.
constexpr uint32_t kPlainMonadic = kTakesRight | PF_INSTANCE_ONLY;
constexpr uint32_t kDyadicScalar = kTakesBoth | PF_SCALAR | PF_INSTANCE_ONLY | PF_AXIS;
constexpr PrimSlot kNoValence{ValenceError, PF_INSTANCE_ONLY};
constexpr PrimSlot kNoFunction{NotAFunction, PF_INSTANCE_ONLY};
constexpr PrimSlot kNotPrimitive{NotPrimitive, PF_INSTANCE_ONLY};

// Row r: its monadic and dyadic forms.
struct Row {
  PrimSlot monadic, dyadic;
};
constexpr Row kRows[] = {
    {{Not, kPlainMonadic}, {Without, kTakesBoth | PF_INSTANCE_ONLY | PF_CT}},                       // 0 ~
    {{Roll, kPlainMonadic | PF_IO}, {Deal, kTakesBoth | PF_INSTANCE_ONLY | PF_IO}},                 // 1 ?
    {{Conjugate, kPlainMonadic}, {PlusPrimitive, kDyadicScalar}},                                   // 2 +
    {{Negate, kPlainMonadic}, {MinusPrimitive, kDyadicScalar}},                                     // 3 -
    {{Direction, kPlainMonadic}, {TimesPrimitive, kDyadicScalar}},                                  // 4 ×
    {{Reciprocal, kPlainMonadic}, {DyadicScalar, kDyadicScalar}},                                   // 5 ÷
    {{Factorial, kPlainMonadic}, {DyadicScalar, kDyadicScalar}},                                    // 6 !
    {{NaturalLog, kPlainMonadic}, {DyadicScalar, kDyadicScalar}},                                   // 7 ⍟
    {{Magnitude, kPlainMonadic}, {DyadicScalar, kDyadicScalar | PF_CT}},                            // 8 |
    {{Ceiling, kPlainMonadic | PF_CT}, {DyadicScalar, kDyadicScalar}},                              // 9 ⌈
    {{Floor, kPlainMonadic | PF_CT}, {DyadicScalar, kDyadicScalar}},                                // 10 ⌊
    {{Exponential, kPlainMonadic}, {DyadicScalar, kDyadicScalar}},                                  // 11 *
    {{PiTimes, kPlainMonadic}, {DyadicScalar, kDyadicScalar}},                                      // 12 ○
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 13 <
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 14 ≤
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 15 >
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 16 ≥
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 17 =
    {kNoValence, {DyadicScalar, kDyadicScalar | PF_CT}},                                            // 18 ≠
    {kNoValence, {DyadicScalar, kDyadicScalar}},                                                    // 19 ^
    {kNoValence, {DyadicScalar, kDyadicScalar}},                                                    // 20 ∨
    {kNoValence, {DyadicScalar, kDyadicScalar}},                                                    // 21 ⍲
    {kNoValence, {DyadicScalar, kDyadicScalar}},                                                    // 22 ⍱
    {{Grade, PF_INSTANCE_ONLY | PF_IO}, {Grade, PF_INSTANCE_ONLY | PF_IO}},                         // 23 ⍋
    {{Grade, PF_INSTANCE_ONLY | PF_IO}, {Grade, PF_INSTANCE_ONLY | PF_IO}},                         // 24 ⍒
    {kNoValence, {Encode, PF_INSTANCE_ONLY}},                                                       // 25 ⊤
    {kNoValence, {Decode, 0}},                                                                      // 26 ⊥
    {{Interval, kPlainMonadic | PF_IO}, {IndexOf, kTakesBoth | PF_INSTANCE_ONLY | PF_CT | PF_IO}},  // 27 ⍳
    {{Enlist, PF_SELECTIVE | PF_INSTANCE_ONLY}, {Member, kTakesBoth | PF_INSTANCE_ONLY | PF_CT}},   // 28 ∊
    {{Ravel, PF_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY},
     {Catenate, PF_AXIS | PF_SINGLE_AXIS | PF_INSTANCE_ONLY | PF_OWN_OPERANDS}},  // 29 ,
    {{Depth, kPlainMonadic}, {Match, PF_INSTANCE_ONLY | PF_CT}},                  // 30 ≡
    {{Shape, kTakesRight | PF_INSTANCE_ONLY | PF_OWN_OPERANDS},
     {Reshape, kTakesBoth | PF_SELECTIVE | PF_INSTANCE_ONLY}},  // 31 ⍴
    {{Reverse, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY},
     {Rotate, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY}},  // 32 ⌽
    {{Reverse, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY},
     {Rotate, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY}},  // 33 ⊖
    {{TransposeMonadic, PF_SELECTIVE | PF_INSTANCE_ONLY},
     {Transpose, PF_SELECTIVE | PF_INSTANCE_ONLY | PF_IO}},                                             // 34 ⍉
    {{Enclose, PF_AXIS | PF_INSTANCE_ONLY}, {Partition, PF_AXIS | PF_SINGLE_AXIS | PF_INSTANCE_ONLY}},  // 35 ⊂
    {{Disclose, PF_AXIS | PF_INSTANCE_ONLY},
     {Pick, kTakesBoth | PF_SELECTIVE | PF_INSTANCE_ONLY | PF_IO | PF_OWN_OPERANDS}},            // 36 ⊃
    {kNoValence, {Find, PF_INSTANCE_ONLY | PF_CT}},                                              // 37 ⍷
    {kNoValence, {Squad, PF_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY | PF_IO | PF_OWN_OPERANDS}},  // 38 ⌷
    {{First, kTakesRight | PF_SELECTIVE | PF_INSTANCE_ONLY | PF_OWN_OPERANDS},
     {TakeDrop, PF_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY | PF_OWN_OPERANDS}},              // 39 ↑
    {kNoValence, {TakeDrop, PF_AXIS | PF_SELECTIVE | PF_INSTANCE_ONLY | PF_OWN_OPERANDS}},  // 40 ↓
    {{FormatMonadicEntry, 0}, {FormatDyadic, PF_INSTANCE_ONLY}},                            // 41 ⍕
    {{Execute, PF_RUNS_LINES}, kNoValence},                                                 // 42 ⍎
    {kNoFunction, kNoFunction},                                                             // 43 ←
    {kNoFunction, kNoFunction},                                                             // 44 →
    {{Each, PF_OWN_OPERANDS}, {Each, PF_OWN_OPERANDS}},                                     // 45 ¨
    {kNotPrimitive, {IBeam, 0}},                                                            // 46 ⌶
    {{MatrixDivide, PF_INSTANCE_ONLY}, {MatrixDivide, PF_INSTANCE_ONLY}},                   // 47 ⌹
    {kNoFunction, kNoFunction},                                                             // 48 no character
    {kNoFunction, kNoFunction},                                                             // 49 no character
    {kNoFunction, kNoFunction},                                                             // 50 no character
    {kNoFunction, kNoFunction},                                                             // 51 no character
    {kNoFunction, kNoFunction},                                                             // 52 no character
    {kNoFunction, kNoFunction},                                                             // 53 no character
    {kNoFunction, kNoFunction},                                                             // 54 no character
    {{QuadSV, 0}, {QuadSV, 0}},                                                             // 55 A ⎕SVC
    {{QuadSV, 0}, {QuadSV, 0}},                                                             // 56 B ⎕SVO
    {{QuadSV, 0}, kNoValence},                                                              // 57 C ⎕SVQ
    {{QuadSV, 0}, kNoValence},                                                              // 58 D ⎕SVR
    {kNoFunction, kNoFunction},                                                             // 59 E
    {{QuadSV, 0}, kNoValence},                                                              // 60 F ⎕SVS
    {kNoFunction, kNoFunction},                                                             // 61 G
    {{QuadUCS, kPlainMonadic}, kNoFunction},                                                // 62 H ⎕UCS
    {{QuadCR, 0}, kNoValence},                                                              // 63 I ⎕CR
    {{QuadDL, 0}, kNoValence},                                                              // 64 J ⎕DL
    {{QuadNC, kPlainMonadic}, kNoValence},                                                  // 65 K ⎕EX
    {{QuadFX, 0}, {QuadFX, 0}},                                                             // 66 L ⎕FX
    {{QuadNC, kPlainMonadic}, kNoValence},                                                  // 67 M ⎕NC
    {{QuadNL, 0}, {QuadNL, 0}},                                                             // 68 N ⎕NL
    {kNoValence, {QuadTF, 0}},                                                              // 69 O ⎕TF
    {kNoValence, {Execute, PF_RUNS_LINES}},                                                 // 70 P ⎕EA
    {{QuadAF, kPlainMonadic}, kNoValence},                                                  // 71 Q ⎕AF
    {kNoValence, {QuadAT, kTakesBoth | PF_INSTANCE_ONLY}},                                  // 72 R ⎕AT
    {{QuadES, 0}, {QuadES, 0}},                                                             // 73 S ⎕ES
    {{QuadPK, 0}, {QuadPK, 0}},                                                             // 74 T ⎕PK
    {{Execute, PF_RUNS_LINES}, kNoValence},                                                 // 75 U ⎕EC
    {{QuadNA, 0}, {QuadNA, 0}},                                                             // 76 V ⎕NA
    {{QuadIB, kTakesRight | PF_INSTANCE_ONLY | PF_OWN_OPERANDS}, {QuadIB, kTakesBoth | PF_OWN_OPERANDS}},  // 77 W ⎕IB
    {kNoFunction, kNoFunction},  // 78 no character
    {kNoFunction, kNoFunction},  // 79 no character
    {kNoFunction, kNoFunction},  // 80 no character
    {{Reduce, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE | PF_OWN_OPERANDS},
     {Reduce, PF_AXIS | PF_SINGLE_AXIS | PF_SELECTIVE}},  // 81 / \ ⌿ ⍀
    {kNoValence, {InnerOuterProduct, PF_OWN_OPERANDS}},   // 82 .
    {{CallDefinedToken, kTakesState | PF_INSTANCE_ONLY | PF_OWN_OPERANDS},
     {CallDefinedToken, kTakesState | PF_INSTANCE_ONLY | PF_OWN_OPERANDS}},  // 83 x: a defined or derived function
    {kNotPrimitive, kNotPrimitive},                                          // 84 every other character
};
static_assert(std::size(kRows) == kPrimRows);

[[maybe_unused]] const bool kTableFilled = [] {
  for (int r = 0; r < kPrimRows; ++r) {
    PrimTable[r] = kRows[r].monadic;
    PrimTable[kPrimRows + r] = kRows[r].dyadic;
  }
  return true;
}();

}  // namespace

}  // namespace kalo
