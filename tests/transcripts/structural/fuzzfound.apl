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
      ⍝ An empty side of , takes the other side's type: characters with an empty numeric array,
      ⍝ and numbers with an empty character array, are not a DOMAIN ERROR.
      'a',⍳0
a
      (⍳0),'a'
a
      (2 0⍴0),'ab'
a
b
      (0 3⍴0),[1]'abc'
abc
      (0⍴⊂1 2),'ab'
ab
      1 2,''
1 2
      ⍴(⍳0),[0.5]''
2 0
      ' '=↑0⍴(⍳0),[0.5]''
1
