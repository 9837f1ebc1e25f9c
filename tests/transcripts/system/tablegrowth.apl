# The reference table grows in the middle of statements: inside each and each of each, on a
# defined function's line (its frame and line in the heap) in a loop, under a suspended function
# whose local stays readable, and in an each that fails part way. Every value reads back whole.
CLEAR WS
      ⎕FX 'Z←SUSP N;T' 'T←⍳¨⍳N' 'Z←+/∊T+UNDEF' 'Z←Z,⍴T'
SUSP
      SUSP 10
VALUE ERROR
SUSP[2] Z←+/∊T+UNDEF
»               ^
      D←⊂¨⍳20000
      +/∊D
200010000
      +/∊T
220
      UNDEF←0
      →2
220 10
      )SI
      B←⍳¨⍳1000
      +/∊B
167167000
      +/⍴¨B
 500500 
      C←⊂¨¨⍳¨⍳300
      +/∊C
4545100
      ⎕FX 'Z←GROW N;I' 'Z←0⍴0' 'I←0' 'L:Z←Z,⊂⍳I' 'I←I+1' '→L×I<N'
GROW
      R←GROW 3000
      (⍴R),+/⍴¨R
 3000  4498500 
      ⎕FX 'Z←INNER N' 'Z←⊂¨⍳N'
INNER
      ⎕FX 'Z←OUTER N;T' 'T←INNER¨N' 'Z←+/∊T'
OUTER
      OUTER 40000 50000 60000
3850075000
      )CHECK WS
      E←⍳300000
      ÷¨E,0
DOMAIN ERROR
»      ÷¨E,0
»      ^
      +/÷¨E
13.18875509
      )CHECK WS
      )OFF
