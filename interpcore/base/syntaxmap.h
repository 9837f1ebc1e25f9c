// The syntax analyser's map: its states, the item columns, the actions of its state × column
// table, the re-entry codes that called code comes back with, and the marks of a state's slots.
// Each carries the number the table, the traces and the saved states show; code names them and
// no other file repeats a number. No dependencies: any layer may include it.
#pragma once
#include <cstdint>

namespace kalo {

// The analyser's state: what stands to the right of the reading position.
enum SynState : uint8_t {
  SS_START = 0,          // nothing: start of a statement, a parenthesised group or an index position
  SS_VALUE = 1,          // a value, in right
  SS_FN = 2,             // a function, in fn, applied to right
  SS_OP = 3,             // an operator, in op, applied to right, waiting for its operand
  SS_DERIVED = 4,        // a derived function (lop, op, and fn for a dyadic one) applied to right
  SS_LEFT = 5,           // a value, in left, of a function applied to right
  SS_FN_ALONE = 6,       // a function with nothing to its right
  SS_DYOP_ALONE = 7,     // a dyadic operator, right operand in fn, nothing further right
  SS_DERIVED_ALONE = 8,  // a derived function with nothing to its right
  SS_OP_ALONE = 9,       // an operator with nothing to its right, waiting for its operand
  SS_NEVER = 10,         // never entered
  SS_BRACKET = 11,       // a closed bracket waiting for what it applies to
  SS_STRAND = 12,        // vector notation: adjacent values collected in strand
  SS_ASSIGN = 13,        // an assignment arrow, its value in right, waiting for the target
};
constexpr int kSynStates = 14;

// The analyser's mode: values, or the target of a selective specification (every name in it
// must be a variable).
enum SynMode : uint8_t { MODE_VALUE = 'V', MODE_TARGET = 'R' };

// The column of an item: a token's class (tokenizer.h) or, for a classified name or a value the
// analyser made, the column its kind maps to.
enum SynColumn : uint8_t {
  COL_FUNCTION = 0,
  COL_OPERATOR = 1,
  COL_NAME = 2,
  COL_SMALLINT = 3,
  COL_CONST = 4,
  COL_QUAD = 5,
  COL_SEMI = 6,
  COL_RBRACKET = 7,
  COL_LBRACKET = 8,
  COL_RPAREN = 9,
  COL_LPAREN = 10,
  COL_COMMENT = 14,
  COL_STMT = 15,
  COL_VALUE = 16,
};
constexpr int kSynColumns = 17;

// Item kinds besides the name classes of symtab.h: a token just read has kTokenKind + its class;
// kinds 68-71 are associated names in the kind-to-column map (a function, two operators, a value).
constexpr int kTokenKind = 20;
enum : uint8_t { KIND_EXT_FUNCTION = 68, KIND_EXT_OPERATOR = 69, KIND_EXT_OPERATOR2 = 70, KIND_EXT_VALUE = 71 };

// The actions of the table's cells, by number. Several actions share a handler where their
// effect is the same (the syntax errors of the comment column, say).
enum SynAction : uint8_t {
  AC_FN_ALONE = 0,              // a function with nothing to its right
  AC_OPERATOR = 1,              // an operator
  AC_NAME = 2,                  // a name
  AC_SMALLINT = 3,              // a small integer constant
  AC_CONST = 4,                 // an array constant
  AC_QUAD = 5,                  // ⎕ or ⍞ (with 15 and 28)
  AC_SEMI_OR_LBRACKET = 6,      // ';' or '[' in states 0 and 1
  AC_RBRACKET = 7,              // ']': a bracket opens (read from the right)
  AC_RPAREN = 8,                // ')': a parenthesised group opens
  AC_LPAREN_EMPTY = 9,          // '(' with nothing to its right
  AC_NEVER = 10,                // a column or state that cannot occur
  AC_COMMENT_AT_START = 11,     // a comment token inside the statement (with 19, 26, …, 58)
  AC_STMT_END = 12,             // the statement start: the statement is done
  AC_VALUE_ALONE = 13,          // a value with nothing to its right
  AC_FN_LEFT_OF_VALUE = 14,     // a function left of a value, → and ← among them
  AC_QUAD_LEFT_OF_VALUE = 15,   // ⎕ or ⍞
  AC_LPAREN_AFTER_VALUE = 16,   // '(' closing a parenthesised value
  AC_VALUE_LEFT_OF_VALUE = 17,  // vector notation begins
  AC_MONADIC_CALL = 18,         // nothing binds as left argument: monadic call
  AC_COMMENT_AFTER_FN = 19,
  AC_MONADIC_CALL_AT_START = 20,  // the statement start ends a monadic call
  AC_LEFT_ARG = 21,               // a value left of a function
  AC_MONADIC_OPERAND = 22,        // the operand of a monadic operator
  AC_SEMI_AFTER_OP = 23,          // SYNTAX ERROR
  AC_LBRACKET_AFTER_FN = 24,      // SYNTAX ERROR
  AC_LPAREN_AFTER_OP = 25,        // '(' closing a parenthesised operator
  AC_COMMENT_AFTER_OP = 26,
  AC_OP_AT_START = 27,            // SYNTAX ERROR
  AC_QUAD_LEFT_OF_DERIVED = 28,   // ⎕ or ⍞
  AC_VALUE_LEFT_OF_DERIVED = 29,  // a left argument or an array operand
  AC_DYADIC_CALL = 30,            // dyadic call
  AC_COMMENT_AFTER_LEFT = 31,
  AC_VALUE_LEFT_OF_LEFT = 32,   // vector notation takes the left argument
  AC_FN_LEFT_OF_FN = 33,        // SYNTAX ERROR
  AC_SMALLINT_LEFT_OF_FN = 34,  // SYNTAX ERROR
  AC_CONST_LEFT_OF_FN = 35,     // SYNTAX ERROR
  AC_SEMI_LEFT_OF_FN = 36,      // SYNTAX ERROR
  AC_RBRACKET_LEFT_OF_FN = 37,  // SYNTAX ERROR
  AC_LPAREN_AFTER_FN = 38,      // '(' closing a parenthesised function
  AC_COMMENT_AFTER_FN_ALONE = 39,
  AC_FN_AT_START = 40,         // a function with no argument at the statement start
  AC_NO_RIGHT_ARG = 41,        // SYNTAX ERROR: a value left of a lone function, an operator at the start
  AC_OPERAND_OF_LONE_OP = 42,  // the operand of an operator with nothing to its right
  AC_COMMENT_AFTER_LONE_OP = 43,
  AC_DERIVED_ENDS = 44,  // a derived function with nothing to its right ends
  AC_COMMENT_AFTER_DERIVED = 45,
  AC_AXIS = 46,                    // the closed bracket is an axis
  AC_RBRACKET_AFTER_BRACKET = 47,  // SYNTAX ERROR
  AC_COMMENT_AFTER_BRACKET = 48,
  AC_BRACKET_AT_START = 49,  // SYNTAX ERROR
  AC_INDEX = 50,             // the closed bracket indexes a value
  AC_STRAND_ENDS = 51,       // the first item that is not a value ends vector notation
  AC_COMMENT_IN_STRAND = 52,
  AC_STRAND_MORE = 53,   // one more value in vector notation
  AC_BAD_TARGET = 54,    // a function, ';', '[' or '(' as the target of ←
  AC_ASSIGN_NAME = 55,   // a name as the target of ←
  AC_QUAD_ASSIGN = 56,   // ⎕← or ⍞←
  AC_ASSIGN_PAREN = 57,  // ')' as the target of ←
  AC_COMMENT_AS_TARGET = 58,
  AC_ASSIGN_AT_START = 59,  // SYNTAX ERROR
  AC_VALUE_AS_TARGET = 60,  // SYNTAX ERROR
};
constexpr int kSynActions = 61;
constexpr uint8_t kNoAction = 255;  // a kind without column: SYSTEM ERROR

// Codes that called code (a primitive, a defined function, ⎕ input) returns to the analyser.
enum SynReentry : int {
  RE_NEXT = 0,        // read the next token (so does any code above 7)
  RE_HANDLED = 1,     // the callee set the state itself: read the next token
  RE_DEFINED = 2,     // a defined function returned its result, or none, in cur
  RE_DESCRIBED = 3,   // a result is described in the right-argument descriptor: allocate it
  RE_REDUCED = 4,     // a reduction left its result in right
  RE_DOMAIN = 5,      // DOMAIN ERROR
  RE_LIMIT = 6,       // SYSTEM LIMIT
  RE_QUAD_INPUT = 7,  // evaluated ⎕ input starts again
};

// The mark beside a slot's value: what the value is, and whether the slot holds a counted
// reference to it (CountedMark). For an item just read it is the token's high byte.
enum SlotMark : uint8_t {
  MK_NONE = 0,
  MK_INPUT_OPEN = 12,   // the tokenizer's parentheses around evaluated ⎕ input: '('
  MK_INPUT_CLOSE = 13,  // … and ')'
  MK_LPAREN = '(',
  MK_RPAREN = ')',
  MK_DOT = '.',  // the product operator
  MK_SEMI = ';',
  MK_LBRACKET = '[',
  MK_AXIS = ']',     // an axis or index value (counted)
  MK_STRAND = 'w',   // a vector built by vector notation (counted)
  MK_NAMED = 'x',    // a name's value, a function or a derived function (counted)
  MK_VALUE = 'y',    // a value made by a reduction or a scalar constant (counted)
  MK_VECTOR = 'z',   // a numeric vector constant, split when an operand takes its first item (counted)
  MK_BRANCH = 0xB8,  // →
  MK_ASSIGN = 0xBD,  // ←
  MK_JOT = 0xF8,     // ∘
};

// Whether a slot with this mark holds a counted reference.
constexpr bool CountedMark(uint8_t m) { return m == MK_AXIS || (m >= MK_STRAND && m <= MK_VECTOR); }
// Whether a slot with this mark holds a value (not an axis).
constexpr bool ValueMark(uint8_t m) { return m >= MK_STRAND && m <= MK_VECTOR; }

// The high byte of a name token, and of an array-constant token.
enum : uint8_t { NAME_PLAIN = 0, NAME_LABEL = 1, NAME_TRACE = 2, NAME_STOP = 3 };
enum : uint8_t { CONST_SCALAR = 0, CONST_VECTOR = 1, CONST_VALUE_ERROR = 12, CONST_SYNTAX_ERROR = 13 };

}  // namespace kalo
