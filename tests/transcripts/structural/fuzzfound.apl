# Faults found by random testing of the structural primitives, each reduced to a minimal line.
CLEAR WS
      ⍝ An axis at the integer limits is out of range, not an overflow when made 1-based.
      ¯5⌽[¯2147483648]⍳4
AXIS ERROR
»      ¯5⌽[¯2147483648]⍳4
»      ^ ^
      ⎕IO←0
      1⌽[2147483647]⍳4
AXIS ERROR
»      1⌽[2147483647]⍳4
»      ^^
      ⎕IO←1
